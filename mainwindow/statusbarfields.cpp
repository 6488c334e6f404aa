#include "statusbarfields.h"

#include <QCoreApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTime>

#include "notifyfield.h"

namespace {

QString trMain(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

QLabel *plainLabel(const QString &name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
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
    m_select = plainLabel(QStringLiteral("selectLabel"), QString(), window);
    m_time = plainLabel(QStringLiteral("timeLabel"), QString(), window);
    m_runTime = plainLabel(QStringLiteral("runTimeLabel"), QString(), window);
    m_smsState = plainLabel(QStringLiteral("smsLabel"), QString(), window);
    m_mail = new NotifyField(NotifyField::Mail, window);
    m_sms = new NotifyField(NotifyField::Sms, window);
}

void StatusBarFields::install(QStatusBar *bar, const QString &userName, const QString &levelText)
{
    // Each label keeps at least the size of its first text.
    auto add = [bar](QLabel *label, bool permanent) {
        label->setMinimumSize(label->sizeHint());
        if (permanent)
            bar->addPermanentWidget(label, 0);
        else
            bar->addWidget(label, 0);
    };
    add(plainLabel(QStringLiteral("userLabel"), trMain(QT_TRANSLATE_NOOP("MainWindow", "User:")) + userName,
                   m_window),
        false);
    add(plainLabel(QStringLiteral("levelLabel"),
                   trMain(QT_TRANSLATE_NOOP("MainWindow", "User Level:")) + levelText, m_window),
        false);
    add(plainLabel(QStringLiteral("spacerLabel"), QStringLiteral("   "), m_window), false);
    m_select->setText(trMain(QT_TRANSLATE_NOOP("MainWindow", "Select Device:")));
    add(m_select, false);
    add(m_smsState, false);
    // Whether alarm mail and SMS go out stays in sight whatever message is shown.
    add(m_mail, true);
    add(m_sms, true);
    m_time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_runTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_time->setText(trMain(QT_TRANSLATE_NOOP("MainWindow", "Time:"))
                    + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    add(m_time, true);
    m_runTime->setText(trMain(QT_TRANSLATE_NOOP("MainWindow", "Run time:")) + QString::number(0));
    add(m_runTime, true);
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
