#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "inital.h"
#include "snmppollrequest.h"

class Pdu;
class PduView;
class Vb;

// The SNMP poller's requests and replies in terms of the UPS-MIB: builds
// the request PDUs (main group, probe, follow-up in its three forms) and
// reads the answers into the readings of their cycle, which storeCycle
// puts into the device record as a whole.
class SnmpReplyParser
{
public:
    // Rows of the alarm table read per follow-up at most.
    static constexpr int MAX_ALARMS = 64;
    // Plain GETs of the alarm table: ids asked per request after the first,
    // and requests per cycle at most; a search for rows not found goes on in
    // the next cycle.
    static constexpr int GET_BATCH = 32;
    static constexpr int GET_BATCHES = 8;
    // Ids a whole sweep of that search asks before it rests (the rest is
    // SnmpRequestForms'); test seam: another span (0 restores the default).
    static constexpr quint32 SEARCH_SPAN = 65536;
    static void setSearchSpan(quint32 ids);
    static quint32 searchSpan();

    // The main group, all of it or without the objects omitted; the probe.
    static Pdu mainGroup(quint32 omitted);
    static const Pdu &probe();
    // The OID of reading slot k (0 to 67); empty for the second slot of a pair.
    static QString valueOid(int k);
    // The number of objects of the main group.
    static int mainGroupSize();
    // The main-group object an SNMPv1 noSuchName names (its error index in
    // a request without omitted), or -1 when it may not be left out.
    static int omittable(quint32 omitted, int errorIndex);

    // The follow-up of a main group's counts.
    static SnmpPollRequest followUpOf(const _SNMP_BUF &buf);
    // The objects a follow-up asks for, in order: per-line objects as the
    // OID just before each row (answered by its ".0" or its bare instance),
    // then the upsAlarmDescr column when alarms are present.
    static QStringList followUpOids(const _SNMP_BUF &buf);
    // The number of per-line objects of a follow-up (its non-repeaters).
    static int followUpLines(const _SNMP_BUF &buf);
    // The PDU of a GETBULK or GETNEXT follow-up.
    static Pdu followUpPdu(const SnmpPollRequest &request);
    // The PDU of a follow-up by plain GETs: each object by its instance, then
    // the alarm rows: the ids an earlier cycle found (request.seen), the n
    // after the highest id seen and the first ids; later requests walk on
    // upwards from where an earlier cycle's search stopped (or from past the
    // ids asked) while fewer rows than the unit reports present were found,
    // until a whole sweep is done; none while the search rests.
    static Pdu getFollowUpPdu(SnmpPollRequest &request);

    // A main-group or probe answer into the stage; the line counts and the
    // number of alarms go to followUp.
    template<class P>
    static void parseMain(const SnmpPollRequest &request, const P &pdu, SnmpCycleStage &stage,
                          _SNMP_BUF &followUp);
    // A GETBULK, GETNEXT or GET follow-up's answer into the stage (forms the
    // agent uses into ups); true when the follow-up asks again (the rest, or
    // a poorer form after a refusal).
    template<class P>
    static bool parseFollowUp(SnmpPollRequest &request, const P &pdu, _UPS &ups, SnmpCycleStage &stage);

    // Asks again as GETNEXT what a failed GETBULK asked; false when the
    // request was no GETBULK.
    static bool fallBackToGetNext(SnmpPollRequest &request);
    // Asks again as plain GETs what a failed GETNEXT asked (SNMPv2c and v3);
    // false when there is nothing left to fall back to.
    static bool fallBackToGet(SnmpPollRequest &request);

    // The stage of a follow-up queued without its main group: the record as
    // it is, with the line counts the follow-up asks for.
    static std::shared_ptr<SnmpCycleStage> stageOf(const SnmpPollRequest &request, const _UPS &ups);
    // The cycle's readings into the record, at once: lines the follow-up did
    // not bring are left out (their line count cut, no value kept). False
    // when a group with lines brought none: the record holds no full set.
    static bool storeCycle(_UPS &ups, SnmpCycleStage &stage);

    // One varbind by its OID text straight into a record.
    static void parseText(const QString &oid, _UPS &ups, const Vb &vb);

private:
    template<class P>
    static bool parseGetFollowUp(SnmpPollRequest &request, const P &pdu, _UPS &ups, SnmpCycleStage &stage);
    static bool refuse(SnmpPollRequest &request);
};
