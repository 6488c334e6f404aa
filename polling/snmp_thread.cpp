#include "snmp_thread.h"

#include <QMutexLocker>
#include <QReadLocker>
#include <QWriteLocker>

#include "clock.h"
#include "ctarget.h"
#include "octetstr.h"
#include "pdu.h"
#include "snmp.h"
#include "trapqueue.h"
#include "udpaddress.h"
#include "utarget.h"
#include "v3mp.h"
#include "vb.h"

QQueue<_TRAP> trap_que;
QReadWriteLock trap_lock;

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
const char ALARM_TIME_1[] = "1.3.6.1.2.1.33.1.6.2.1.3.1.0";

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

QString bare(const QString &dotted)
{
    return dotted.endsWith(QLatin1String(".0")) ? dotted.left(dotted.size() - 2) : dotted;
}

// Identity text: bytes up to the first NUL, at most 64, UTF-8, without a
// sequence cut in half at the end.
QString identityText(const Vb &vb)
{
    OctetStr value;
    if (vb.get_value(value) != SNMP_CLASS_SUCCESS)
        return QString();
    QByteArray bytes = value.bytes();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    if (bytes.size() > 64) {
        int cut = 64;
        while (cut > 0 && (quint8(bytes.at(cut)) & 0xC0) == 0x80)
            --cut;
        bytes.truncate(cut);
    }
    return QString::fromUtf8(bytes);
}

// A GET of the given objects, each with a null value.
Pdu getPdu(const QStringList &oids)
{
    Pdu pdu;
    for (const QString &o : oids) {
        Vb vb { Oid(o) };
        vb.set_null();
        pdu += vb;
    }
    return pdu;
}

} // namespace

void callback(int reason, Snmp *session, Pdu &pdu, SnmpTarget &target, void *cbData)
{
    if (cbData)
        static_cast<snmp_thread *>(cbData)->async_callback(reason, session, pdu, target);
}

void set_callback(int, Snmp *, Pdu &, SnmpTarget &, void *cbData)
{
    if (cbData)
        static_cast<snmp_thread *>(cbData)->set_finished();
}

snmp_thread::snmp_thread(QObject *parent)
    : QThread(parent)
{
}

void snmp_thread::stop()
{
    stop_flag = 1;
}

void snmp_thread::fillOids()
{
    static const char *const ident[6] = {
        "1.3.6.1.2.1.33.1.1.1.0", "1.3.6.1.2.1.33.1.1.2.0", "1.3.6.1.2.1.33.1.1.3.0",
        "1.3.6.1.2.1.33.1.1.4.0", "1.3.6.1.2.1.33.1.1.5.0", "1.3.6.1.2.1.33.1.1.6.0",
    };
    for (int i = 0; i < 6; ++i)
        ident_oids[i] = QString::fromLatin1(ident[i]);

    static const char *const values[68] = {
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
    value_oids.clear();
    for (const char *v : values)
        value_oids.append(QString::fromLatin1(v));

    alarm_oids.clear();
    alarm_oids.append(QStringLiteral("1.3.6.1.2.1.33.1.6.3.20"));
    for (int n = 1; n <= 19; ++n)
        alarm_oids.append(QStringLiteral("1.3.6.1.2.1.33.1.6.3.%1").arg(n));
    for (int n = 21; n <= 24; ++n)
        alarm_oids.append(QStringLiteral("1.3.6.1.2.1.33.1.6.3.%1").arg(n));

    bare_to_dotted.clear();
    for (const char *o : RFC1628_Input)
        bare_to_dotted.insert(bare(QString::fromLatin1(o)), QString::fromLatin1(o));
    for (const char *o : RFC1628_Output)
        bare_to_dotted.insert(bare(QString::fromLatin1(o)), QString::fromLatin1(o));
    for (const char *o : RFC1628_Bypass)
        bare_to_dotted.insert(bare(QString::fromLatin1(o)), QString::fromLatin1(o));
    for (int k = 1; k <= MAX_ALARMS; ++k) {
        const QString d = QStringLiteral("1.3.6.1.2.1.33.1.6.2.1.2.%1.0").arg(k);
        bare_to_dotted.insert(bare(d), d);
    }
    bare_to_dotted.insert(bare(QString::fromLatin1(ALARM_TIME_1)), QString::fromLatin1(ALARM_TIME_1));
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
            msleep(1000);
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
        msleep(100);
    }
}

void snmp_thread::loadSettings()
{
    QWriteLocker locker(&global_lock);
    if (!Globa.snmp_param_changed)
        return;
    agent_port = quint16(Globa.snmp_port_poll & 0xFFFF);
    retries = Globa.retries;
    timeout = Globa.timeout * 100;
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
}

int snmp_thread::followUpSize(const _SNMP_BUF &buf)
{
    const int alarms = qBound(0, buf.n_alarms, MAX_ALARMS);
    return lines(buf.n_input) * 4 + lines(buf.n_output) * 4 + lines(buf.n_bypass) * 3
        + (alarms > 0 ? alarms + 1 : 0);
}

QStringList snmp_thread::followUpOids(const _SNMP_BUF &buf, bool bareForm)
{
    QStringList oids;
    for (int i = 0; i < lines(buf.n_input); ++i)
        for (int j = 0; j < 4; ++j)
            oids << QString::fromLatin1(RFC1628_Input[i + 3 * j]);
    for (int i = 0; i < lines(buf.n_output); ++i)
        for (int j = 0; j < 4; ++j)
            oids << QString::fromLatin1(RFC1628_Output[i + 3 * j]);
    for (int i = 0; i < lines(buf.n_bypass); ++i)
        for (int j = 0; j < 3; ++j)
            oids << QString::fromLatin1(RFC1628_Bypass[i + 3 * j]);
    const int alarms = qBound(0, buf.n_alarms, MAX_ALARMS);
    for (int k = 1; k <= alarms; ++k)
        oids << QStringLiteral("1.3.6.1.2.1.33.1.6.2.1.2.%1.0").arg(k);
    if (alarms > 0)
        oids << QString::fromLatin1(ALARM_TIME_1);
    if (bareForm)
        for (QString &o : oids)
            o = bare(o);
    return oids;
}

void snmp_thread::Get_Bulk(_SNMP_BUF buf)
{
    bool retried = false;
    if (buf.kind == 2) {
        QMutexLocker locker(&request_lock);
        retried = form_retry.remove(buf.ip);
    }
    sendRequest(buf, retried);
}

// Sends pdu with the configured version and security; answers go to cb.
int snmp_thread::send(SnmpOperation op, Pdu &pdu, const UdpAddress &address, SnmpCallback cb)
{
    if (version == 3) {
        const int level = security_level == 0 ? SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV
            : security_level == 1             ? SNMP_SECURITY_LEVEL_AUTH_NOPRIV
                                              : SNMP_SECURITY_LEVEL_AUTH_PRIV;
        pdu.set_security_level(level);
        pdu.set_context_name(OctetStr(context_name.toLocal8Bit()));
        pdu.set_context_engine_id(OctetStr(context_engine_id.toLocal8Bit()));
        UTarget target(address);
        target.set_version(version3);
        target.set_security_model(SNMP_SECURITY_MODEL_USM);
        target.set_security_name(OctetStr(security_name.toLocal8Bit()));
        target.set_retry(retries);
        target.set_timeout(unsigned(timeout < 0 ? 0 : timeout));
        return (snmp->*op)(pdu, target, cb, this);
    }
    const OctetStr c(community.toLocal8Bit());
    CTarget target(address, c, c);
    target.set_version(version == 2 ? version2c : version1);
    target.set_retry(retries);
    target.set_timeout(unsigned(timeout < 0 ? 0 : timeout));
    return (snmp->*op)(pdu, target, cb, this);
}

bool snmp_thread::sendRequest(const _SNMP_BUF &buf, bool formRetried)
{
    if (!snmp)
        return false;
    UdpAddress address(buf.ip);
    if (!address.valid() || buf.ip.contains(QLatin1Char('/')))
        return false;
    address.set_port(agent_port);

    bool bareForm = false;
    if (buf.kind == 2) {
        QReadLocker locker(&data_lock);
        const int index = deviceIndexOf(buf.ip);
        bareForm = index >= 0 && ups_list.at(index).snmp_bare_form != 0;
    }

    // The main group and the probe are the same for every device: their
    // request is built once and copied.
    Pdu pdu;
    if (buf.kind == 1) {
        static const Pdu mainGroup = getPdu([] {
            QStringList oids;
            for (const char *o : RFC1628_poll)
                oids << QString::fromLatin1(o);
            return oids;
        }());
        pdu = mainGroup;
    } else if (buf.kind == 2) {
        const QStringList oids = followUpOids(buf, bareForm);
        if (oids.isEmpty())
            return false;
        pdu = getPdu(oids);
    } else {
        static const Pdu probe = getPdu({ QString::fromLatin1(PROBE_OID) });
        pdu = probe;
    }

    Request request;
    request.ip = buf.ip;
    request.buf = buf;
    request.bareForm = bareForm;
    request.formRetried = formRetried;
    unsigned long id = 0;
    {
        QMutexLocker locker(&request_lock);
        id = next_request++;
        if (next_request == 0)
            next_request = 1;
        requests.insert(id, request);
    }
    pdu.set_request_id(id);

    const int status = send(&Snmp::get, pdu, address, callback);
    if (status != SNMP_CLASS_SUCCESS) {
        QMutexLocker locker(&request_lock);
        requests.remove(id);
        return false;
    }
    return true;
}

// True when a follow-up was answered without any of its table objects: the
// agent serves the other instance form.
bool snmp_thread::lacksTableObjects(const Pdu &pdu) const
{
    if (pdu.get_error_status() == SNMP_ERROR_NO_SUCH_NAME)
        return true;
    if (pdu.get_error_status() != SNMP_ERROR_SUCCESS || pdu.get_vb_count() == 0)
        return false;
    for (const Vb &vb : pdu.vbs())
        if (!vb.is_exception() && vb.get_syntax() != sNMP_SYNTAX_NULL)
            return false;
    return true;
}

void snmp_thread::async_callback(int reason, Snmp *, Pdu &pdu, SnmpTarget &target)
{
    if (reason == SNMP_CLASS_NOTIFICATION) {
        trap_callback(pdu, target);
        return;
    }

    Request request;
    {
        QMutexLocker locker(&request_lock);
        const auto it = requests.find(pdu.get_request_id());
        if (it == requests.end())
            return;
        request = it.value();
        requests.erase(it);
    }

    bool retryOtherForm = false;
    {
        QWriteLocker locker(&data_lock);
        const int index = deviceIndexOf(request.ip);
        if (index < 0)
            return; // the device was deleted meanwhile

        if (reason != SNMP_CLASS_ASYNC_RESPONSE) {
            UPS_clear(index);
            return;
        }
        if (request.buf.kind == 2 && lacksTableObjects(pdu)) {
            _UPS &ups = ups_list[index];
            if (ups.snmp_bare_form == (request.bareForm ? 1 : 0)) {
                ups.snmp_bare_form = request.bareForm ? 0 : 1;
                retryOtherForm = !request.formRetried;
            }
        } else {
            if (pdu.get_error_status() != 0 || pdu.get_vb_count() == 0)
                return;
            ups_list[index].comm_lost = 0;
            follow_up = _SNMP_BUF();
            for (const Vb &vb : pdu.vbs()) {
                QString oid = vb.get_printable_oid();
                if (request.bareForm)
                    oid = bare_to_dotted.value(oid, oid);
                snmp_poll_prasing(oid, index, vb);
            }
        }
    }
    if (retryOtherForm) {
        // Asked again at once in the other form, and only once.
        _SNMP_BUF again = request.buf;
        again.ip = request.ip;
        {
            QMutexLocker locker(&request_lock);
            form_retry.insert(request.ip);
        }
        QWriteLocker locker(&snmp_queue_lock);
        snmp_queue.enqueue(again);
        return;
    }
    if (follow_up.kind == 2) {
        follow_up.ip = request.ip;
        queueFollowUp(follow_up);
    }
}

void snmp_thread::queueFollowUp(const _SNMP_BUF &buf)
{
    if (followUpSize(buf) == 0)
        return;
    QWriteLocker locker(&snmp_queue_lock);
    snmp_queue.enqueue(buf);
}

void snmp_thread::snmp_poll_prasing(const QString &oid, int index, const Vb &vb)
{
    if (index < 0 || index >= ups_list.size())
        return;
    _UPS &ups = ups_list[index];

    static const int identSlot[6] = { 0, 1, 2, 4, 5, 3 };
    for (int i = 0; i < 6; ++i) {
        if (oid == ident_oids[i]) {
            ups.ident[identSlot[i]] = identityText(vb);
            return;
        }
    }

    qint32 number = 0;
    if (vb.get_value(number) != SNMP_CLASS_SUCCESS)
        number = 0;

    if (oid.contains(QLatin1String(ALARM_GROUP))) {
        if (oid == QLatin1String(ALARMS_PRESENT_OID)) {
            follow_up.n_alarms = qBound(0, number, int(MAX_ALARMS));
            if (number == 0)
                for (unsigned char &b : ups.status_bits)
                    b = 0;
            ups.alarm_acc = 0;
        } else if (oid.contains(QLatin1String(ALARM_DESCR))) {
            Oid value;
            if (vb.get_value(value) == SNMP_CLASS_SUCCESS) {
                const int b = alarm_oids.indexOf(value.get_printable());
                if (b >= 0)
                    ups.alarm_acc |= qint32(1u << b);
            }
        } else if (oid.contains(QLatin1String(ALARM_TIME))) {
            for (int b = 0; b < 24; ++b)
                ups.setStatusBit(b, (quint32(ups.alarm_acc) >> b) & 1u);
        }
        return;
    }

    const int k = oid.isEmpty() ? -1 : value_oids.indexOf(oid);
    if (k < 0)
        return;
    if (isPairSlot(k))
        setPairValue(ups.values, k, quint32(number));
    else if (k == SLOT_BUZZER)
        ups.values[k] = number == 2 ? 1 : 0;
    else
        ups.values[k] = number;
    if (k == SLOT_INPUT_NUM_LINES) {
        follow_up.kind = 2;
        follow_up.n_input = number;
    } else if (k == SLOT_OUTPUT_NUM_LINES) {
        follow_up.n_output = number;
    } else if (k == SLOT_BYPASS_NUM_LINES) {
        follow_up.n_bypass = number;
    }
}

int snmp_thread::requests_in_flight()
{
    QMutexLocker locker(&request_lock);
    return int(requests.size());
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
    set_count.storeRelease(0); // dropped with the engine
    QMutexLocker locker(&request_lock);
    requests.clear();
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
            sSet_Oid(command.ip, QLatin1String(TEST_ID_0), 0, Oid(TEST_QUICK));
            break;
        case 2:
            sSet_Oid(command.ip, QLatin1String(TEST_ID_0), 0, Oid(TEST_DEEP));
            break;
        case 4:
            sSet_Oid(command.ip, QLatin1String(TEST_ID_0), 0, Oid(TEST_ABORT));
            break;
        case 5:
            sSet_Oid(command.ip, QLatin1String(SHUTDOWN_AFTER_DELAY), -1, Oid());
            break;
        case 7:
            sSet_Oid(command.ip, QLatin1String(SHUTDOWN_AFTER_DELAY), int(value), Oid());
            break;
        case 8:
            sSet_Oid(command.ip, QLatin1String(STARTUP_AFTER_DELAY), int(value) * 60, Oid());
            break;
        default:
            break; // no object for this command
        }
    }
}

void snmp_thread::sSet_Oid(const QString &ip, const QString &oid, int value, const Oid &oidValue)
{
    if (!snmp)
        return;
    UdpAddress address(ip);
    if (!address.valid() || ip.contains(QLatin1Char('/')))
        return;
    address.set_port(agent_port);

    Vb vb { Oid(oid) };
    if (oidValue.valid())
        vb.set_value(oidValue);
    else
        vb.set_value(SnmpInt32(value));
    Pdu pdu;
    pdu += vb;

    // Sent without waiting: the answer goes to set_callback and never
    // touches the device record.
    set_count.fetchAndAddOrdered(1);
    const int status = send(&Snmp::set, pdu, address, set_callback);
    if (status != SNMP_CLASS_SUCCESS)
        set_finished();
}
