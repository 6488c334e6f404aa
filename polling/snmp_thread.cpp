#include "snmp_thread.h"

#include <algorithm>
#include <cstdio>

#include <QMutexLocker>
#include <QRandomGenerator>
#include <QWaitCondition>
#include <QReadLocker>
#include <QWriteLocker>

#include "clock.h"
#include "commandoutcome.h"
#include "ctarget.h"
#include "octetstr.h"
#include "pdu.h"
#include "pduview.h"
#include "pollcycles.h"
#include "snmp.h"
#include "trapqueue.h"
#include "udpaddress.h"
#include "utarget.h"
#include "v3mp.h"
#include "vb.h"

QQueue<_TRAP> trap_que;
QReadWriteLock trap_lock;

namespace {

// The pause between passes, ended early when poll requests or commands are
// queued; settings changes are taken at the latest after one pause.
constexpr unsigned long kPassPauseMs = 1000;
QMutex wake_lock;
QWaitCondition wake_up;
bool wake_pending = false;
// Some device record has main-group objects left out (an SNMPv1 agent
// without them): until then a main-group request needs no look at the
// record.
QAtomicInt any_omitted;

} // namespace

namespace {

const char *const RFC1628_poll[] = {
    "1.3.6.1.2.1.33.1.1.1.0", "1.3.6.1.2.1.33.1.1.2.0", "1.3.6.1.2.1.33.1.1.3.0",  "1.3.6.1.2.1.33.1.1.4.0",
    "1.3.6.1.2.1.33.1.1.5.0", "1.3.6.1.2.1.33.1.1.6.0", "1.3.6.1.2.1.33.1.2.1.0",  "1.3.6.1.2.1.33.1.2.2.0",
    "1.3.6.1.2.1.33.1.2.3.0", "1.3.6.1.2.1.33.1.2.4.0", "1.3.6.1.2.1.33.1.2.5.0",  "1.3.6.1.2.1.33.1.2.6.0",
    "1.3.6.1.2.1.33.1.2.7.0", "1.3.6.1.2.1.33.1.3.1.0", "1.3.6.1.2.1.33.1.3.2.0",  "1.3.6.1.2.1.33.1.4.1.0",
    "1.3.6.1.2.1.33.1.4.2.0", "1.3.6.1.2.1.33.1.4.3.0", "1.3.6.1.2.1.33.1.5.1.0",  "1.3.6.1.2.1.33.1.5.2.0",
    "1.3.6.1.2.1.33.1.6.1.0", "1.3.6.1.2.1.33.1.9.1.0", "1.3.6.1.2.1.33.1.9.2.0",  "1.3.6.1.2.1.33.1.9.3.0",
    "1.3.6.1.2.1.33.1.9.4.0", "1.3.6.1.2.1.33.1.9.5.0", "1.3.6.1.2.1.33.1.9.6.0",  "1.3.6.1.2.1.33.1.9.7.0",
    "1.3.6.1.2.1.33.1.9.8.0", "1.3.6.1.2.1.33.1.9.9.0", "1.3.6.1.2.1.33.1.9.10.0",
};

// Per-line objects: voltage, current, frequency, true power of each input
// line; voltage, current, power, load of each output line; voltage,
// current, power of each bypass line.
const char *const RFC1628_Input[] = {
    "1.3.6.1.2.1.33.1.3.3.1.3.1.0", "1.3.6.1.2.1.33.1.3.3.1.3.2.0", "1.3.6.1.2.1.33.1.3.3.1.3.3.0",
    "1.3.6.1.2.1.33.1.3.3.1.4.1.0", "1.3.6.1.2.1.33.1.3.3.1.4.2.0", "1.3.6.1.2.1.33.1.3.3.1.4.3.0",
    "1.3.6.1.2.1.33.1.3.3.1.2.1.0", "1.3.6.1.2.1.33.1.3.3.1.2.2.0", "1.3.6.1.2.1.33.1.3.3.1.2.3.0",
    "1.3.6.1.2.1.33.1.3.3.1.5.1.0", "1.3.6.1.2.1.33.1.3.3.1.5.2.0", "1.3.6.1.2.1.33.1.3.3.1.5.3.0",
};
const char *const RFC1628_Output[] = {
    "1.3.6.1.2.1.33.1.4.4.1.2.1.0", "1.3.6.1.2.1.33.1.4.4.1.2.2.0", "1.3.6.1.2.1.33.1.4.4.1.2.3.0",
    "1.3.6.1.2.1.33.1.4.4.1.3.1.0", "1.3.6.1.2.1.33.1.4.4.1.3.2.0", "1.3.6.1.2.1.33.1.4.4.1.3.3.0",
    "1.3.6.1.2.1.33.1.4.4.1.4.1.0", "1.3.6.1.2.1.33.1.4.4.1.4.2.0", "1.3.6.1.2.1.33.1.4.4.1.4.3.0",
    "1.3.6.1.2.1.33.1.4.4.1.5.1.0", "1.3.6.1.2.1.33.1.4.4.1.5.2.0", "1.3.6.1.2.1.33.1.4.4.1.5.3.0",
};
const char *const RFC1628_Bypass[] = {
    "1.3.6.1.2.1.33.1.5.3.1.2.1.0", "1.3.6.1.2.1.33.1.5.3.1.2.2.0", "1.3.6.1.2.1.33.1.5.3.1.2.3.0",
    "1.3.6.1.2.1.33.1.5.3.1.3.1.0", "1.3.6.1.2.1.33.1.5.3.1.3.2.0", "1.3.6.1.2.1.33.1.5.3.1.3.3.0",
    "1.3.6.1.2.1.33.1.5.3.1.4.1.0", "1.3.6.1.2.1.33.1.5.3.1.4.2.0", "1.3.6.1.2.1.33.1.5.3.1.4.3.0",
};

const char PROBE_OID[] = "1.3.6.1.2.1.33.1.6.1.0";
const char ALARMS_PRESENT_OID[] = "1.3.6.1.2.1.33.1.6.1.0";
const char ALARM_GROUP[] = "1.3.6.1.2.1.33.1.6";
const char ALARM_DESCR[] = "1.3.6.1.2.1.33.1.6.2.1.2";
const char ALARM_TIME[] = "1.3.6.1.2.1.33.1.6.2.1.3";

// Trap varbinds.
const char SECONDS_ON_BATTERY[] = "1.3.6.1.2.1.33.1.2.2";
const char MINUTES_REMAINING[] = "1.3.6.1.2.1.33.1.2.3";
const char TEST_ID[] = "1.3.6.1.2.1.33.1.7.1";

// Command objects and the test values of upsTestId.
const char TEST_ID_0[] = "1.3.6.1.2.1.33.1.7.1.0";
const char SHUTDOWN_AFTER_DELAY[] = "1.3.6.1.2.1.33.1.8.2.0";
const char STARTUP_AFTER_DELAY[] = "1.3.6.1.2.1.33.1.8.3.0";
const char TEST_QUICK[] = "1.3.6.1.2.1.33.1.7.7.4";
const char TEST_DEEP[] = "1.3.6.1.2.1.33.1.7.7.5";
const char TEST_ABORT[] = "1.3.6.1.2.1.33.1.7.7.2";

// The object itself, or the object followed by one instance sub-identifier
// (upsSecondsOnBattery.0, upsAlarmDescr.7).
bool sameObject(const QString &oid, const char *object)
{
    const QLatin1String base(object);
    if (oid == base)
        return true;
    if (oid.size() <= base.size() + 1 || !oid.startsWith(base) || oid.at(base.size()) != QLatin1Char('.'))
        return false;
    for (int i = base.size() + 1; i < oid.size(); ++i)
        if (!oid.at(i).isDigit())
            return false;
    return true;
}

// Slots whose object is a 32-bit quantity split over two slots.
bool isPairSlot(int k)
{
    switch (k) {
    case 18:
    case 20:
    case 22:
    case 33:
    case 35:
    case 37:
    case 50:
    case 52:
    case 54:
    case 60:
    case 62:
        return true;
    default:
        return false;
    }
}

int lines(int count)
{
    return qBound(0, count, 3);
}

// Identity text: bytes up to the first NUL, at most 64, UTF-8, without a
// sequence cut in half at the end.
template <class V>
QByteArrayView identityBytes(const V &vb)
{
    QByteArrayView bytes;
    if (vb.get_value(bytes) != SNMP_CLASS_SUCCESS)
        return QByteArrayView();
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    if (bytes.size() > 64) {
        qsizetype cut = 64;
        while (cut > 0 && (quint8(bytes.at(cut)) & 0xC0) == 0x80)
            --cut;
        bytes.truncate(cut);
    }
    return bytes;
}

// bytes are ASCII and the same text as field.
bool sameAsciiText(QByteArrayView bytes, const QString &field)
{
    if (bytes.size() != field.size())
        return false;
    const QChar *text = field.constData();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const quint8 c = quint8(bytes[i]);
        if (c >= 0x80 || text[i].unicode() != c)
            return false;
    }
    return true;
}

// Stores the identity text of vb in field; a text that did not change
// (ASCII, as agents send it) is left as it is, without building it again.
template <class V>
void storeIdentity(QString &field, const V &vb)
{
    const QByteArrayView bytes = identityBytes(vb);
    if (!sameAsciiText(bytes, field))
        field = QString::fromUtf8(bytes);
}

const char *const IDENT[6] = {
    "1.3.6.1.2.1.33.1.1.1.0", "1.3.6.1.2.1.33.1.1.2.0", "1.3.6.1.2.1.33.1.1.3.0",
    "1.3.6.1.2.1.33.1.1.4.0", "1.3.6.1.2.1.33.1.1.5.0", "1.3.6.1.2.1.33.1.1.6.0",
};
const char *const VALUES[68] = {
    "1.3.6.1.2.1.33.1.2.1.0",
    "1.3.6.1.2.1.33.1.2.2.0",
    "1.3.6.1.2.1.33.1.2.3.0",
    "1.3.6.1.2.1.33.1.2.4.0",
    "1.3.6.1.2.1.33.1.2.5.0",
    "1.3.6.1.2.1.33.1.2.6.0",
    "1.3.6.1.2.1.33.1.2.7.0",
    "1.3.6.1.2.1.33.1.3.1.0",
    "1.3.6.1.2.1.33.1.3.2.0",
    "1.3.6.1.2.1.33.1.3.3.1.3.1.0",
    "1.3.6.1.2.1.33.1.3.3.1.3.2.0",
    "1.3.6.1.2.1.33.1.3.3.1.3.3.0",
    "1.3.6.1.2.1.33.1.3.3.1.4.1.0",
    "1.3.6.1.2.1.33.1.3.3.1.4.2.0",
    "1.3.6.1.2.1.33.1.3.3.1.4.3.0",
    "1.3.6.1.2.1.33.1.3.3.1.2.1.0",
    "1.3.6.1.2.1.33.1.3.3.1.2.2.0",
    "1.3.6.1.2.1.33.1.3.3.1.2.3.0",
    "1.3.6.1.2.1.33.1.3.3.1.5.1.0",
    "",
    "1.3.6.1.2.1.33.1.3.3.1.5.2.0",
    "",
    "1.3.6.1.2.1.33.1.3.3.1.5.3.0",
    "",
    "1.3.6.1.2.1.33.1.4.1.0",
    "1.3.6.1.2.1.33.1.4.2.0",
    "1.3.6.1.2.1.33.1.4.3.0",
    "1.3.6.1.2.1.33.1.4.4.1.2.1.0",
    "1.3.6.1.2.1.33.1.4.4.1.2.2.0",
    "1.3.6.1.2.1.33.1.4.4.1.2.3.0",
    "1.3.6.1.2.1.33.1.4.4.1.3.1.0",
    "1.3.6.1.2.1.33.1.4.4.1.3.2.0",
    "1.3.6.1.2.1.33.1.4.4.1.3.3.0",
    "1.3.6.1.2.1.33.1.4.4.1.4.1.0",
    "",
    "1.3.6.1.2.1.33.1.4.4.1.4.2.0",
    "",
    "1.3.6.1.2.1.33.1.4.4.1.4.3.0",
    "",
    "1.3.6.1.2.1.33.1.4.4.1.5.1.0",
    "1.3.6.1.2.1.33.1.4.4.1.5.2.0",
    "1.3.6.1.2.1.33.1.4.4.1.5.3.0",
    "1.3.6.1.2.1.33.1.5.1.0",
    "1.3.6.1.2.1.33.1.5.2.0",
    "1.3.6.1.2.1.33.1.5.3.1.2.1.0",
    "1.3.6.1.2.1.33.1.5.3.1.2.2.0",
    "1.3.6.1.2.1.33.1.5.3.1.2.3.0",
    "1.3.6.1.2.1.33.1.5.3.1.3.1.0",
    "1.3.6.1.2.1.33.1.5.3.1.3.2.0",
    "1.3.6.1.2.1.33.1.5.3.1.3.3.0",
    "1.3.6.1.2.1.33.1.5.3.1.4.1.0",
    "",
    "1.3.6.1.2.1.33.1.5.3.1.4.2.0",
    "",
    "1.3.6.1.2.1.33.1.5.3.1.4.3.0",
    "",
    "1.3.6.1.2.1.33.1.9.1.0",
    "1.3.6.1.2.1.33.1.9.2.0",
    "1.3.6.1.2.1.33.1.9.3.0",
    "1.3.6.1.2.1.33.1.9.4.0",
    // Rated active power (W) in 60/61, rated apparent power (VA) in 62/63.
    "1.3.6.1.2.1.33.1.9.6.0",
    "",
    "1.3.6.1.2.1.33.1.9.5.0",
    "",
    "1.3.6.1.2.1.33.1.9.7.0",
    "1.3.6.1.2.1.33.1.9.8.0",
    "1.3.6.1.2.1.33.1.9.9.0",
    "1.3.6.1.2.1.33.1.9.10.0",
};
// Where each group starts in the table of per-line objects.
constexpr int INPUT_LINES = 0;
constexpr int OUTPUT_LINES = 12;
constexpr int BYPASS_LINES = 24;
// Position of upsAlarmsPresent in the main group.
constexpr int ALARMS_PRESENT_POSITION = 20;

// One field of the record that an object fills.
struct Field
{
    enum Type
    {
        Unused,
        Ident,
        Value,
        AlarmsPresent
    };
    Type type = Unused;
    int slot = 0;
    // A Value slot holding the upper half of a 32-bit pair.
    bool pair = false;
};

// A per-line object: the OID asked for (the one just before the row in both
// instance forms), its bare row and its reading slot.
struct LineObject
{
    Oid ask;
    Oid bare;
    EngineOid bareName;
    int slot = -1;
    bool pair = false;
};

// The OID tables in the forms the reply path compares, built once.
struct Tables
{
    QVector<Oid> mainOids;
    // The same in the engine's form, for replies read in place.
    QVector<EngineOid> mainNames;
    QVector<Field> mainFields;
    QVector<LineObject> lines;
    QVector<Oid> alarms;
    QHash<QString, Field> fields;
    Oid alarmColumn;
    Pdu mainGroup;
    Pdu probe;
};

const Tables &tables()
{
    static const Tables built = [] {
        Tables t;
        for (int i = 0; i < 6; ++i)
            t.fields.insert(QString::fromLatin1(IDENT[i]), Field { Field::Ident, i });
        for (int k = 0; k < 68; ++k)
            if (*VALUES[k])
                t.fields.insert(QString::fromLatin1(VALUES[k]), Field { Field::Value, k, isPairSlot(k) });
        t.fields.insert(QString::fromLatin1(ALARMS_PRESENT_OID), Field { Field::AlarmsPresent, 0 });
        for (const char *o : RFC1628_poll) {
            t.mainOids.append(Oid(o));
            t.mainNames.append(EngineOid(t.mainOids.last()));
            t.mainFields.append(t.fields.value(QString::fromLatin1(o)));
            t.mainGroup += Vb(t.mainOids.last());
        }
        t.probe += Vb(Oid(PROBE_OID));
        const auto addLines = [&](const char *const *table, int count) {
            for (int n = 0; n < count; ++n) {
                LineObject line;
                line.bare = Oid(QString::fromLatin1(table[n]).chopped(2));
                // Asked by the name just before its row: C.(L-1).0.
                line.ask = line.bare;
                const quint32 row = line.ask[line.ask.len() - 1];
                line.ask.truncate(line.ask.len() - 1);
                line.ask.append(row - 1);
                line.ask.append(0);
                line.bareName = EngineOid(line.bare);
                line.slot = t.fields.value(QString::fromLatin1(table[n])).slot;
                line.pair = isPairSlot(line.slot);
                t.lines.append(line);
            }
        };
        addLines(RFC1628_Input, 12);
        addLines(RFC1628_Output, 12);
        addLines(RFC1628_Bypass, 9);
        t.alarms.append(Oid("1.3.6.1.2.1.33.1.6.3.20"));
        for (int n = 1; n <= 19; ++n)
            t.alarms.append(Oid(QStringLiteral("1.3.6.1.2.1.33.1.6.3.%1").arg(n)));
        for (int n = 21; n <= 24; ++n)
            t.alarms.append(Oid(QStringLiteral("1.3.6.1.2.1.33.1.6.3.%1").arg(n)));
        t.alarmColumn = Oid(ALARM_DESCR);
        return t;
    }();
    return built;
}

// The varbind's name is id, held in both forms.
bool sameName(const Vb &vb, const Oid &id, const EngineOid &)
{
    return vb.oid_is(id);
}

bool sameName(const VbView &vb, const Oid &, const EngineOid &name)
{
    return vb.oid_is(name);
}

// The varbind's name lies under id, held in both forms.
bool underName(const Vb &vb, const Oid &id, const EngineOid &)
{
    return vb.oid_under(id);
}

bool underName(const VbView &vb, const Oid &, const EngineOid &name)
{
    return vb.oid_under(name);
}

// The status bit an alarm description names, or -1.
template <class V>
int alarmBit(const V &vb)
{
    const QVector<Oid> &alarms = tables().alarms;
    for (int b = 0; b < alarms.size(); ++b)
        if (vb.value_is(alarms.at(b)))
            return b;
    return -1;
}

// The number a varbind holds; 0 for a value of any other syntax.
template <class V>
inline qint32 numberOf(const V &vb)
{
    qint32 number = 0;
    return vb.get_value(number) == SNMP_CLASS_SUCCESS ? number : 0;
}

// Stores number in reading slot k (in range); pair: k is the upper half of
// a 32-bit pair.
inline void storeNumber(_UPS &ups, int k, bool pair, qint32 number)
{
    if (pair)
        setPairValue(ups.values, k, quint32(number));
    else if (k == SLOT_BUZZER)
        ups.values[k] = number == 2 ? 1 : 0;
    else
        ups.values[k] = number;
}

template <class V>
void storeValue(_UPS &ups, int k, const V &vb)
{
    if (k < 0 || k >= UPS_VALUE_COUNT)
        return;
    storeNumber(ups, k, isPairSlot(k), numberOf(vb));
}

// Stores one main-group or probe varbind; the line counts and the number
// of alarms go to followUp.
template <class V>
Q_ALWAYS_INLINE void storeField(const Field &field, _UPS &ups, const V &vb, _SNMP_BUF &followUp)
{
    static const int identSlot[6] = { 0, 1, 2, 4, 5, 3 };
    switch (field.type) {
    case Field::Ident:
        storeIdentity(ups.ident[identSlot[field.slot]], vb);
        break;
    case Field::AlarmsPresent: {
        qint32 number = 0;
        if (vb.get_value(number) != SNMP_CLASS_SUCCESS)
            number = 0;
        followUp.n_alarms = qBound(0, number, int(snmp_thread::MAX_ALARMS));
        if (number == 0)
            for (unsigned char &b : ups.status_bits)
                b = 0;
        ups.alarm_acc = 0;
        break;
    }
    case Field::Value: {
        const int k = field.slot;
        storeNumber(ups, k, field.pair, numberOf(vb));
        if (k == SLOT_INPUT_NUM_LINES) {
            followUp.kind = 2;
            followUp.n_input = ups.values[k];
        } else if (k == SLOT_OUTPUT_NUM_LINES) {
            followUp.n_output = ups.values[k];
        } else if (k == SLOT_BYPASS_NUM_LINES) {
            followUp.n_bypass = ups.values[k];
        }
        break;
    }
    default:
        break;
    }
}

// The text path: any varbind by its dotted OID.
template <class V>
void parseText(const QString &oid, _UPS &ups, const V &vb, _SNMP_BUF &followUp)
{
    const Tables &t = tables();
    const auto it = t.fields.constFind(oid);
    if (it != t.fields.constEnd()) {
        storeField(it.value(), ups, vb, followUp);
        return;
    }
    if (!oid.contains(QLatin1String(ALARM_GROUP)))
        return;
    if (oid.contains(QLatin1String(ALARM_DESCR))) {
        const int b = alarmBit(vb);
        if (b >= 0)
            ups.alarm_acc |= qint32(1u << b);
    } else if (oid.contains(QLatin1String(ALARM_TIME))) {
        for (int b = 0; b < 24; ++b)
            ups.setStatusBit(b, (quint32(ups.alarm_acc) >> b) & 1u);
    }
}

// Follow-ups of one shape (the same per-line objects, the alarm column from
// its start or not at all) share one request Pdu, built once: the SNMP
// layer then builds its own PDU once too and copies it for each request.
// One set per thread that sends follow-ups (the layer's I/O thread, which
// runs the reply callbacks; the poller for queued ones), so no lock.
struct FollowUpShapes
{
    static constexpr int MAX_SHAPES = 256;
    // By the line positions; [1]: with the alarm column.
    QHash<QByteArray, Pdu> shapes[2];
};

template <class Lines>
Pdu followUpPdu(const Lines &lines, bool walking, const Oid &walkFrom)
{
    const Tables &t = tables();
    const auto build = [&] {
        Pdu pdu;
        pdu.reserve(int(lines.size()) + 1);
        for (const quint8 line : lines)
            pdu += Vb(t.lines.at(line).ask);
        if (walking)
            pdu += Vb(walkFrom);
        return pdu;
    };
    if (walking && walkFrom != t.alarmColumn)
        return build(); // a walk going on from the row it reached
    static thread_local FollowUpShapes cache;
    const QByteArray key = QByteArray::fromRawData(reinterpret_cast<const char *>(lines.constData()),
                                                   qsizetype(lines.size()));
    QHash<QByteArray, Pdu> &shapes = cache.shapes[walking ? 1 : 0];
    const auto it = shapes.constFind(key);
    if (it != shapes.constEnd())
        return it.value();
    const Pdu pdu = build();
    if (shapes.size() < FollowUpShapes::MAX_SHAPES)
        shapes.insert(QByteArray(key.constData(), key.size()), pdu);
    return pdu;
}

} // namespace

void callback(int reason, Snmp *session, Pdu &pdu, SnmpTarget &target, void *cbData)
{
    if (cbData)
        static_cast<snmp_thread *>(cbData)->async_callback(reason, session, pdu, target);
}

void reply_callback(int reason, Snmp *session, const PduView &reply, SnmpTarget &, void *cbData)
{
    if (cbData)
        static_cast<snmp_thread *>(cbData)->async_reply(reason, session, reply);
}

void set_callback(int reason, Snmp *, Pdu &pdu, SnmpTarget &, void *cbData)
{
    if (cbData)
        static_cast<snmp_thread *>(cbData)->set_answered(reason, pdu);
}

snmp_thread::snmp_thread(QObject *parent)
    : QThread(parent)
{
}

void snmp_thread::stop()
{
    stop_flag = 1;
    wake_poller();
}

void snmp_thread::fillOids()
{
    for (int i = 0; i < 6; ++i)
        ident_oids[i] = QString::fromLatin1(IDENT[i]);
    value_oids.clear();
    for (const char *v : VALUES)
        value_oids.append(QString::fromLatin1(v));

    alarm_oids.clear();
    alarm_oids.append(QStringLiteral("1.3.6.1.2.1.33.1.6.3.20"));
    for (int n = 1; n <= 19; ++n)
        alarm_oids.append(QStringLiteral("1.3.6.1.2.1.33.1.6.3.%1").arg(n));
    for (int n = 21; n <= 24; ++n)
        alarm_oids.append(QStringLiteral("1.3.6.1.2.1.33.1.6.3.%1").arg(n));
}

void snmp_thread::run()
{
    fillOids();
    {
        QReadLocker locker(&global_lock);
        trap_port = Globa.snmp_port_trace;
    }
    if (snmp) {
        snmp->notify_set_listen_port(trap_port);
        snmp->notify_register(callback, this);
        registered_port = trap_port;
        snmp->start_poll_thread(10);
    }

    for (;;) {
        if (stop_flag) {
            sSNMP_delete();
            return;
        }
        int protocol = 0;
        {
            QReadLocker locker(&global_lock);
            protocol = Globa.protocol_type;
        }
        if (protocol != 0) {
            // The listener stays open for traps in this mode too.
            {
                QReadLocker locker(&global_lock);
                trap_port = Globa.snmp_port_trace;
            }
            if (snmp && trap_port != registered_port) {
                snmp->notify_unregister();
                snmp->notify_set_listen_port(trap_port);
                snmp->notify_register(callback, this);
                registered_port = trap_port;
            }
            // Nothing to poll: asleep until a stop or changed settings wake it.
            QMutexLocker locker(&wake_lock);
            if (!wake_pending && !stop_flag)
                wake_up.wait(&wake_lock);
            wake_pending = false;
            continue;
        }
        loadSettings();
        if (snmp && trap_port != registered_port) {
            snmp->notify_unregister();
            snmp->notify_set_listen_port(trap_port);
            snmp->notify_register(callback, this);
            registered_port = trap_port;
        }
        sSet_Command_Prasing();
        for (;;) {
            if (stop_flag)
                break;
            _SNMP_BUF buf;
            {
                QWriteLocker locker(&snmp_queue_lock);
                if (snmp_queue.isEmpty())
                    break;
                buf = snmp_queue.dequeue();
            }
            Get_Bulk(buf);
        }
        if (stop_flag)
            continue;
        QMutexLocker locker(&wake_lock);
        if (!wake_pending)
            wake_up.wait(&wake_lock, kPassPauseMs);
        wake_pending = false;
    }
}

void snmp_thread::wake_poller()
{
    QMutexLocker locker(&wake_lock);
    wake_pending = true;
    wake_up.wakeAll();
}

int snmp_thread::timeoutHundredths(int seconds)
{
    // A setting of any size: wide arithmetic, then 1 s to 99 s.
    return int(qBound(qint64(100), qint64(seconds) * 100, qint64(9900)));
}

void snmp_thread::loadSettings()
{
    QWriteLocker locker(&global_lock);
    if (!Globa.snmp_param_changed && target_settings)
        return;
    agent_port = quint16(Globa.snmp_port_poll & 0xFFFF);
    retries = Globa.retries;
    timeout = timeoutHundredths(Globa.timeout);
    version = Globa.msgVersion;
    if (Globa.msgVersion == 3) {
        security_name = Globa.securityName;
        security_level = Globa.securityLevel;
        context_name = Globa.contexName;
        context_engine_id = Globa.contexEngineID;
    } else {
        community = Globa.snmp_community;
    }
    trap_port = Globa.snmp_port_trace;
    Globa.snmp_param_changed = 0;

    auto t = std::make_shared<Target>();
    t->port = agent_port;
    t->version = version;
    t->retries = retries;
    t->timeout = unsigned(timeout);
    t->community = OctetStr(community.toLocal8Bit());
    t->securityName = OctetStr(security_name.toLocal8Bit());
    t->securityLevel = security_level;
    t->contextName = OctetStr(context_name.toLocal8Bit());
    t->contextEngineId = OctetStr(context_engine_id.toLocal8Bit());
    target_settings = t;
}

int snmp_thread::followUpLines(const _SNMP_BUF &buf)
{
    return lines(buf.n_input) * 4 + lines(buf.n_output) * 4 + lines(buf.n_bypass) * 3;
}

snmp_thread::Request snmp_thread::followUpOf(const _SNMP_BUF &buf)
{
    Request r;
    r.ip = buf.ip;
    r.index = buf.index;
    r.kind = 2;
    r.lines.reserve(followUpLines(buf));
    for (int i = 0; i < lines(buf.n_input); ++i)
        for (int j = 0; j < 4; ++j)
            r.lines.append(quint8(INPUT_LINES + i + 3 * j));
    for (int i = 0; i < lines(buf.n_output); ++i)
        for (int j = 0; j < 4; ++j)
            r.lines.append(quint8(OUTPUT_LINES + i + 3 * j));
    for (int i = 0; i < lines(buf.n_bypass); ++i)
        for (int j = 0; j < 3; ++j)
            r.lines.append(quint8(BYPASS_LINES + i + 3 * j));
    r.alarmsWanted = qBound(0, buf.n_alarms, int(MAX_ALARMS));
    r.walking = r.alarmsWanted > 0;
    if (r.walking)
        r.walkFrom = tables().alarmColumn;
    return r;
}

QStringList snmp_thread::followUpOids(const _SNMP_BUF &buf)
{
    const Request r = followUpOf(buf);
    QStringList oids;
    for (const quint8 t : r.lines)
        oids << tables().lines.at(t).ask.get_printable();
    if (r.walking)
        oids << r.walkFrom.get_printable();
    return oids;
}

void snmp_thread::Get_Bulk(_SNMP_BUF buf)
{
    if (buf.kind == 2) {
        sendRequest(snmp, followUpOf(buf));
        return;
    }
    Request r;
    r.ip = buf.ip;
    r.index = buf.index;
    r.kind = buf.kind == 1 ? 1 : 0;
    sendRequest(snmp, r);
}

// Sends pdu with the request's version and security; answers go to cb.
int snmp_thread::send(Snmp *session, Operation op, Pdu &pdu, const Target &t, const UdpAddress &address,
                      SnmpCallback cb, SnmpReplyCallback view, void *data)
{
    const auto issue = [&](const SnmpTarget &target) {
        switch (op) {
        case OpGetNext:
            return view ? session->get_next(pdu, target, view, data) : session->get_next(pdu, target, cb, data);
        case OpGetBulk:
            return view ? session->get_bulk(pdu, target, pdu.get_non_repeaters(), pdu.get_max_repetitions(),
                                            view, data)
                        : session->get_bulk(pdu, target, pdu.get_non_repeaters(), pdu.get_max_repetitions(),
                                            cb, data);
        case OpSet:
            return view ? session->set(pdu, target, view, data) : session->set(pdu, target, cb, data);
        default:
            return view ? session->get(pdu, target, view, data) : session->get(pdu, target, cb, data);
        }
    };
    if (t.version == 3) {
        const int level = t.securityLevel == 0 ? SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV
            : t.securityLevel == 1             ? SNMP_SECURITY_LEVEL_AUTH_NOPRIV
                                               : SNMP_SECURITY_LEVEL_AUTH_PRIV;
        pdu.set_security_level(level);
        pdu.set_context_name(t.contextName);
        pdu.set_context_engine_id(t.contextEngineId);
        UTarget target(address);
        target.set_version(version3);
        target.set_security_model(SNMP_SECURITY_MODEL_USM);
        target.set_security_name(t.securityName);
        target.set_retry(t.retries);
        target.set_timeout(t.timeout);
        return issue(target);
    }
    CTarget target(address, t.community, t.community);
    target.set_version(t.version == 2 ? version2c : version1);
    target.set_retry(t.retries);
    target.set_timeout(t.timeout);
    return issue(target);
}

bool snmp_thread::sendRequest(Snmp *session, Request request)
{
    if (!session || stop_flag)
        return false;
    if (!request.address.valid()) {
        const UdpAddress parsed(request.ip);
        if (!parsed.valid() || request.ip.contains(QLatin1Char('/')))
            return false;
        request.address = parsed;
    }
    if (!request.target) {
        if (!target_settings)
            loadSettings();
        request.target = target_settings;
    }
    // Held here: the request itself goes to the table before it is sent.
    const std::shared_ptr<const Target> settings = request.target;
    const Target &t = *settings;
    UdpAddress address = request.address;
    address.set_port(t.port);

    const Tables &tab = tables();
    Pdu pdu;
    Operation op = OpGet;
    if (request.kind == 1) {
        if (request.omitted == 0 && any_omitted.loadAcquire()) {
            {
                QReadLocker locker(&data_lock);
                const int index = deviceIndexOf(request.ip, request.index);
                if (index >= 0)
                    request.omitted = ups_list.at(index).snmp_omitted;
            }
        }
        // The whole main group is the same for every device: built once
        // and copied.
        if (request.omitted == 0) {
            pdu = tab.mainGroup;
        } else {
            for (int n = 0; n < tab.mainOids.size(); ++n)
                if (!(request.omitted & (1u << n)))
                    pdu += Vb(tab.mainOids.at(n));
        }
    } else if (request.kind == 2) {
        if (++request.requestsSent > MAX_FOLLOW_UP_REQUESTS)
            return false;
        const bool v2 = t.version == 2 || t.version == 3;
        {
            // What the device's agent was found to do, in earlier cycles too.
            QMutexLocker locker(&request_lock);
            if (v2 && no_next.contains(request.ip))
                request.getOnly = true;
            if (both_forms.contains(request.ip))
                request.bothForms = true;
        }
        if (request.getOnly) {
            // Each object by its instance: the per-line objects, then the
            // alarm rows 1 to n and the time of row 1.
            const QString suffix = request.bareForm ? QString() : QStringLiteral(".0");
            for (const quint8 line : std::as_const(request.lines)) {
                Oid id = tables().lines.at(line).bare;
                if (!request.bareForm)
                    id.append(0);
                pdu += Vb(id);
            }
            if (request.walking) {
                for (int k = 1; k <= request.alarmsWanted; ++k)
                    pdu += Vb(
                        Oid(QStringLiteral("%1.%2%3").arg(QLatin1String(ALARM_DESCR)).arg(k).arg(suffix)));
                pdu += Vb(Oid(QStringLiteral("%1.1%2").arg(QLatin1String(ALARM_TIME), suffix)));
            }
        } else {
            pdu = followUpPdu(request.lines, request.walking, request.walkFrom);
        }
        if (pdu.get_vb_count() == 0)
            return false;
        if (!v2 || bulk_refused(request.ip))
            request.getNext = true;
        if (request.getOnly) {
            op = OpGet;
        } else if (request.getNext) {
            op = OpGetNext;
        } else {
            op = OpGetBulk;
            // Rows still wanted; twice as many varbinds when the agent
            // lists each row in both instance forms.
            const int left = qMax(1, request.alarmsWanted - int(request.rows.size()));
            pdu.set_non_repeaters(int(request.lines.size()));
            pdu.set_max_repetitions(request.walking ? qMin(left * (request.bothForms ? 2 : 1), 2 * MAX_ALARMS)
                                                    : 0);
        }
    } else {
        pdu = tab.probe;
    }

    unsigned long id = 0;
    {
        QMutexLocker locker(&request_lock);
        id = newRequestId();
        requests.insert(id, std::move(request));
        in_flight.storeRelease(int(requests.size()));
    }
    pdu.set_request_id(id);

    const int status = send(session, op, pdu, t, address, nullptr, reply_callback, this);
    if (status != SNMP_CLASS_SUCCESS) {
        QMutexLocker locker(&request_lock);
        requests.remove(id);
        in_flight.storeRelease(int(requests.size()));
        return false;
    }
    return true;
}

void snmp_thread::async_callback(int reason, Snmp *session, Pdu &pdu, SnmpTarget &target)
{
    if (reason == SNMP_CLASS_NOTIFICATION) {
        trap_callback(pdu, target);
        return;
    }
    handleReply(reason, session, pdu);
}

void snmp_thread::async_reply(int reason, Snmp *session, const PduView &reply)
{
    handleReply(reason, session, reply);
}

template <class P>
void snmp_thread::handleReply(int reason, Snmp *session, const P &pdu)
{
    const unsigned long id = pdu.get_request_id();
    Request request;
    {
        // Taken out; the entry stays, counted in flight, until Done.
        QMutexLocker locker(&request_lock);
        const auto it = requests.find(id);
        if (it == requests.end())
            return;
        if (it.value().ip.isEmpty())
            return; // taken already
        request = std::move(it.value());
    }
    // The request stays counted in flight until what follows from it is out.
    struct Done
    {
        snmp_thread *self;
        unsigned long id;
        ~Done()
        {
            QMutexLocker locker(&self->request_lock);
            self->requests.remove(id);
            self->in_flight.storeRelease(int(self->requests.size()));
            PollCycles::answered();
        }
    } done { this, id };

    const bool v1 = request.target && request.target->version != 2 && request.target->version != 3;
    bool sendNext = false;
    Request next;
    // A GETNEXT sent after a failed GETBULK was answered; a GET after a
    // failed GETNEXT was.
    const bool answered = reason == SNMP_CLASS_ASYNC_RESPONSE && request.kind == 2
        && pdu.get_error_status() == SNMP_ERROR_SUCCESS && pdu.get_vb_count() > 0;
    const bool bulkRefused = answered && request.fallback && !request.getOnly;
    const bool nextRefused = answered && request.getFallback;
    {
        QWriteLocker locker(&data_lock);
        const int index = deviceIndexOf(request.ip, request.index);
        if (index < 0)
            return; // the device was deleted meanwhile
        request.index = index;
        _UPS &ups = ups_list[index];

        if (reason != SNMP_CLASS_ASYNC_RESPONSE) {
            if (request.kind != 2) {
                UPS_clear(index);
                return;
            }
            // A follow-up comes after a main group that answered: its
            // failure is no loss. A GETBULK without answer is asked again
            // as GETNEXT.
            next = request;
            sendNext
                = reason == SNMP_CLASS_TIMEOUT && (fallBackToGetNext(next) || (!v1 && fallBackToGet(next)));
        } else if (request.kind == 2) {
            const bool before = request.bothForms;
            sendNext = parseFollowUp(request, pdu, index);
            if (sendNext)
                next = request;
            if (request.bothForms && !before) {
                QMutexLocker locker(&request_lock);
                both_forms.insert(request.ip);
            }
            // The per-line readings are in: the record holds a full set.
            if (ups.comm_lost == 0 && request.lines.isEmpty())
                ups.has_readings = 1;
        } else if (pdu.get_error_status() != SNMP_ERROR_SUCCESS) {
            // SNMPv1 voids the whole reply for one missing object: that
            // object is left out from now on, and the rest asked again.
            if (!v1 || request.kind != 1 || pdu.get_error_status() != SNMP_ERROR_NO_SUCH_NAME)
                return;
            const QVector<Oid> &mainOids = tables().mainOids;
            int position = pdu.get_error_index();
            int n = 0;
            for (; n < mainOids.size(); ++n) {
                if (request.omitted & (1u << n))
                    continue;
                if (--position == 0)
                    break;
            }
            if (position != 0 || n >= mainOids.size() || n == ALARMS_PRESENT_POSITION)
                return;
            ups.snmp_omitted |= request.omitted | (1u << n);
            any_omitted.storeRelease(1);
            next = request;
            next.omitted = ups.snmp_omitted;
            sendNext = true;
        } else if (pdu.get_vb_count() > 0) {
            ups.comm_lost = 0;
            _SNMP_BUF followUp;
            parseMain(request, pdu, index, followUp);
            if (request.kind == 1) {
                // The main group's request ends here: its ip and settings
                // go on with the follow-up.
                next = followUpOf(followUp);
                next.ip = std::move(request.ip);
                next.address = request.address;
                next.index = index;
                next.target = std::move(request.target);
                next.bareForm = ups.snmp_bare_form != 0;
                sendNext = !next.lines.isEmpty() || next.walking;
                if (next.lines.isEmpty())
                    ups.has_readings = 1;
            }
        }
    }
    if (bulkRefused || nextRefused) {
        QMutexLocker locker(&request_lock);
        no_bulk.insert(request.ip);
        if (nextRefused)
            no_next.insert(request.ip);
    }
    // Sent at once, with the settings of the request it follows.
    if (sendNext)
        sendRequest(session, std::move(next));
}

bool snmp_thread::fallBackToGetNext(Request &request)
{
    if (request.getNext)
        return false;
    request.getNext = true;
    request.fallback = true;
    return !request.lines.isEmpty() || request.walking;
}

bool snmp_thread::fallBackToGet(Request &request)
{
    if (request.getOnly || !request.getNext)
        return false;
    request.getOnly = true;
    request.getFallback = true;
    // The alarm rows are asked anew, all at once.
    request.rows.clear();
    request.alarmBits = 0;
    request.columnRead = 0;
    request.walking = request.alarmsWanted > 0;
    return !request.lines.isEmpty() || request.walking;
}

bool snmp_thread::bulk_refused(const QString &ip)
{
    QMutexLocker locker(&request_lock);
    return no_bulk.contains(ip);
}

bool snmp_thread::get_only(const QString &ip)
{
    QMutexLocker locker(&request_lock);
    return no_next.contains(ip);
}

bool snmp_thread::lists_both_forms(const QString &ip)
{
    QMutexLocker locker(&request_lock);
    return both_forms.contains(ip);
}

unsigned long snmp_thread::newRequestId()
{
    // Unpredictable, so that a host seeing one request cannot answer the
    // next, and not in use by a request still out.
    for (;;) {
        const unsigned long id = QRandomGenerator::system()->bounded(1u, 0x80000000u);
        if (!requests.contains(id) && !set_ids.contains(id))
            return id;
    }
}

template <class P>
void snmp_thread::parseMain(const Request &request, const P &pdu, int index, _SNMP_BUF &followUp)
{
    _UPS &ups = ups_list[index];
    const Tables &t = tables();
    // Replies list the objects in request order: each is checked against
    // its place, and looked up by its text only when it is not there.
    int n = request.kind == 1 ? 0 : ALARMS_PRESENT_POSITION;
    const quint32 omitted = request.kind == 1 ? request.omitted : 0;
    for (const auto &vb : pdu.vbs()) {
        if (omitted)
            while (n < t.mainOids.size() && (omitted & (1u << n)))
                ++n;
        if (n < t.mainOids.size() && sameName(vb, t.mainOids.at(n), t.mainNames.at(n)))
            storeField(t.mainFields.at(n), ups, vb, followUp);
        else
            parseText(vb.get_printable_oid(), ups, vb, followUp);
        n = request.kind == 1 ? n + 1 : int(t.mainOids.size());
    }
    // What the agent lacks reads as empty, as a missing object of SNMPv2c.
    if (request.kind == 1 && request.omitted)
        for (n = 0; n < t.mainOids.size(); ++n)
            if (request.omitted & (1u << n))
                storeField(t.mainFields.at(n), ups, Vb(), followUp);
}

template <class P>
bool snmp_thread::parseFollowUp(Request &request, const P &pdu, int index)
{
    _UPS &ups = ups_list[index];
    const auto commit = [&]() {
        ups.alarm_acc = qint32(request.alarmBits);
        for (int b = 0; b < 24; ++b)
            ups.setStatusBit(b, (request.alarmBits >> b) & 1u);
        request.walking = false;
    };
    const bool v1 = request.target && request.target->version != 2 && request.target->version != 3;
    if (request.getOnly)
        return parseGetFollowUp(request, pdu, index);
    if (pdu.get_error_status() != SNMP_ERROR_SUCCESS) {
        // An agent that refuses GETBULK may still answer GETNEXT, and one
        // that refuses both, GET.
        if (!v1)
            return fallBackToGetNext(request) || fallBackToGet(request);
        // SNMPv1 ends a GETNEXT past the last object with noSuchName: that
        // varbind is dropped and the rest asked again.
        const int position = pdu.get_error_index() - 1;
        const int count = int(request.lines.size()) + (request.walking ? 1 : 0);
        if (pdu.get_error_status() != SNMP_ERROR_NO_SUCH_NAME || position < 0 || position >= count)
            return false;
        if (position < request.lines.size())
            request.lines.remove(position);
        else
            commit();
        return !request.lines.isEmpty() || request.walking;
    }
    const int count = pdu.get_vb_count();
    if (count == 0)
        return fallBackToGetNext(request) || (!v1 && fallBackToGet(request));
    ups.comm_lost = 0;

    // The per-line objects come first. An answer cut short (RFC 3416
    // 4.2.3) leaves the rest of them, and the alarm column, to ask again.
    const QVector<LineObject> &table = tables().lines;
    const int answered = qMin(int(request.lines.size()), count);
    for (int i = 0; i < answered; ++i) {
        const LineObject &o = table.at(request.lines.at(i));
        const auto &vb = pdu.vb(i);
        const bool bareRow = sameName(vb, o.bare, o.bareName);
        const bool dottedRow = !bareRow && vb.oid_len() == o.bare.len() + 1 && vb.oid_at(o.bare.len()) == 0
            && underName(vb, o.bare, o.bareName);
        if (bareRow || dottedRow) {
            ups.snmp_bare_form = bareRow ? 1 : 0;
            storeNumber(ups, o.slot, o.pair, numberOf(vb));
        } else {
            // The agent has no such row: as a GET's noSuchInstance.
            storeNumber(ups, o.slot, o.pair, 0);
        }
    }
    request.lines.remove(0, answered);
    if (!request.lines.isEmpty())
        return true;
    if (!request.walking)
        return false;

    // The alarm column: rows by their id, whichever instance form names
    // them (upsAlarmDescr.1 and upsAlarmDescr.1.0 are one row).
    const Oid &column = tables().alarmColumn;
    bool ended = false;
    for (int i = answered; i < count && !ended; ++i) {
        const auto &vb = pdu.vb(i);
        if (vb.is_exception() || !vb.oid_under(column) || !vb.oid_after(request.walkFrom)) {
            ended = true; // past the column
            break;
        }
        ++request.columnRead;
        const quint32 row = vb.oid_at(column.len());
        if (request.rows.contains(row)) {
            request.bothForms = true;
        } else {
            request.rows.append(row);
            ups.snmp_bare_form = vb.oid_len() == column.len() + 1 ? 1 : 0;
            const int b = alarmBit(vb);
            if (b >= 0)
                request.alarmBits |= 1u << b;
        }
        request.walkFrom = vb.get_oid();
        ended = request.rows.size() >= request.alarmsWanted || request.columnRead >= 2 * MAX_ALARMS;
    }
    if (ended) {
        commit();
        return false;
    }
    return true; // cut short or rows still to come: the walk goes on from the last row
}

template <class P>
bool snmp_thread::parseGetFollowUp(Request &request, const P &pdu, int index)
{
    _UPS &ups = ups_list[index];
    const int count = pdu.get_vb_count();
    if (pdu.get_error_status() != SNMP_ERROR_SUCCESS || count == 0)
        return false;
    ups.comm_lost = 0;
    const QVector<LineObject> &table = tables().lines;
    const int lineCount = qMin(int(request.lines.size()), count);
    const int rows = request.walking ? qMin(request.alarmsWanted, count - lineCount) : 0;
    bool any = false;
    for (int i = 0; i < lineCount + rows && !any; ++i)
        any = !pdu.vb(i).is_exception();
    // Nothing in this instance form: the other one, once.
    if (!any && !request.formTried && lineCount + rows > 0) {
        request.formTried = true;
        request.bareForm = !request.bareForm;
        ups.snmp_bare_form = request.bareForm ? 1 : 0;
        return true;
    }
    for (int i = 0; i < lineCount; ++i)
        storeValue(ups, table.at(request.lines.at(i)).slot, pdu.vb(i));
    if (request.walking) {
        quint32 bits = 0;
        for (int i = lineCount; i < lineCount + rows; ++i) {
            const int b = alarmBit(pdu.vb(i));
            if (b >= 0)
                bits |= 1u << b;
        }
        ups.alarm_acc = qint32(bits);
        for (int b = 0; b < 24; ++b)
            ups.setStatusBit(b, (bits >> b) & 1u);
    }
    request.lines.clear();
    request.walking = false;
    return false;
}

void snmp_thread::snmp_poll_prasing(const QString &oid, int index, const Vb &vb)
{
    if (index < 0 || index >= ups_list.size())
        return;
    _SNMP_BUF unused;
    parseText(oid, ups_list[index], vb, unused);
}

int snmp_thread::requests_in_flight()
{
    // Read without the lock the replies take (samplers ask often).
    return in_flight.loadAcquire();
}

void snmp_thread::UPS_clear(int index)
{
    if (index < 0 || index >= ups_list.size())
        return;
    _UPS &ups = ups_list[index];
    ups.clearReadings();
    ups.alarm_mask = 0;
}

void snmp_thread::sSNMP_delete()
{
    if (snmp) {
        snmp->notify_unregister();
        snmp->stop_poll_thread();
        delete snmp;
        snmp = nullptr;
    }
    if (v3mp) {
        delete v3mp;
        v3mp = nullptr;
    }
    Snmp::socket_cleanup();
    // Traps that came once the event engine had taken its last, at a stop.
    const qint64 late = TrapQueue::arrivedClosed();
    if (late > 0) {
        std::fprintf(stderr,
                     "SNMP: %lld traps arrived during the stop after the event engine had ended: no "
                     "event recorded for them\n",
                     static_cast<long long>(late));
        std::fflush(stderr);
    }
    set_count.storeRelease(0); // dropped with the engine
    QMutexLocker locker(&request_lock);
    requests.clear();
    in_flight.storeRelease(0);
    set_ids.clear();
    set_commands.clear();
}

void snmp_thread::trap_callback(Pdu &pdu, SnmpTarget &target)
{
    const QString ip = target.get_address().ip_text();
    if (ip.isEmpty())
        return;
    int protocol = 0;
    QByteArray user;
    int userLevel = 0;
    {
        QReadLocker locker(&global_lock);
        protocol = Globa.protocol_type;
        user = Globa.securityName.toLocal8Bit();
        userLevel = Globa.securityLevel;
    }
    if (target.kind() == SnmpTarget::User) {
        // SNMPv3: only the configured user, authenticated, at least at its level.
        const auto &u = static_cast<const UTarget &>(target);
        const int needed = userLevel >= 2 ? SNMP_SECURITY_LEVEL_AUTH_PRIV : SNMP_SECURITY_LEVEL_AUTH_NOPRIV;
        if (u.get_security_name().bytes() != user || pdu.get_security_level() < needed)
            return;
    }
    Oid id;
    pdu.get_notify_id(id);
    const QString trapOid = id.get_printable();

    QList<_TRAP> records;
    {
        QWriteLocker locker(&data_lock);
        const int index = deviceIndexOf(ip);
        if (index < 0)
            return; // not a device
        if (pdu.get_error_status() != 0 || pdu.get_vb_count() == 0)
            return;
        ups_list[index].comm_lost = 0;
        trap_records.clear();
        for (const Vb &vb : pdu.vbs())
            snmp_trap_prasing(vb.get_printable_oid(), index, vb, trapOid);
        records = take_trap_records();
    }
    if (protocol != 0 || records.isEmpty())
        return; // Modbus/TCP mode: the record alone changes
    TrapQueue::push(records);
}

QList<_TRAP> snmp_thread::take_trap_records()
{
    QList<_TRAP> records;
    records.swap(trap_records);
    return records;
}

void snmp_thread::snmp_trap_prasing(const QString &oid, int index, const Vb &vb, const QString &trapOid)
{
    if (index < 0 || index >= ups_list.size())
        return;
    _UPS &ups = ups_list[index];
    const auto gather = [&](int bit, bool active) {
        _TRAP t;
        t.ups_index = index;
        t.time = Clock::now();
        t.alarm_bit = bit;
        t.active = active ? 1 : 0;
        t.ip = ups.ip;
        trap_records.append(t);
    };

    if (sameObject(oid, SECONDS_ON_BATTERY) || sameObject(oid, MINUTES_REMAINING)) {
        qint32 number = 0;
        if (vb.get_value(number) != SNMP_CLASS_SUCCESS)
            number = 0;
        ups.values[sameObject(oid, SECONDS_ON_BATTERY) ? SLOT_SECONDS_ON_BATTERY : SLOT_MINUTES_REMAINING]
            = number;
    } else if (sameObject(oid, TEST_ID)) {
        if (trapOid.endsWith(QLatin1Char('2'))) {
            ups.setStatusBit(23, true);
            gather(23, true);
        }
    } else if (sameObject(oid, ALARM_DESCR)) {
        Oid value;
        if (vb.get_value(value) != SNMP_CLASS_SUCCESS)
            return;
        const int b = alarm_oids.indexOf(value.get_printable());
        if (b < 0)
            return;
        const bool added = trapOid.endsWith(QLatin1Char('3'));
        ups.setStatusBit(b, added);
        gather(b, added);
    }
}

void snmp_thread::sSet_Command_Prasing()
{
    for (;;) {
        _SET_BUFF command;
        {
            QWriteLocker locker(&set_lock);
            if (set_buf.isEmpty())
                return;
            command = set_buf.dequeue();
        }
        const quint16 code = quint16(command.cmd);
        const quint16 value = quint16(command.value);
        switch (code) {
        case 1:
            sSet_Oid(command.ip, QLatin1String(TEST_ID_0), 0, Oid(TEST_QUICK), command.id, code);
            break;
        case 2:
            sSet_Oid(command.ip, QLatin1String(TEST_ID_0), 0, Oid(TEST_DEEP), command.id, code);
            break;
        case 4:
            sSet_Oid(command.ip, QLatin1String(TEST_ID_0), 0, Oid(TEST_ABORT), command.id, code);
            break;
        case 5:
            sSet_Oid(command.ip, QLatin1String(SHUTDOWN_AFTER_DELAY), -1, Oid(), command.id, code);
            break;
        case 7:
            sSet_Oid(command.ip, QLatin1String(SHUTDOWN_AFTER_DELAY), int(value), Oid(), command.id, code);
            break;
        case 8:
            sSet_Oid(command.ip, QLatin1String(STARTUP_AFTER_DELAY), int(value) * 60, Oid(), command.id,
                     code);
            break;
        default:
            // No object for this command.
            CommandOutcome::report(command.id, command.ip, code, CommandOutcome::Dropped,
                                   QStringLiteral("not available over SNMP"));
            break;
        }
    }
}

bool snmp_thread::sendsCommand(int code)
{
    switch (code) {
    case CMD_SELF_TEST:
    case CMD_DISCHARGE_TO_LOW:
    case CMD_CANCEL_TEST:
    case CMD_WAKE_UP:
    case CMD_SHUTDOWN:
    case CMD_STANDBY_RESTART:
        return true;
    default:
        return false;
    }
}

void snmp_thread::set_finished(unsigned long id)
{
    QMutexLocker locker(&request_lock);
    if (set_ids.remove(id))
        set_count.fetchAndSubOrdered(1);
}

void snmp_thread::set_answered(int reason, const Pdu &pdu)
{
    SetCommand command;
    {
        QMutexLocker locker(&request_lock);
        command = set_commands.take(pdu.get_request_id());
    }
    if (reason == SNMP_CLASS_ASYNC_RESPONSE && pdu.get_error_status() == SNMP_ERROR_SUCCESS)
        CommandOutcome::report(command.id, command.ip, command.code, CommandOutcome::Done);
    else if (reason == SNMP_CLASS_ASYNC_RESPONSE)
        CommandOutcome::report(command.id, command.ip, command.code, CommandOutcome::Refused,
                               QStringLiteral("%1, index %2")
                                   .arg(CommandOutcome::errorStatusName(pdu.get_error_status()))
                                   .arg(pdu.get_error_index()));
    else if (reason == SNMP_CLASS_AUTH_FAILURE)
        CommandOutcome::report(command.id, command.ip, command.code, CommandOutcome::Refused,
                               QStringLiteral("security refused"));
    else
        CommandOutcome::report(command.id, command.ip, command.code, CommandOutcome::NoAnswer);
    set_finished(pdu.get_request_id());
}

void snmp_thread::sSet_Oid(const QString &ip, const QString &oid, int value, const Oid &oidValue,
                           quint64 command, int code)
{
    if (!snmp) {
        CommandOutcome::report(command, ip, code, CommandOutcome::Dropped, QStringLiteral("no SNMP session"));
        return;
    }
    UdpAddress address(ip);
    if (!address.valid() || ip.contains(QLatin1Char('/'))) {
        CommandOutcome::report(command, ip, code, CommandOutcome::Dropped,
                               QStringLiteral("not a device address"));
        return;
    }
    if (!target_settings)
        loadSettings();
    address.set_port(target_settings->port);

    Vb vb { Oid(oid) };
    if (oidValue.valid())
        vb.set_value(oidValue);
    else
        vb.set_value(SnmpInt32(value));
    Pdu pdu;
    pdu += vb;
    {
        QMutexLocker locker(&request_lock);
        const unsigned long id = newRequestId();
        set_ids.insert(id);
        set_commands.insert(id, SetCommand { command, ip, code });
        pdu.set_request_id(id);
    }

    // Sent without waiting: the answer goes to set_callback and never
    // touches the device record.
    set_count.fetchAndAddOrdered(1);
    const int status = send(snmp, OpSet, pdu, *target_settings, address, set_callback, nullptr, this);
    if (status != SNMP_CLASS_SUCCESS) {
        {
            QMutexLocker locker(&request_lock);
            set_commands.remove(pdu.get_request_id());
        }
        CommandOutcome::report(command, ip, code, CommandOutcome::Dropped, QStringLiteral("not sent"));
        set_finished(pdu.get_request_id());
    }
}
