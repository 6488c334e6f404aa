#pragma once

#include <QAtomicInt>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include "inital.h"
#include "snmpdefs.h"

class Oid;
class Pdu;
class Snmp;
class SnmpTarget;
class UdpAddress;
class Vb;

void callback(int reason, Snmp *session, Pdu &pdu, SnmpTarget &target, void *cbData);
// Callback of a SET: the answer is not examined.
void set_callback(int reason, Snmp *session, Pdu &pdu, SnmpTarget &target, void *cbData);

// Polls every device's UPS-MIB agent over SNMP and keeps its record current.
class snmp_thread : public QThread
{
    Q_OBJECT
public:
    explicit snmp_thread(QObject *parent = nullptr);
    void stop();

    void Get_Bulk(_SNMP_BUF buf);
    void async_callback(int reason, Snmp *session, Pdu &pdu, SnmpTarget &target);
    void snmp_poll_prasing(const QString &oid, int index, const Vb &vb);
    void UPS_clear(int index);
    void sSNMP_delete();

    // Traps and commands.
    void snmp_trap_prasing(const QString &oid, int index, const Vb &vb, const QString &trapOid);
    void sSet_Command_Prasing();
    void sSet_Oid(const QString &ip, const QString &oid, int value, const Oid &oidValue);
    // SETs sent and not yet answered or timed out.
    int sets_in_flight() const { return set_count.loadAcquire(); }
    void set_finished() { set_count.fetchAndSubOrdered(1); }
    // The trap records gathered by the varbinds of the trap being handled.
    QList<_TRAP> take_trap_records();

    // The OIDs of a follow-up request in order, ".0" form or bare row form.
    static QStringList followUpOids(const _SNMP_BUF &buf, bool bareForm);
    // The number of objects a follow-up asks for.
    static int followUpSize(const _SNMP_BUF &buf);
    static constexpr int MAX_ALARMS = 64;

    // Requests sent and not yet answered or timed out.
    int requests_in_flight();
    // Fills the OID lists (run does it before the first request).
    void fillOids();

protected:
    void run() override;

private:
    struct Request
    {
        QString ip;
        _SNMP_BUF buf;
        bool bareForm = false;
        bool formRetried = false;
    };

    void loadSettings();
    void queueFollowUp(const _SNMP_BUF &buf);
    bool sendRequest(const _SNMP_BUF &buf, bool formRetried);
    using SnmpOperation = int (Snmp::*)(Pdu &, const SnmpTarget &, SnmpCallback, void *);
    int send(SnmpOperation op, Pdu &pdu, const UdpAddress &address, SnmpCallback cb);
    bool lacksTableObjects(const Pdu &pdu) const;
    void trap_callback(Pdu &pdu, SnmpTarget &target);

    volatile unsigned char stop_flag = 0;
    int trap_port = 0;
    quint16 agent_port = 161;
    int retries = 1;
    int timeout = 100;
    int version = 2;
    QString security_name;
    int security_level = 0;
    QString context_name;
    QString context_engine_id;
    QString community;
    QString ident_oids[6];
    QList<QString> value_oids;
    QList<QString> alarm_oids;
    _SNMP_BUF follow_up;

    int registered_port = -1;
    // Requests in flight by their number; replies are matched with them.
    QMutex request_lock;
    QHash<unsigned long, Request> requests;
    unsigned long next_request = 1;
    QSet<QString> form_retry;
    // Bare row form of a table object -> its ".0" form.
    QHash<QString, QString> bare_to_dotted;
    QList<_TRAP> trap_records;
    QAtomicInt set_count;
};
