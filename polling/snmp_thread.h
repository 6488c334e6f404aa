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
#include <QVarLengthArray>
#include <QVector>

#include "inital.h"
#include "octetstr.h"
#include "oid.h"
#include "snmpdefs.h"
#include "udpaddress.h"

class Pdu;
class PduView;
class Snmp;
class SnmpTarget;
class Vb;

void callback(int reason, Snmp *session, Pdu &pdu, SnmpTarget &target, void *cbData);
// Callback of every poll request: the reply read in place.
void reply_callback(int reason, Snmp *session, const PduView &reply, SnmpTarget &target, void *cbData);
// Callback of a SET: its outcome is reported (CommandOutcome).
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
    // A poll reply, time-out or failure, the reply read in place.
    void async_reply(int reason, Snmp *session, const PduView &reply);
    void snmp_poll_prasing(const QString &oid, int index, const Vb &vb);
    void UPS_clear(int index);
    void sSNMP_delete();

    // Traps and commands.
    void snmp_trap_prasing(const QString &oid, int index, const Vb &vb, const QString &trapOid);
    void sSet_Command_Prasing();
    // command and code: the queued command the SET carries out, whose
    // outcome is reported.
    void sSet_Oid(const QString &ip, const QString &oid, int value, const Oid &oidValue, quint64 command = 0,
                  int code = 0);
    // SETs sent and not yet answered or timed out.
    int sets_in_flight() const { return set_count.loadAcquire(); }
    void set_finished(unsigned long id);
    // The agent's answer to a SET (or the time-out): the command's outcome.
    void set_answered(int reason, const Pdu &pdu);
    // Whether a command code has an object over SNMP (the others are dropped).
    static bool sendsCommand(int code);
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
    // Requests one follow-up may take in a cycle (cut answers asked again,
    // the alarm column walked row by row).
    static constexpr int MAX_FOLLOW_UP_REQUESTS = 2 * MAX_ALARMS + 8;
    // Time-out per try, in hundredths of a second, for a setting in seconds.
    static int timeoutHundredths(int seconds);

    // Requests sent and not yet answered or timed out.
    int requests_in_flight();
    // Whether follow-ups of ip go out as GETNEXT because its agent did not
    // answer GETBULK.
    bool bulk_refused(const QString &ip);
    // Whether follow-ups of ip go out as plain GETs because its agent
    // answered neither GETBULK nor GETNEXT.
    bool get_only(const QString &ip);
    // Whether the agent of ip lists the alarm rows in both instance forms.
    bool lists_both_forms(const QString &ip);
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
    // Positions in the line table, in the record (33 at most).
    using LineList = QVarLengthArray<quint8, 36>;
    struct Request
    {
        QString ip;
        // The agent's address, read from ip once for the request and those
        // that follow from its reply.
        UdpAddress address;
        int index = -1;
        int kind = 0;
        std::shared_ptr<const Target> target;
        // Main group: the objects left out.
        quint32 omitted = 0;
        // Follow-up: per-line objects (positions in the line table), then
        // the alarm column from walkFrom when walking.
        LineList lines;
        bool walking = false;
        Oid walkFrom;
        // Alarm rows wanted, and the row ids read so far (an id seen in
        // both instance forms is one row).
        int alarmsWanted = 0;
        QVector<quint32> rows;
        bool bothForms = false;
        quint32 alarmBits = 0;
        // Sent as GETNEXT (SNMPv1, or an agent without GETBULK); fallback:
        // after a GETBULK that failed.
        bool getNext = false;
        bool fallback = false;
        // Sent as a plain GET of each object (an agent without GETNEXT),
        // in the device's instance form; getFallback: after a GETNEXT that
        // failed; formTried: the other form was asked once.
        bool getOnly = false;
        bool getFallback = false;
        bool bareForm = false;
        bool formTried = false;
        // Requests and column varbinds the follow-up has used.
        int requestsSent = 0;
        int columnRead = 0;
    };

    void loadSettings();
    bool sendRequest(Snmp *session, Request request);
    // Answers go to cb, or read in place to view when it is given.
    int send(Snmp *session, Operation op, Pdu &pdu, const Target &target, const UdpAddress &address,
             SnmpCallback cb, SnmpReplyCallback view, void *data);
    void trap_callback(Pdu &pdu, SnmpTarget &target);
    // The reply handling, for a Pdu or a PduView.
    template <class P>
    void handleReply(int reason, Snmp *session, const P &pdu);
    template <class P>
    void parseMain(const Request &request, const P &pdu, int index, _SNMP_BUF &followUp);
    template <class P>
    bool parseFollowUp(Request &request, const P &pdu, int index);
    // Asks again as GETNEXT what a failed GETBULK asked; false when the
    // request was no GETBULK.
    static bool fallBackToGetNext(Request &request);
    // Asks again as plain GETs what a failed GETNEXT asked (SNMPv2c and v3);
    // false when there is nothing left to fall back to.
    static bool fallBackToGet(Request &request);
    template <class P>
    bool parseGetFollowUp(Request &request, const P &pdu, int index);
    unsigned long newRequestId();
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
    // The size of requests, for readers that do not take the lock.
    QAtomicInt in_flight;
    QSet<unsigned long> set_ids;
    struct SetCommand
    {
        quint64 id = 0;
        QString ip;
        int code = 0;
    };
    QHash<unsigned long, SetCommand> set_commands;
    QSet<QString> no_bulk;
    QSet<QString> no_next;
    QSet<QString> both_forms;
    QList<_TRAP> trap_records;
    QAtomicInt set_count;
};
