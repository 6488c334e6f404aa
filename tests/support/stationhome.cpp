/*
 * Builds program directories for the real station program in tests and drives it with net-snmp
 * trap tools. prepareStationHome writes quiet settings, optionally a trap port, then loads users
 * and an auto-login. configureStationNotifiers turns on alarm mail and SMS. prepareNotifiedUnit
 * chains a device database, both of those steps, and the started relay and modem. queueRecords
 * counts what a queue file holds.
 */
#include "stationhome.h"

#include <QDeadlineTimer>
#include <QSettings>
#include <QStringList>

#include "api.h"
#include "devicedb.h"
#include "fakemodem.h"
#include "inital.h"
#include "netsnmppeer.h"
#include "notifyjournal.h"
#include "passwordhash.h"
#include "programdir.h"
#include "silentrelay.h"
#include "stationini.h"
#include "stationprocess.h"

void prepareStationHome(const QString &home, quint16 trapPort)
{
    writeQuietStationIni(home);
    // A port of 0 keeps the free trap port that writeQuietStationIni already picked.
    if (trapPort != 0) {
        QSettings ini(home + QStringLiteral("/param.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("snmp_port_trace"), trapPort);
        ini.setValue(QStringLiteral("snmp_community"), QStringLiteral("public"));
        ini.setValue(QStringLiteral("msgVersion"), 2);
    }
    // Shared state is cleared before the program directory and users are loaded, so values from an
    // earlier test do not carry over.
    reset_shared_state();
    prepareProgramDir(home);
    user_init();
    // The token is built from the code of the first entry of user_list, which user_init() must
    // have filled just before.
    set_auto_login(QStringLiteral("admin"),
                   PasswordHash::autoLoginToken(QStringLiteral("admin"), user_list.first().code), 2, 1);
}

int sendAlarmTrap(const QString &program, const QString &from, quint16 port, int alarm, const QString &dir)
{
    QStringList args { QStringLiteral("-v2c"), QStringLiteral("-c"), QStringLiteral("public") };
    // An inform gets no retries (-r 0) and a 2 s timeout, so a try that gets no answer fails
    // quickly and informStation can send it again.
    if (program.endsWith(QLatin1String("snmpinform")))
        args << QStringLiteral("-r") << QStringLiteral("0") << QStringLiteral("-t") << QStringLiteral("2");
    // The empty argument is the uptime slot, which the net-snmp tools fill with the current
    // uptime. The trap OID follows, then an integer varbind with value 9 and an OID varbind naming
    // the alarm; alarm 5 sends ...1.6.3.5.
    args << QStringLiteral("--clientaddr=") + from << QStringLiteral("127.0.0.1:%1").arg(port) << QString()
         << QStringLiteral("1.3.6.1.2.1.33.2.3") << QStringLiteral("1.3.6.1.2.1.33.1.6.2.1.1.9")
         << QStringLiteral("i") << QStringLiteral("9") << QStringLiteral("1.3.6.1.2.1.33.1.6.2.1.2.9")
         << QStringLiteral("o") << QStringLiteral("1.3.6.1.2.1.33.1.6.3.%1").arg(alarm);
    return runNetSnmpTool(program, args, dir);
}

bool informStation(const StationProcess &station, const QString &from, quint16 port, const QList<int> &alarms,
                   const QString &dir)
{
    QDeadlineTimer up(60000);
    for (const int alarm : alarms) {
        // Each alarm is resent until snmpinform exits 0; the single 60 s deadline covers all the
        // alarms together, not each one.
        while (sendAlarmTrap(QStringLiteral("/usr/bin/snmpinform"), from, port, alarm, dir) != 0) {
            if (up.hasExpired() || !station.running())
                return false;
        }
    }
    return true;
}

bool configureStationNotifiers(const QString &home, quint16 mailPort, const QString &pty,
                               const QStringList &mailTo, const QStringList &phones)
{
    // Bits 5 and 7 give 32 + 128 = 160, which is stored as the decimal text "160".
    const quint64 mask = (quint64(1) << 5) | (quint64(1) << 7);
    {
        QSettings ini(home + QStringLiteral("/param.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("smtp_flag"), true);
        ini.setValue(QStringLiteral("smtp_addr"),
                     getXorEncryptDecrypt(QStringLiteral("station@example.org"), 0));
        ini.setValue(QStringLiteral("smtp_server"), getXorEncryptDecrypt(QStringLiteral("127.0.0.1"), 0));
        ini.setValue(QStringLiteral("smtp_port"), mailPort);
        ini.setValue(QStringLiteral("smtp_log_choose"), QString::number(mask));
        ini.setValue(QStringLiteral("sms_flag"), true);
        ini.setValue(QStringLiteral("sms_comName"), pty);
        ini.setValue(QStringLiteral("sms_type"), 1);
        ini.setValue(QStringLiteral("sms_log_choose"), QString::number(mask));
    }
    // Because && stops at the first false, the phone list is stored only after the mail list was
    // stored.
    return sModify_Smtp_User(mailTo) && sModify_SMS_User(phones);
}

bool prepareNotifiedUnit(const QString &home, const QString &ip, quint16 trapPort, SilentRelay &relay,
                         FakeModem &modem, const QStringList &mailTo, const QStringList &phones,
                         const QString &modemControl)
{
    // The device database is written before prepareStationHome loads the program directory.
    if (!writeDeviceDb(home + QStringLiteral("/device.db"), { { ip, QStringLiteral("unit") } }))
        return false;
    prepareStationHome(home, trapPort);
    if (!relay.start() || !modem.start())
        return false;
    // An empty modemControl leaves the modem at its default behaviour.
    if (!modemControl.isEmpty())
        modem.setControl(modemControl);
    return configureStationNotifiers(home, relay.port(), modem.pty(), mailTo, phones);
}

int queueRecords(const QString &file, const QByteArray &kind)
{
    bool ok = false;
    // The -1 result separates an unreadable file from a readable one that holds no records (0).
    const int n = int(NotifyJournal::peek(file, kind, &ok).size());
    return ok ? n : -1;
}
