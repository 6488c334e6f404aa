/*
 * Implements the format checks and the hidden notice label that the notification settings dialogs
 * share; each check must match the whole text, not just part of it.
 */
#include "notifyformat.h"

#include <QBoxLayout>
#include <QLabel>
#include <QRegularExpression>

namespace NotifyFormat {

namespace {

    bool matchesWhole(const QString &pattern, const QString &text)
    {
        // Anchoring makes "12a" fail the digit pattern instead of matching its "12".
        const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
        return re.match(text).hasMatch();
    }

} // namespace

bool isEmailAddress(const QString &text)
{
    return matchesWhole(QStringLiteral("[\\w-]+(\\.[\\w-]+)*@[\\w-]+(\\.[\\w-]+)+"), text);
}

bool isPhoneNumber(const QString &text)
{
    return matchesWhole(QStringLiteral("[0-9]+"), text);
}

bool isPortNumber(const QString &text)
{
    // Leading zeros pass, so "0025" is accepted; "000" and "" are not.
    return matchesWhole(QStringLiteral("[0-9]*[1-9][0-9]*"), text);
}

QLabel *noEventNotice(const QString &text, QWidget *parent, QBoxLayout *column, QLayout *eventRow)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("label_noevent"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: #b00000;"));
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    label->hide();
    column->insertWidget(column->indexOf(eventRow) + 1, label);
    return label;
}

} // namespace NotifyFormat
