#pragma once

#include <QObject>
#include <QString>

// What a unit did with a command once that is known: said on stderr at
// once and, through reported(), where the operator looks.
class CommandOutcome : public QObject
{
    Q_OBJECT
public:
    enum Result
    {
        Done,
        Refused,
        NoAnswer,
        Dropped
    };

    // The object that signals outcomes, made on first use by the thread that
    // asks first (the GUI thread).
    static CommandOutcome *instance();
    // A number for a command about to be queued; never 0.
    static quint64 newId();
    // From any thread. detail: the unit's error, or why the command was dropped.
    static void report(quint64 id, const QString &ip, int code, Result result,
                       const QString &detail = QString());
    // The name of an SNMP error status ("noAccess"), or its number.
    static QString errorStatusName(int status);
    // The name of a Modbus exception code ("illegal data address"), or its number.
    static QString exceptionName(int code);

signals:
    void reported(quint64 id, const QString &ip, int code, int result, const QString &detail);

private:
    CommandOutcome() = default;
};
