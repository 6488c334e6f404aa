#include "snmpreplyparser.h"

#include <algorithm>
#include <atomic>

#include <QHash>

#include "pdu.h"
#include "pduview.h"
#include "snmpdefs.h"
#include "vb.h"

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
template<class V> QByteArrayView identityBytes(const V &vb)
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
template<class V> void storeIdentity(QString &field, const V &vb)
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
template<class V> int alarmBit(const V &vb)
{
    const QVector<Oid> &alarms = tables().alarms;
    for (int b = 0; b < alarms.size(); ++b)
        if (vb.value_is(alarms.at(b)))
            return b;
    return -1;
}

// The number a varbind holds; 0 for a value of any other syntax.
template<class V> inline qint32 numberOf(const V &vb)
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

template<class V> void storeValue(_UPS &ups, int k, const V &vb)
{
    if (k < 0 || k >= UPS_VALUE_COUNT)
        return;
    storeNumber(ups, k, isPairSlot(k), numberOf(vb));
}

// Stores one main-group or probe varbind; the line counts and the number
// of alarms go to followUp.
template<class V>
Q_ALWAYS_INLINE void storeField(const Field &field, _UPS &ups, const V &vb, _SNMP_BUF &followUp,
                                bool *alarmsCleared = nullptr)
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
        followUp.n_alarms = qBound(0, number, int(SnmpReplyParser::MAX_ALARMS));
        if (number == 0) {
            for (unsigned char &b : ups.status_bits)
                b = 0;
            if (alarmsCleared)
                *alarmsCleared = true;
        }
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
template<class V> void parseTextInto(const QString &oid, _UPS &ups, const V &vb, _SNMP_BUF &followUp)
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

template<class Lines> Pdu shapePdu(const Lines &lines, bool walking, const Oid &walkFrom)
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
    const QByteArray key
        = QByteArray::fromRawData(reinterpret_cast<const char *>(lines.constData()), qsizetype(lines.size()));
    QHash<QByteArray, Pdu> &shapes = cache.shapes[walking ? 1 : 0];
    const auto it = shapes.constFind(key);
    if (it != shapes.constEnd())
        return it.value();
    const Pdu pdu = build();
    if (shapes.size() < FollowUpShapes::MAX_SHAPES)
        shapes.insert(QByteArray(key.constData(), key.size()), pdu);
    return pdu;
}

// A group of per-line objects: where its line count is, where it starts in
// the line table and how many objects each line has.
struct LineGroup
{
    int countSlot;
    int first;
    int objects;
};
constexpr LineGroup LINE_GROUPS[3] = {
    { SLOT_INPUT_NUM_LINES, INPUT_LINES, 4 },
    { SLOT_OUTPUT_NUM_LINES, OUTPUT_LINES, 4 },
    { SLOT_BYPASS_NUM_LINES, BYPASS_LINES, 3 },
};

// The alarm row id after id (upsAlarmId is 1 to 2147483647); past the
// last, the search starts again after the first GET_BATCH, which every
// cycle asks.
quint32 nextRowId(quint32 id)
{
    return id >= 2147483647u ? quint32(SnmpReplyParser::GET_BATCH) + 1 : id + 1;
}

std::atomic<quint32> search_span { SnmpReplyParser::SEARCH_SPAN };

// The status bit as a mask (none for -1).
quint32 maskOf(int bit)
{
    return bit >= 0 && bit < 32 ? 1u << bit : 0u;
}

bool isV1(const SnmpPollRequest &request)
{
    return request.target && request.target->version != 2 && request.target->version != 3;
}

} // namespace

void SnmpReplyParser::setSearchSpan(quint32 ids)
{
    search_span = ids > 0 ? ids : SEARCH_SPAN;
}

quint32 SnmpReplyParser::searchSpan()
{
    return search_span.load();
}

Pdu SnmpReplyParser::mainGroup(quint32 omitted)
{
    const Tables &t = tables();
    // The whole main group is the same for every device: built once and copied.
    if (omitted == 0)
        return t.mainGroup;
    Pdu pdu;
    for (int n = 0; n < t.mainOids.size(); ++n)
        if (!(omitted & (1u << n)))
            pdu += Vb(t.mainOids.at(n));
    return pdu;
}

const Pdu &SnmpReplyParser::probe()
{
    return tables().probe;
}

QString SnmpReplyParser::valueOid(int k)
{
    return k >= 0 && k < 68 ? QString::fromLatin1(VALUES[k]) : QString();
}

int SnmpReplyParser::mainGroupSize()
{
    return int(tables().mainOids.size());
}

int SnmpReplyParser::omittable(quint32 omitted, int errorIndex)
{
    const int size = mainGroupSize();
    int position = errorIndex;
    int n = 0;
    for (; n < size; ++n) {
        if (omitted & (1u << n))
            continue;
        if (--position == 0)
            break;
    }
    if (position != 0 || n >= size || n == ALARMS_PRESENT_POSITION)
        return -1;
    return n;
}

int SnmpReplyParser::followUpLines(const _SNMP_BUF &buf)
{
    return lines(buf.n_input) * 4 + lines(buf.n_output) * 4 + lines(buf.n_bypass) * 3;
}

SnmpPollRequest SnmpReplyParser::followUpOf(const _SNMP_BUF &buf)
{
    SnmpPollRequest r;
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

QStringList SnmpReplyParser::followUpOids(const _SNMP_BUF &buf)
{
    const SnmpPollRequest r = followUpOf(buf);
    QStringList oids;
    for (const quint8 t : r.lines)
        oids << tables().lines.at(t).ask.get_printable();
    if (r.walking)
        oids << r.walkFrom.get_printable();
    return oids;
}

Pdu SnmpReplyParser::followUpPdu(const SnmpPollRequest &request)
{
    return shapePdu(request.lines, request.walking, request.walkFrom);
}

Pdu SnmpReplyParser::getFollowUpPdu(SnmpPollRequest &request)
{
    Pdu pdu;
    const QString suffix = request.bareForm ? QString() : QStringLiteral(".0");
    for (const quint8 line : std::as_const(request.lines)) {
        Oid id = tables().lines.at(line).bare;
        if (!request.bareForm)
            id.append(0);
        pdu += Vb(id);
    }
    if (!request.walking)
        return pdu;
    if (request.getRows.isEmpty()) {
        // Rows never skipped: first the ids seen, the n after the highest
        // ever seen and the first GET_BATCH ids, at most MAX_ALARMS in all;
        // then, while rows are missing, the ids upwards from where an earlier
        // cycle's search stopped, or from past those.
        const QVector<quint32> &idsSeen = request.seen.ids;
        QVector<quint32> rows = idsSeen;
        for (int k = 1; k <= request.alarmsWanted; ++k)
            rows.append(request.seen.highest + quint32(k));
        for (int k = 1; k <= GET_BATCH; ++k)
            rows.append(quint32(k));
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        rows.removeAll(0u);
        if (rows.size() > MAX_ALARMS) {
            // The ids seen first, then the lowest of the others.
            QVector<quint32> kept = idsSeen.mid(0, MAX_ALARMS);
            for (const quint32 id : std::as_const(rows))
                if (kept.size() < MAX_ALARMS && !kept.contains(id))
                    kept.append(id);
            std::sort(kept.begin(), kept.end());
            rows = kept;
        }
        request.getRows = rows;
        const bool goesOn = request.seen.scanFrom > 0;
        request.getScanFrom = goesOn ? request.seen.scanFrom : nextRowId(rows.isEmpty() ? 0 : rows.last());
        request.getSearched = goesOn ? request.seen.searched : 0;
    }
    for (const quint32 row : std::as_const(request.getRows))
        pdu += Vb(Oid(QStringLiteral("%1.%2%3").arg(QLatin1String(ALARM_DESCR)).arg(row).arg(suffix)));
    pdu += Vb(Oid(QStringLiteral("%1.1%2").arg(QLatin1String(ALARM_TIME), suffix)));
    return pdu;
}

template<class P>
void SnmpReplyParser::parseMain(const SnmpPollRequest &request, const P &pdu, SnmpCycleStage &stage,
                                _SNMP_BUF &followUp)
{
    _UPS &ups = stage.record;
    const Tables &t = tables();
    bool *cleared = &stage.alarmsCleared;
    // Replies list the objects in request order: each is checked against
    // its place, and looked up by its text only when it is not there.
    int n = request.kind == 1 ? 0 : ALARMS_PRESENT_POSITION;
    const quint32 omitted = request.kind == 1 ? request.omitted : 0;
    for (const auto &vb : pdu.vbs()) {
        if (omitted)
            while (n < t.mainOids.size() && (omitted & (1u << n)))
                ++n;
        if (n < t.mainOids.size() && sameName(vb, t.mainOids.at(n), t.mainNames.at(n))) {
            storeField(t.mainFields.at(n), ups, vb, followUp, cleared);
        } else {
            const auto it = t.fields.constFind(vb.get_printable_oid());
            if (it != t.fields.constEnd())
                storeField(it.value(), ups, vb, followUp, cleared);
        }
        n = request.kind == 1 ? n + 1 : int(t.mainOids.size());
    }
    // What the agent lacks reads as empty, as a missing object of SNMPv2c.
    if (request.kind == 1 && request.omitted)
        for (n = 0; n < t.mainOids.size(); ++n)
            if (request.omitted & (1u << n))
                storeField(t.mainFields.at(n), ups, Vb(), followUp, cleared);
}

bool SnmpReplyParser::refuse(SnmpPollRequest &request)
{
    if (isV1(request))
        return fallBackToGetNext(request);
    if (!request.getNext)
        request.bulkRefused = true;
    else if (!request.getOnly)
        request.nextRefused = true;
    return fallBackToGetNext(request) || fallBackToGet(request);
}

template<class P>
bool SnmpReplyParser::parseFollowUp(SnmpPollRequest &request, const P &pdu, _UPS &ups, SnmpCycleStage &stage)
{
    const auto commit = [&]() {
        stage.alarmBits = request.alarmBits;
        stage.alarmsRead = true;
        request.walking = false;
    };
    if (request.getOnly)
        return parseGetFollowUp(request, pdu, ups, stage);
    if (pdu.get_error_status() != SNMP_ERROR_SUCCESS) {
        // An agent that refuses GETBULK may still answer GETNEXT, and one
        // that refuses both, GET.
        if (!isV1(request))
            return refuse(request);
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
        return refuse(request);
    // Nothing but exceptions: the agent does not serve this form.
    bool any = false;
    for (int i = 0; i < count && !any; ++i)
        any = !pdu.vb(i).is_exception();
    if (!any && !isV1(request))
        return refuse(request);

    // The per-line objects come first. An answer cut short (RFC 3416
    // 4.2.3) leaves the rest of them, and the alarm column, to ask again.
    const QVector<LineObject> &table = tables().lines;
    const int answered = qMin(int(request.lines.size()), count);
    for (int i = 0; i < answered; ++i) {
        const quint8 position = request.lines.at(i);
        const LineObject &o = table.at(position);
        const auto &vb = pdu.vb(i);
        const bool bareRow = sameName(vb, o.bare, o.bareName);
        const bool dottedRow = !bareRow && vb.oid_len() == o.bare.len() + 1 && vb.oid_at(o.bare.len()) == 0
            && underName(vb, o.bare, o.bareName);
        if (bareRow || dottedRow) {
            ups.snmp_bare_form = bareRow ? 1 : 0;
            storeNumber(stage.record, o.slot, o.pair, numberOf(vb));
            stage.brought |= quint64(1) << position;
        }
        // Otherwise the agent has no such row: the line is not brought.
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
            request.rowBits.append(qint8(b));
            request.alarmBits |= maskOf(b);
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

template<class P>
bool SnmpReplyParser::parseGetFollowUp(SnmpPollRequest &request, const P &pdu, _UPS &ups,
                                       SnmpCycleStage &stage)
{
    const int count = pdu.get_vb_count();
    if (pdu.get_error_status() != SNMP_ERROR_SUCCESS || count == 0)
        return false;
    const QVector<LineObject> &table = tables().lines;
    const int lineCount = qMin(int(request.lines.size()), count);
    const int rows = request.walking ? qMin(int(request.getRows.size()), count - lineCount) : 0;
    bool any = false;
    for (int i = 0; i < lineCount + rows && !any; ++i)
        any = !pdu.vb(i).is_exception();
    // Nothing in this instance form: the other one, once.
    if (!any && !request.formTried && lineCount + rows > 0 && request.getBatches == 0) {
        request.formTried = true;
        request.bareForm = !request.bareForm;
        ups.snmp_bare_form = request.bareForm ? 1 : 0;
        return true;
    }
    for (int i = 0; i < lineCount; ++i) {
        const quint8 position = request.lines.at(i);
        const auto &vb = pdu.vb(i);
        if (vb.is_exception())
            continue; // no such row: not brought
        storeValue(stage.record, table.at(position).slot, vb);
        stage.brought |= quint64(1) << position;
    }
    request.lines.clear();
    if (!request.walking)
        return false;
    for (int i = lineCount; i < lineCount + rows; ++i) {
        const quint32 id = request.getRows.at(i - lineCount);
        const auto &vb = pdu.vb(i);
        if (request.rows.contains(id))
            continue;
        // A row an earlier cycle found: gone, or holding another alarm now.
        const qsizetype seenAt = request.seen.ids.indexOf(id);
        const int seenBit = seenAt >= 0 ? request.seen.bits.value(seenAt, -1) : -1;
        if (vb.is_exception()) {
            request.alarmsGone |= maskOf(seenBit);
            continue;
        }
        request.rows.append(id);
        const int b = alarmBit(vb);
        request.rowBits.append(qint8(b));
        request.alarmBits |= maskOf(b);
        if (seenBit != b)
            request.alarmsGone |= maskOf(seenBit);
    }
    // Rows still missing: the next ids, a bounded number of times a cycle
    // and up to a whole sweep; the next cycle goes on from there.
    const bool missing = request.rows.size() < request.alarmsWanted;
    const quint32 span = searchSpan();
    if (missing && !request.seen.resting && request.getSearched < span
        && ++request.getBatches < GET_BATCHES) {
        request.getRows.clear();
        for (int k = 0; k < GET_BATCH && request.getSearched < span; ++k) {
            request.getRows.append(request.getScanFrom);
            request.getScanFrom = nextRowId(request.getScanFrom);
            ++request.getSearched;
        }
        return true;
    }
    request.searchSwept = missing && !request.seen.resting && request.getSearched >= span;
    stage.alarmBits = request.alarmBits;
    stage.alarmsGone = request.alarmsGone;
    stage.alarmsRead = true;
    stage.alarmsPartial = missing;
    request.walking = false;
    return false;
}

bool SnmpReplyParser::fallBackToGetNext(SnmpPollRequest &request)
{
    if (request.getNext)
        return false;
    request.getNext = true;
    request.fallback = true;
    return !request.lines.isEmpty() || request.walking;
}

bool SnmpReplyParser::fallBackToGet(SnmpPollRequest &request)
{
    if (request.getOnly || !request.getNext)
        return false;
    request.getOnly = true;
    request.getFallback = true;
    // The alarm rows are asked anew, all at once.
    request.rows.clear();
    request.rowBits.clear();
    request.getRows.clear();
    request.getBatches = 0;
    request.alarmBits = 0;
    request.alarmsGone = 0;
    request.columnRead = 0;
    request.walking = request.alarmsWanted > 0;
    return !request.lines.isEmpty() || request.walking;
}

std::shared_ptr<SnmpCycleStage> SnmpReplyParser::stageOf(const SnmpPollRequest &request, const _UPS &ups)
{
    auto stage = std::make_shared<SnmpCycleStage>();
    stage->record = ups;
    for (const LineGroup &g : LINE_GROUPS) {
        int count = 0;
        for (const quint8 position : request.lines)
            if (position >= g.first && position < g.first + 3 * g.objects)
                count = qMax(count, (position - g.first) % 3 + 1);
        stage->record.values[g.countSlot] = count;
    }
    return stage;
}

bool SnmpReplyParser::storeCycle(_UPS &ups, SnmpCycleStage &stage)
{
    _UPS &s = stage.record;
    const QVector<LineObject> &table = tables().lines;
    bool full = true;
    for (const LineGroup &g : LINE_GROUPS) {
        const int asked = lines(s.values[g.countSlot]);
        // A line is brought when its row is: one of its objects came (an
        // object the row lacks reads as 0, as in the main group).
        int brought = 0;
        for (; brought < asked; ++brought) {
            bool row = false;
            for (int j = 0; j < g.objects && !row; ++j)
                row = (stage.brought >> (g.first + brought + 3 * j)) & 1u;
            if (!row)
                break;
        }
        // No value from another cycle: what this cycle did not bring is 0,
        // and the lines it did not bring are left out below.
        for (int line = 0; line < 3; ++line) {
            for (int j = 0; j < g.objects; ++j) {
                const int position = g.first + line + 3 * j;
                const LineObject &o = table.at(position);
                if (line >= brought || !((stage.brought >> position) & 1u))
                    storeNumber(s, o.slot, o.pair, 0);
            }
        }
        if (brought < asked) {
            s.values[g.countSlot] = brought;
            if (brought == 0)
                full = false;
        }
    }
    for (int i = 0; i < UPS_IDENT_COUNT; ++i)
        ups.ident[i] = s.ident[i];
    std::copy(std::begin(s.values), std::end(s.values), std::begin(ups.values));
    if (stage.alarmsCleared) {
        for (unsigned char &b : ups.status_bits)
            b = 0;
        ups.alarm_acc = 0;
    } else if (stage.alarmsRead && stage.alarmsPartial) {
        // Part of the table: the alarms found are on and those of rows found
        // gone off; what the rows not found hold is not known.
        const quint32 off = stage.alarmsGone & ~stage.alarmBits;
        ups.alarm_acc = qint32((quint32(ups.alarm_acc) & ~off) | stage.alarmBits);
        for (int b = 0; b < 24; ++b) {
            if ((stage.alarmBits >> b) & 1u)
                ups.setStatusBit(b, true);
            else if ((off >> b) & 1u)
                ups.setStatusBit(b, false);
        }
    } else if (stage.alarmsRead) {
        ups.alarm_acc = qint32(stage.alarmBits);
        for (int b = 0; b < 24; ++b)
            ups.setStatusBit(b, (stage.alarmBits >> b) & 1u);
    }
    ups.has_readings = full ? 1 : 0;
    return full;
}

void SnmpReplyParser::parseText(const QString &oid, _UPS &ups, const Vb &vb)
{
    _SNMP_BUF unused;
    parseTextInto(oid, ups, vb, unused);
}

template void SnmpReplyParser::parseMain<Pdu>(const SnmpPollRequest &, const Pdu &, SnmpCycleStage &,
                                              _SNMP_BUF &);
template void SnmpReplyParser::parseMain<PduView>(const SnmpPollRequest &, const PduView &, SnmpCycleStage &,
                                                  _SNMP_BUF &);
template bool SnmpReplyParser::parseFollowUp<Pdu>(SnmpPollRequest &, const Pdu &, _UPS &, SnmpCycleStage &);
template bool SnmpReplyParser::parseFollowUp<PduView>(SnmpPollRequest &, const PduView &, _UPS &,
                                                      SnmpCycleStage &);
