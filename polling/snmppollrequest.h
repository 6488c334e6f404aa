#pragma once

#include <memory>

#include <QString>
#include <QVarLengthArray>
#include <QVector>

#include "inital.h"
#include "octetstr.h"
#include "oid.h"
#include "udpaddress.h"

// One SNMP poll request of the poller and what travels with it: the
// settings it goes out with and, from the main group's answer on, the
// readings of its cycle, which reach the device record only as a whole.

// How requests go out: a copy of the settings, fixed for one request and
// the requests that follow from its reply.
struct SnmpTargetSettings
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

// The readings of one cycle, gathered from its main group and follow-ups.
struct SnmpCycleStage
{
    // Identity, readings and status bits as the main group left them.
    _UPS record;
    // The main group reported no alarms: every status bit goes off.
    bool alarmsCleared = false;
    // The alarm table was read to its end; its bits. alarmsPartial: plain
    // GETs found fewer rows than the unit reports present, so only the bits
    // found are set and none cleared.
    bool alarmsRead = false;
    bool alarmsPartial = false;
    quint32 alarmBits = 0;
    // Part of the table: alarms of rows an earlier cycle found that are
    // gone now (no such instance, or another alarm in their place).
    quint32 alarmsGone = 0;
    // Per-line objects brought (bit n: position n of the line table).
    quint64 brought = 0;
};

// What earlier cycles found of a unit's alarm table: the rows and the
// status bit each named (-1: none), the highest row id ever seen, and where
// plain GETs' search for rows not found stands: the id it goes on from (0:
// a new sweep), the ids a sweep has asked, and whether it rests.
struct SnmpAlarmRows
{
    QVector<quint32> ids;
    QVector<qint8> bits;
    quint32 highest = 0;
    quint32 scanFrom = 0;
    quint32 searched = 0;
    bool resting = false;
};

// Positions in the line table, in the record (33 at most).
using SnmpLineList = QVarLengthArray<quint8, 36>;

struct SnmpPollRequest
{
    QString ip;
    // The agent's address, read from ip once for the request and those
    // that follow from its reply.
    UdpAddress address;
    int index = -1;
    int kind = 0;
    // The poll cycle it belongs to (0: a follow-up queued without one).
    quint64 cycle = 0;
    std::shared_ptr<const SnmpTargetSettings> target;
    std::shared_ptr<SnmpCycleStage> stage;
    // Main group: the objects left out.
    quint32 omitted = 0;
    // Follow-up: per-line objects (positions in the line table), then
    // the alarm column from walkFrom when walking.
    SnmpLineList lines;
    bool walking = false;
    Oid walkFrom;
    // Alarm rows wanted, and the row ids read so far (an id seen in
    // both instance forms is one row).
    int alarmsWanted = 0;
    QVector<quint32> rows;
    // The status bit each row of rows names (-1: none).
    QVector<qint8> rowBits;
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
    // The agent refused GETBULK, GETNEXT in this follow-up (not a time-out).
    bool bulkRefused = false;
    bool nextRefused = false;
    // GETBULK, GETNEXT went unanswered in this follow-up (a time-out).
    bool bulkTimedOut = false;
    bool nextTimedOut = false;
    // Plain GETs: the alarm row ids asked, the requests that asked more,
    // the id the search for rows not yet found goes on from and the ids its
    // sweep has asked; searchSwept: this cycle ended a whole sweep. seen:
    // what earlier cycles found; alarmsGone: the alarms of its rows found
    // gone in this follow-up.
    QVector<quint32> getRows;
    int getBatches = 0;
    quint32 getScanFrom = 0;
    quint32 getSearched = 0;
    bool searchSwept = false;
    SnmpAlarmRows seen;
    quint32 alarmsGone = 0;
    // Requests and column varbinds the follow-up has used.
    int requestsSent = 0;
    int columnRead = 0;
};
