#pragma once

#include <atomic>
#include <memory>

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include "inital.h"
#include "oid.h"
#include "snmpcommands.h"
#include "snmpcycles.h"
#include "snmpdefs.h"
#include "snmppollrequest.h"
#include "snmpreplyparser.h"
#include "snmprequestforms.h"
#include "snmptraphandler.h"

class Pdu;
class PduView;
class Snmp;
class SnmpTarget;
class UdpAddress;
class Vb;

void callback(int reason, Snmp *session, Pdu &pdu, SnmpTarget &target, void *cbData);
// Callback of every poll request: the reply read in place.
void reply_callback(int reason, Snmp *session, const PduView &reply, SnmpTarget &target, void *cbData);
// Callback of a SET: its outcome is reported (CommandOutcome).
void set_callback(int reason, Snmp *session, Pdu &pdu, SnmpTarget &target, void *cbData);

// Polls every device's UPS-MIB agent over SNMP and keeps its record current:
// the pass loop, the requests of each poll cycle and what their answers do
// to the record. Replies are read by SnmpReplyParser, whether an answer
// still counts is SnmpCycles', traps are SnmpTrapHandler's and commands
// SnmpCommands'.
class snmp_thread : public QThread
{
    Q_OBJECT
public:
    enum Operation
    {
        OpGet,
        OpGetNext,
        OpGetBulk,
        OpSet
    };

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
    void snmp_trap_prasing(const QString &oid, int index, const Vb &vb, const QString &trapOid)
    {
        trap_handler.parse(oid, index, vb, trapOid);
    }
    void sSet_Command_Prasing() { commands.sendQueued(); }
    // command and code: the queued command the SET carries out, whose
    // outcome is reported.
    void sSet_Oid(const QString &ip, const QString &oid, int value, const Oid &oidValue, quint64 command = 0,
                  int code = 0)
    {
        commands.send(ip, oid, value, oidValue, command, code);
    }
    // SETs sent and not yet answered or timed out.
    int sets_in_flight() const { return commands.inFlight(); }
    void set_finished(unsigned long id) { commands.finished(id); }
    // The agent's answer to a SET (or the time-out): the command's outcome.
    void set_answered(int reason, const Pdu &pdu) { commands.answered(reason, pdu); }
    // Whether a command code has an object over SNMP (the others are dropped).
    static bool sendsCommand(int code) { return SnmpCommands::sendsCommand(code); }
    // The trap records gathered by the varbinds of the trap being handled.
    QList<_TRAP> take_trap_records() { return trap_handler.takeRecords(); }

    static QStringList followUpOids(const _SNMP_BUF &buf) { return SnmpReplyParser::followUpOids(buf); }
    static int followUpLines(const _SNMP_BUF &buf) { return SnmpReplyParser::followUpLines(buf); }
    // Rows of the alarm table read per follow-up at most.
    static constexpr int MAX_ALARMS = SnmpReplyParser::MAX_ALARMS;
    // Requests one follow-up may take in a cycle (cut answers asked again,
    // the alarm column walked row by row).
    static constexpr int MAX_FOLLOW_UP_REQUESTS = 2 * MAX_ALARMS + 8;
    // Time-out per try, in hundredths of a second, for a setting in seconds.
    static int timeoutHundredths(int seconds);

    // Requests sent and not yet answered or timed out.
    int requests_in_flight();
    // Whether follow-ups of ip go out as GETNEXT because its agent refused
    // GETBULK.
    bool bulk_refused(const QString &ip);
    // Whether follow-ups of ip go out as plain GETs because its agent
    // refused both GETBULK and GETNEXT.
    bool get_only(const QString &ip);
    // Whether the agent of ip lists the alarm rows in both instance forms.
    bool lists_both_forms(const QString &ip);
    // Answers dropped because the cycle they were asked for no longer stood;
    // said on stderr when it grows, at most once a minute.
    qint64 dropped_answers() const { return cycles.dropped(); }
    // Cycles whose alarm table could not be read whole (plain GETs found
    // fewer rows than present, or the follow-up ended first); said likewise.
    qint64 incomplete_alarm_tables();
    // Searches for alarm rows not found that came to rest after a whole
    // sweep (each said once on stderr).
    qint64 searches_resting();
    // Fills the OID lists (run does it before the first request).
    void fillOids();

    // Sends pdu with the settings' version and security; answers go to cb,
    // or read in place to view when it is given.
    static int send(Snmp *session, Operation op, Pdu &pdu, const SnmpTargetSettings &target,
                    const UdpAddress &address, SnmpCallback cb, SnmpReplyCallback view, void *data);
    // The settings requests go out with now.
    std::shared_ptr<const SnmpTargetSettings> settings();
    bool requestIdInUse(unsigned long id);

protected:
    void run() override;

private:
    void loadSettings();
    void registerListener();
    bool sendRequest(Snmp *session, SnmpPollRequest request);
    // The reply handling, for a Pdu or a PduView.
    template<class P> void handleReply(int reason, Snmp *session, const P &pdu);
    // The follow-up of a cycle has ended: its readings go to the record,
    // when the cycle still stands.
    void endCycle(SnmpPollRequest &request);
    // A follow-up answered in its form: what the agent refused or left
    // unanswered in this cycle is counted, and the form's answer noted.
    void noteForm(SnmpPollRequest &request);
    void noteIncomplete(const SnmpPollRequest &request);
    void noteSearchRests(const SnmpPollRequest &request);
    // Says on stderr the losses that grew, each at most once a minute.
    void reportLosses();
    unsigned long newRequestId();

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
    std::shared_ptr<const SnmpTargetSettings> target_settings;

    int registered_port = -1;
    // Requests in flight by their number; replies are matched with them.
    QMutex request_lock;
    QHash<unsigned long, SnmpPollRequest> requests;
    // The size of requests, for readers that do not take the lock.
    QAtomicInt in_flight;

    SnmpCycles cycles;
    SnmpRequestForms forms;

    // What reportLosses said last, and when.
    qint64 dropped_said = 0;
    QElapsedTimer dropped_clock;
    QMutex report_lock;
    qint64 incomplete_tables = 0;
    qint64 incomplete_said = 0;
    qint64 searches_rested = 0;
    QString last_incomplete;
    QElapsedTimer incomplete_clock;
    SnmpTrapHandler trap_handler { alarm_oids };
    SnmpCommands commands { *this };
};
