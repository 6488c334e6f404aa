#include "brisvelhomemsg.h"

#include <QGridLayout>
#include <QLabel>
#include <QToolButton>

BrisvelHomeMsg::BrisvelHomeMsg(const QString &title, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("BaseFrame"));
    setFixedSize(252, 172);

    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("label_title"));
    m_title->setTextFormat(Qt::PlainText);
    m_context = new QLabel(this);
    m_context->setObjectName(QStringLiteral("label_context"));
    m_context->setTextFormat(Qt::PlainText);
    m_context->setWordWrap(true);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("m_pButtonClose"));
    m_close->setIcon(QIcon(QStringLiteral(":/images/btn_close.png")));
    m_close->setFocusPolicy(Qt::NoFocus);
    m_ignore = new QToolButton(this);
    m_ignore->setObjectName(QStringLiteral("tb_ignore"));
    m_ignore->setText(tr("Close"));

    auto *grid = new QGridLayout(this);
    grid->addWidget(m_title, 0, 0);
    grid->addWidget(m_close, 0, 1);
    grid->addWidget(m_context, 1, 0, 1, 2);
    grid->addWidget(m_ignore, 2, 1);

    connect(m_close, &QToolButton::clicked, this, &BrisvelHomeMsg::on_m_pButtonClose_clicked);
    connect(m_ignore, &QToolButton::clicked, this, &BrisvelHomeMsg::on_tb_ignore_clicked);
}

void BrisvelHomeMsg::setContext(const QString &text)
{
    m_context->setText(text);
}

QString BrisvelHomeMsg::context() const
{
    return m_context->text();
}

void BrisvelHomeMsg::on_m_pButtonClose_clicked()
{
    emit CloseBtn_clicked();
}

void BrisvelHomeMsg::on_tb_ignore_clicked()
{
    emit CloseBtn_clicked();
}
