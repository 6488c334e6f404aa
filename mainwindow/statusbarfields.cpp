#include "statusbarfields.h"

#include <QCoreApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTime>

#include "elidedlabel.h"
#include "givewaylayout.h"
#include "notifyfield.h"

namespace {

QString trMain(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// Lower ranks give way first.
constexpr int kSelectRank = 0;
constexpr int kSmsStateRank = 1;
constexpr int kOtherRank = 2;
constexpr int kSpacerRank = 3;
constexpr int kLevelRank = 4;
constexpr int kUserRank = 5;
constexpr int kMessageRank = 6;
// What a message keeps of its text before the user and the level give way.
constexpr int kMessageFloorChars = 30;

template<class Label> Label *plainLabel(const QString &name, QWidget *parent)
{
    auto *label = new Label(QString(), parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

QString get_time_zdp(unsigned int seconds)
{
    const unsigned int days = seconds / 86400;
    unsigned int rest = seconds % 86400;
    const unsigned int hours = rest / 3600;
    rest %= 3600;
    const unsigned int minutes = rest / 60;
    const unsigned int secs = rest % 60;
    const QString hms = QStringLiteral("%1:%2:%3")
                            .arg(hours, 2, 10, QLatin1Char('0'))
                            .arg(minutes, 2, 10, QLatin1Char('0'))
                            .arg(secs, 2, 10, QLatin1Char('0'));
    if (days >= 1)
        return QString::number(days) + QLatin1Char('-') + hms;
    return hms;
}

QString smsStateText(int state)
{
    switch (state) {
    case 0:
        return trMain(QT_TRANSLATE_NOOP("MainWindow", "Serial port close"));
    case 1:
        return trMain(QT_TRANSLATE_NOOP("MainWindow", "Serial port open failure"));
    case 2:
        return trMain(QT_TRANSLATE_NOOP("MainWindow", "Modem connection failure"));
    case 3:
        return trMain(QT_TRANSLATE_NOOP("MainWindow", "Modem connection is successful"));
    default:
        return QString();
    }
}

StatusBarFields::StatusBarFields(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    m_select = plainLabel<ElidedLabel>(QStringLiteral("selectLabel"), window);
    m_time = plainLabel<QLabel>(QStringLiteral("timeLabel"), window);
    m_runTime = plainLabel<QLabel>(QStringLiteral("runTimeLabel"), window);
    m_smsState = plainLabel<ElidedLabel>(QStringLiteral("smsLabel"), window);
    m_message = plainLabel<ElidedLabel>(QStringLiteral("messageLabel"), window);
    m_mail = new NotifyField(NotifyField::Mail, window);
    m_sms = new NotifyField(NotifyField::Sms, window);
}

void StatusBarFields::install(QStatusBar *bar, const QString &userName, const QString &levelText)
{
    // The less urgent labels share one row that takes only the room the
    // permanent fields leave. The row is permanent itself, so that a message
    // is shown in a slot of its own in it, cut with "..." before the Mail
    // field, never drawn under it. When room is short the selected device
    // and the modem state give way first, then the message down to a part
    // of its text, and only then the user and the level.
    m_lessUrgent = new QWidget(m_window);
    m_lessUrgent->setObjectName(QStringLiteral("lessUrgentFields"));
    m_lessUrgent->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_lessUrgentRow = new GiveWayLayout(m_lessUrgent);
    bar->addPermanentWidget(m_lessUrgent, 1);
    auto *user = plainLabel<ElidedLabel>(QStringLiteral("userLabel"), m_window);
    user->setText(trMain(QT_TRANSLATE_NOOP("MainWindow", "User:")) + userName);
    m_lessUrgentRow->insertField(-1, user, kUserRank, GiveWayLayout::Whole);
    auto *level = plainLabel<ElidedLabel>(QStringLiteral("levelLabel"), m_window);
    level->setText(trMain(QT_TRANSLATE_NOOP("MainWindow", "User Level:")) + levelText);
    m_lessUrgentRow->insertField(-1, level, kLevelRank, GiveWayLayout::Whole);
    auto *spacer = plainLabel<ElidedLabel>(QStringLiteral("spacerLabel"), m_window);
    spacer->setText(QStringLiteral("   "));
    m_lessUrgentRow->insertField(-1, spacer, kSpacerRank);
    m_select->setText(trMain(QT_TRANSLATE_NOOP("MainWindow", "Select Device:")));
    m_lessUrgentRow->insertField(-1, m_select, kSelectRank);
    m_lessUrgentRow->insertField(-1, m_smsState, kSmsStateRank);
    m_message->hide();
    m_lessUrgentRow->insertField(-1, m_message, kMessageRank,
                                 m_message->fontMetrics().averageCharWidth() * kMessageFloorChars);
    connect(bar, &QStatusBar::messageChanged, this, &StatusBarFields::showMessage);

    // Whether alarm mail and SMS go out, the clock and the run time stay in
    // sight whatever message is shown, each whole: a label is never made
    // narrower than its text.
    bar->addPermanentWidget(m_mail, 0);
    bar->addPermanentWidget(m_sms, 0);
    m_time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_runTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_time->setText(trMain(QT_TRANSLATE_NOOP("MainWindow", "Time:"))
                    + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    bar->addPermanentWidget(m_time, 0);
    m_runTime->setText(trMain(QT_TRANSLATE_NOOP("MainWindow", "Run time:")) + QString::number(0));
    bar->addPermanentWidget(m_runTime, 0);
}

void StatusBarFields::addLessUrgent(QWidget *field)
{
    if (!m_lessUrgentRow)
        return;
    // Before the message's slot.
    m_lessUrgentRow->insertField(m_lessUrgentRow->indexOfField(m_message), field, kOtherRank);
    m_others << field;
    field->setVisible(m_message->isHidden());
}

void StatusBarFields::showMessage(const QString &text)
{
    const bool shown = !text.isEmpty();
    m_message->setText(text);
    m_message->setToolTip(text);
    m_message->setVisible(shown);
    // The message stands where the device and the modem state were.
    m_select->setVisible(!shown);
    m_smsState->setVisible(!shown);
    for (QWidget *field : std::as_const(m_others)) {
        if (field)
            field->setVisible(!shown);
    }
}

void StatusBarFields::setSelectText(const QString &text)
{
    m_select->setText(text);
}

void StatusBarFields::showTime(unsigned int runSeconds)
{
    m_time->setText(trMain(QT_TRANSLATE_NOOP("MainWindow", "Time:"))
                    + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    m_runTime->setText(trMain(QT_TRANSLATE_NOOP("MainWindow", "Run time:")) + get_time_zdp(runSeconds));
}

void StatusBarFields::showSmsState(bool on, int state)
{
    if (!on) {
        m_smsState->clear();
        return;
    }
    const QString text = smsStateText(state);
    if (!text.isEmpty())
        m_smsState->setText(trMain(QT_TRANSLATE_NOOP("MainWindow", "SMS flag:")) + text);
}

void StatusBarFields::showMail(const NotifierStatus &status, bool on, bool eventsSelected)
{
    m_mail->showStatus(status, on, eventsSelected);
}

void StatusBarFields::showSms(const NotifierStatus &status, bool on, bool eventsSelected)
{
    m_sms->showStatus(status, on, eventsSelected);
}
