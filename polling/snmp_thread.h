#pragma once

#include <atomic>
#include <memory>

#include <QAtomicInt>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include "inital.h"
#include "octetstr.h"
#include "oid.h"
#include "snmpdefs.h"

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
    // Ends the pause of the pass: poll requests or commands were queued.
    static void wake_poller();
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

    // The objects a follow-up asks for, in order: per-line objects as the
    // OID just before each row (answered by its ".0" or its bare instance),
    // then the upsAlarmDescr column when alarms are present.
    static QStringList followUpOids(const _SNMP_BUF &buf);
    // The number of per-line objects of a follow-up (its non-repeaters).
    static int followUpLines(const _SNMP_BUF &buf);
    // Rows of the alarm table read per follow-up at most.
    static constexpr int MAX_ALARMS = 64;
    // Time-out per try, in hundredths of a second, for a setting in seconds.
    static int timeoutHundredths(int seconds);

    // Requests sent and not yet answered or timed out.
    int requests_in_flight();
    // Fills the OID lists (run does it before the first request).
    void fillOids();

protected:
    void run() override;

private:
    // How requests go out: a copy of the settings, fixed for one request and
    // the requests that follow from its reply.
    struct Target
    {
        quint16 port = 161;
        int version = 2;
        int retries = 1;
        unsigned long timeout = 100;
        OctetStr community;
        OctetStr securityName;
        int securityLevel = 0;
        OctetStr contextName;
        OctetStr contextEngineId;
    };
    enum Operation
    {
        OpGet,
        OpGetNext,
        OpGetBulk,
        OpSet
    };
    struct Request
    {
        QString ip;
        int index = -1;
        int kind = 0;
        std::shared_ptr<const Target> target;
        // Main group: the objects left out.
        quint32 omitted = 0;
        // Follow-up: per-line objects (positions in the line table), then
        // the alarm column from walkFrom when walking.
        QVector<quint8> lines;
        bool walking = false;
        Oid walkFrom;
        int alarmsLeft = 0;
        quint32 alarmBits = 0;
    };

    void loadSettings();
    bool sendRequest(Snmp *session, Request request);
    int send(Snmp *session, Operation op, Pdu &pdu, const Target &target, const UdpAddress &address,
             SnmpCallback cb, void *data);
    void trap_callback(Pdu &pdu, SnmpTarget &target);
    void parseMain(const Request &request, const Pdu &pdu, int index, _SNMP_BUF &followUp);
    bool parseFollowUp(Request &request, const Pdu &pdu, int index);
    static Request followUpOf(const _SNMP_BUF &buf);

    std::atomic<unsigned char> stop_flag { 0 };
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
    std::shared_ptr<const Target> target_settings;

    int registered_port = -1;
    // Requests in flight by their number; replies are matched with them.
    QMutex request_lock;
    QHash<unsigned long, Request> requests;
    unsigned long next_request = 1;
    QList<_TRAP> trap_records;
    QAtomicInt set_count;
};
