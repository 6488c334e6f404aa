#include "stationhome.h"

#include <QSettings>
#include <QStringList>

#include "api.h"
#include "inital.h"
#include "netsnmppeer.h"
#include "passwordhash.h"
#include "programdir.h"
#include "stationini.h"

void prepareStationHome(const QString &home, quint16 trapPort)
{
    writeQuietStationIni(home);
    if (trapPort != 0) {
        QSettings ini(home + QStringLiteral("/param.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("snmp_port_trace"), trapPort);
        ini.setValue(QStringLiteral("snmp_community"), QStringLiteral("public"));
        ini.setValue(QStringLiteral("msgVersion"), 2);
    }
    reset_shared_state();
    prepareProgramDir(home);
    user_init();
    set_auto_login(QStringLiteral("admin"),
                   PasswordHash::autoLoginToken(QStringLiteral("admin"), user_list.first().code), 2, 1);
}

int sendAlarmTrap(const QString &program, const QString &from, quint16 port, int alarm, const QString &dir)
{
    QStringList args { QStringLiteral("-v2c"), QStringLiteral("-c"), QStringLiteral("public") };
    if (program.endsWith(QLatin1String("snmpinform")))
        args << QStringLiteral("-r") << QStringLiteral("0") << QStringLiteral("-t") << QStringLiteral("2");
    args << QStringLiteral("--clientaddr=") + from << QStringLiteral("127.0.0.1:%1").arg(port) << QString()
         << QStringLiteral("1.3.6.1.2.1.33.2.3") << QStringLiteral("1.3.6.1.2.1.33.1.6.2.1.1.9")
         << QStringLiteral("i") << QStringLiteral("9") << QStringLiteral("1.3.6.1.2.1.33.1.6.2.1.2.9")
         << QStringLiteral("o") << QStringLiteral("1.3.6.1.2.1.33.1.6.3.%1").arg(alarm);
    return runNetSnmpTool(program, args, dir);
}
