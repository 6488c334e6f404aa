#include "brisvelhomemsg.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QScreen>
#include <QToolButton>

#include "ui_brisvelhomemsg.h"

namespace {

constexpr int kWidth = 252;
constexpr int kHeight = 172;

QRect availableArea()
{
    if (QScreen *screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return QRect(0, 0, 1024, 768);
}

} // namespace

BrisvelHomeMsg::BrisvelHomeMsg(const QString &title, QWidget *parent)
    : QFrame(parent)
    , ui(new Ui::BrisvelHomeMsg)
{
    ui->setupUi(this);
    ui->label_title->setText(title);
    setObjectName(QStringLiteral("BaseFrame"));
    createFrame();
    createEventFilter();

    const QRect area = availableArea();
    // First column and row past the free area.
    const int right = area.x() + area.width();
    const int bottom = area.y() + area.height();
    move(right - kWidth, bottom);
    showAnimation();
}

BrisvelHomeMsg::~BrisvelHomeMsg()
{
    delete ui;
}

void BrisvelHomeMsg::createFrame()
{
    setFixedSize(kWidth, kHeight);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setButtonIcon(ui->m_pButtonClose, EButtonMouseDefault);
}

void BrisvelHomeMsg::createEventFilter()
{
    ui->m_pButtonClose->installEventFilter(this);
    installEventFilter(this);
}

void BrisvelHomeMsg::showAnimation()
{
    const QRect area = availableArea();
    const QPoint end(area.x() + area.width() - kWidth, area.y() + area.height() - kHeight);
    auto *animation = new QPropertyAnimation(this, "pos", this);
    animation->setObjectName(QStringLiteral("slideAnimation"));
    animation->setDuration(500);
    animation->setEasingCurve(QEasingCurve::Linear);
    animation->setStartValue(pos());
    animation->setEndValue(end);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void BrisvelHomeMsg::setButtonIcon(QToolButton *button, EButtonMouseState state)
{
    const QPixmap sprite(QStringLiteral(":/images/btn_close.png"));
    const int w = sprite.width() / 4;
    const QPixmap frame = sprite.copy(w * static_cast<int>(state), 0, w, sprite.height());
    button->setIcon(QIcon(frame));
    button->setIconSize(QSize(w, sprite.height()));
    m_closeState = state;
}

bool BrisvelHomeMsg::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->m_pButtonClose) {
        switch (event->type()) {
        case QEvent::Enter:
            setButtonIcon(ui->m_pButtonClose, EButtonMouseEnter);
            break;
        case QEvent::Leave:
            setButtonIcon(ui->m_pButtonClose, EButtonMouseDefault);
            break;
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
                setButtonIcon(ui->m_pButtonClose, EButtonMousePress);
            break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
                setButtonIcon(ui->m_pButtonClose, EButtonMouseEnter);
            break;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void BrisvelHomeMsg::setContext(const QString &text)
{
    ui->label_context->setText(text);
}

QString BrisvelHomeMsg::context() const
{
    return ui->label_context->text();
}

void BrisvelHomeMsg::on_m_pButtonClose_clicked()
{
    emit CloseBtn_clicked();
}

void BrisvelHomeMsg::on_tb_ignore_clicked()
{
    emit CloseBtn_clicked();
}
