#include "sms_thread.h"

#include <algorithm>
#include <cstdio>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QReadLocker>
#include <QSerialPort>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <QWriteLocker>

#include "api.h"
#include "clock.h"
#include "inital.h"
#include "notifyjournal.h"
#include "oldspool.h"
#include "retrypauses.h"
#include "smspdu.h"
#include "spoolfile.h"
#include "sqlconnectionguard.h"

_SMS sms;

namespace {

std::atomic<double> pauseScale { 1.0 };

constexpr int COMMAND_TIMEOUT_MS = 2000;
constexpr int SEND_TIMEOUT_MS = 10000;
constexpr int POLL_MS = 100;
constexpr int SYSSTART_READS = 10;
constexpr int SEND_ATTEMPTS = 3;
constexpr qint64 kDropReportMs = 60000;
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
// One record per message and number: message (an ordinal the records of
// one message share; they follow each other), event time, address, device
// name, event, number (empty: every number in force when it is sent).
const QByteArray kSpoolKind = QByteArrayLiteral("quorvalent sms spool 2");
constexpr int kSpoolFields = 6;
// The spool of the build before (notify/oldspool.h): id, event time,
// address, device name, event, test number, started, numbers; its journal
// names "id" and "id/number".
const QByteArray kOldSpoolHeader = QByteArrayLiteral("quorvalent sms spool 1");
constexpr int kOldSpoolFields = 8;
// The journal of what is queued: one record per entry (event time, address,
// device name, event, test number, started, the numbers still to go).
const QByteArray kQueueKind = QByteArrayLiteral("quorvalent sms queue 1");
constexpr int kQueueFields = 7;

// The running sender's journal; read and set under sms.lock.
NotifyJournal *queueJournal = nullptr;

RetryPauses retryPauses { sms_thread::kFirstRetryMs, sms_thread::kLongestRetryMs };
// A test SMS was queued: a held queue is tried at once.
std::atomic_bool tryNow { false };

QList<QByteArray> fieldsOf(const _SMS_BUF &e)
{
    return { e.time.toUtf8(),
             e.ip.toUtf8(),
             e.name.toUtf8(),
             QByteArray::number(e.event),
             e.number.toUtf8(),
             e.started ? QByteArrayLiteral("1") : QByteArrayLiteral("0"),
             e.numbers.join(QLatin1Char(',')).toUtf8() };
}

bool digitsOnly(const QString &number)
{
    if (number.isEmpty())
        return false;
    for (const QChar c : number) {
        if (!c.isDigit() && c != QLatin1Char('+'))
            return false;
    }
    return true;
}

bool isCompleteAnswer(const QByteArray &answer)
{
    return answer.startsWith("\r\n") && answer.endsWith("OK\r\n");
}

QString localHostAddress()
{
    const QList<QHostAddress> addresses = QHostInfo::fromName(QHostInfo::localHostName()).addresses();
    return addresses.isEmpty() ? QString() : addresses.first().toString();
}

// Forgets what is known of the modem; the caller holds sms.lock for writing.
void clearIdentityLocked()
{
    sms.sms_manufacturer.clear();
    sms.sms_model.clear();
    sms.sms_revision.clear();
    sms.sms_operator.clear();
    sms.sms_centre.clear();
    sms.sms_signal = 0;
}

} // namespace

sms_thread::sms_thread(QObject *parent)
    : QThread(parent)
{
    m_clock.start();
    // Test seam, not for users: QUORVALENT_TEST_SMS_PAUSES="scale,firstMs,longestMs"
    // scales the dialogue's pauses and sets the retry pauses of the program.
    const QStringList seam = qEnvironmentVariable("QUORVALENT_TEST_SMS_PAUSES").split(QLatin1Char(','));
    if (seam.size() == 3) {
        setPauseScale(seam.at(0).toDouble());
        setRetryPauses(seam.at(1).toInt(), seam.at(2).toInt());
    }
}

sms_thread::~sms_thread() = default;

void sms_thread::stop()
{
    m_stop.raise();
}

void sms_thread::setPauseScale(double scale)
{
    pauseScale = std::clamp(scale, 0.0, 1.0);
}

void sms_thread::setRetryPauses(int firstMs, int longestMs)
{
    retryPauses.set(firstMs, longestMs);
}

void sms_thread::threadTimer()
{
    m_timedOut = true;
}

QString sms_thread::lineAnswer(const QByteArray &answer)
{
    if (!isCompleteAnswer(answer))
        return QString();
    const QList<QByteArray> parts = answer.split('\n');
    return parts.size() < 3 ? QString() : QString::fromLatin1(parts.at(1));
}

QString sms_thread::quotedAnswer(const QByteArray &answer)
{
    if (!isCompleteAnswer(answer))
        return QString();
    const QList<QByteArray> parts = answer.split('"');
    return parts.size() < 3 ? QString() : QString::fromLatin1(parts.at(1));
}

int sms_thread::signalAnswer(const QByteArray &answer)
{
    if (!isCompleteAnswer(answer))
        return 0;
    const QList<QByteArray> parts = answer.split(' ');
    if (parts.size() != 2)
        return 0;
    bool ok = false;
    const int rssi = parts.at(1).split(',').first().toInt(&ok, 10);
    if (!ok || rssi < 0 || rssi > 31)
        return 0;
    return rssi * 100 / 31;
}

bool sms_thread::pause(int ms)
{
    const qint64 scaled = qint64(ms * pauseScale.load());
    QElapsedTimer clock;
    clock.start();
    for (qint64 left = scaled; left > 0 && !m_stop; left = scaled - clock.elapsed())
        m_stop.sleepFor(left);
    return !m_stop;
}

void sms_thread::setState(int value)
{
    QWriteLocker locker(&sms.lock);
    sms.sms_state = value;
}

int sms_thread::state() const
{
    QReadLocker locker(&sms.lock);
    return sms.sms_state;
}

void sms_thread::dropQueueAndIdentity()
{
    QList<_SMS_BUF> dropped;
    QStringList numbers;
    QString testNumber;
    {
        QWriteLocker locker(&sms.lock);
        dropped = sms.sms_queue;
        numbers = sms.sms_phoneList;
        testNumber = sms.sms_testNumber;
        sms.sms_queue.clear();
        clearIdentityLocked();
    }
    // Every dropped message is logged as not sent, as a refused one is.
    for (const _SMS_BUF &entry : std::as_const(dropped)) {
        logNotSent(entry, numbers, testNumber);
        spoolTaken(entry.spoolSeqs);
        journalDone(entry);
    }
    if (!dropped.isEmpty())
        say(tr("%1 queued alarm SMS given up").arg(dropped.size()));
}

void sms_thread::clearIdentity()
{
    QWriteLocker locker(&sms.lock);
    clearIdentityLocked();
}

void sms_thread::logNotSent(const _SMS_BUF &entry, const QStringList &numbers, const QString &testNumber)
{
    if (entry.event == EVENT_TEST_SMS) {
        const QString number = entry.started && !entry.numbers.isEmpty()
            ? entry.numbers.first()
            : (entry.number.isEmpty() ? testNumber : entry.number);
        if (!entry.started || !entry.numbers.isEmpty())
            insert_SMS_log(number, localHostAddress(), EVENT_TEST_SMS, 0);
    } else if (entry.event >= 0 && entry.event < event_log.size()) {
        for (const QString &number : entry.started ? entry.numbers : numbers)
            insert_SMS_log(number, entry.ip, entry.event, 0);
    }
}

void sms_thread::appendLocked(const _SMS_BUF &entry)
{
    if (sms.sms_queue.size() >= kBound) {
        // The head may be on its way to the modem: the next one gives way.
        const int k = sms.sms_queue.size() > 1 ? 1 : 0;
        if (sms.sms_gaveWay.size() < kBound)
            sms.sms_gaveWay.append(sms.sms_queue.at(k));
        sms.sms_queue.removeAt(k);
        ++sms.sms_dropped;
    }
    sms.sms_queue.append(entry);
    if (entry.event == EVENT_TEST_SMS)
        tryNow = true;
    if (queueJournal && entry.journalSeq == 0)
        sms.sms_queue.last().journalSeq = queueJournal->append(fieldsOf(entry));
}

void sms_thread::logGaveWay(bool final)
{
    QList<_SMS_BUF> gone;
    QStringList numbers;
    qint64 dropped = 0;
    {
        QWriteLocker locker(&sms.lock);
        gone.swap(sms.sms_gaveWay);
        numbers = sms.sms_phoneList;
        dropped = sms.sms_dropped;
    }
    for (const _SMS_BUF &entry : std::as_const(gone)) {
        logNotSent(entry, numbers, QString());
        spoolTaken(entry.spoolSeqs);
        journalDone(entry);
    }
    if (dropped == m_droppedSaid)
        return;
    if (!final && m_dropReport.isValid() && m_dropReport.elapsed() < kDropReportMs)
        return;
    say(tr("Alarm SMS queue full: %1 alarm SMS dropped").arg(dropped - m_droppedSaid));
    m_droppedSaid = dropped;
    m_dropReport.start();
}

void sms_thread::say(const QString &text)
{
    std::fprintf(stderr, "sms: %s\n", qPrintable(text));
    std::fflush(stderr);
}

void sms_thread::setFailure(const QString &text)
{
    {
        QWriteLocker locker(&sms.lock);
        if (sms.sms_lastFailure == text)
            return;
        sms.sms_lastFailure = text;
    }
    // Said once per new failure, with or without the window.
    if (!text.isEmpty())
        say(text);
}

QString sms_thread::spoolFile()
{
    return path.app_dir.isEmpty() ? QString() : path.app_dir + QStringLiteral("/sms.spool");
}

QString sms_thread::queueFile()
{
    return path.app_dir.isEmpty() ? QString() : path.app_dir + QStringLiteral("/sms.queue");
}

NotifierStatus sms_thread::status() const
{
    NotifierStatus s;
    QReadLocker locker(&sms.lock);
    s.failure = sms.sms_lastFailure;
    s.waiting = int(sms.sms_queue.size());
    const qint64 at = m_retryAt;
    if (at > 0)
        s.nextTry = QDateTime::currentDateTime().addMSecs(std::max<qint64>(at - m_clock.elapsed(), 0));
    const SpoolFile::Skipped skipped = SpoolFile::skippedAtRead({ queueFile(), spoolFile() });
    s.skipped = skipped.lines;
    s.skippedText = skipped.text;
    return s;
}

qint64 sms_thread::journalSyncs() const
{
    QReadLocker locker(&sms.lock);
    return queueJournal ? queueJournal->syncs() : m_journalSyncsAtEnd.load();
}

void sms_thread::journalDone(const _SMS_BUF &entry)
{
    if (m_journal && entry.journalSeq > 0)
        m_journal->done(entry.journalSeq);
}

void sms_thread::journalUpdate(const _SMS_BUF &entry)
{
    if (m_journal && entry.journalSeq > 0)
        m_journal->update(entry.journalSeq, fieldsOf(entry));
}

void sms_thread::spoolTaken(const QList<qint64> &seqs)
{
    if (!m_spool)
        return;
    QList<qint64> marked;
    for (const qint64 seq : seqs) {
        if (seq > 0)
            marked << seq;
    }
    if (marked.isEmpty())
        return;
    m_spooledLeft -= int(marked.size());
    if (m_spooledLeft <= 0) {
        m_spooledLeft = 0;
        if (!m_spool->remove())
            say(m_spool->errorString());
        m_spool.reset();
    } else if (!m_spool->markTaken(marked)) {
        // At worst those SMS go again after a crash.
        say(tr("cannot mark a spooled SMS as done in %1").arg(m_spool->takenFileName()));
    }
}

namespace {

// The records of the build before's spool not marked done, one per message
// and number still to go.
QList<QList<QByteArray>> convertOldSpool(const QList<QStringList> &old, const QSet<QString> &done)
{
    QList<QList<QByteArray>> records;
    int message = 0;
    for (const QStringList &r : old) {
        if (r.size() != kOldSpoolFields)
            continue;
        const QByteArray k = QByteArray::number(++message);
        const QList<QByteArray> common { k, r.at(1).toUtf8(), r.at(2).toUtf8(), r.at(3).toUtf8(), r.at(4).toUtf8() };
        if (r.at(6) == QLatin1String("1")) {
            for (const QString &n : r.at(7).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                if (!done.contains(r.at(0) + QLatin1Char('/') + n))
                    records.append(common + QList<QByteArray> { n.toUtf8() });
            }
        } else {
            // An alarm to every number in force, or a test SMS to its number.
            records.append(common + QList<QByteArray> { r.at(5).toUtf8() });
        }
    }
    return records;
}

} // namespace

// A kept entry as it is read back: false for one that cannot be sent as it
// stands.
static bool entryOf(const QList<QByteArray> &f, _SMS_BUF *e)
{
    if (f.size() != kQueueFields)
        return false;
    bool ok = false;
    e->time = QString::fromUtf8(f.at(0));
    e->ip = QString::fromUtf8(f.at(1));
    e->name = QString::fromUtf8(f.at(2));
    e->event = f.at(3).toInt(&ok);
    e->number = QString::fromUtf8(f.at(4));
    e->started = f.at(5) == "1";
    e->numbers = QString::fromUtf8(f.at(6)).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const bool test = e->event == EVENT_TEST_SMS;
    if (!ok || e->event < 0 || e->event >= event_log.size())
        return false;
    if (test ? !e->ip.isEmpty()
             : (canonicalIp(e->ip) != e->ip || e->ip.isEmpty()
                || !QDateTime::fromString(e->time, kTimeFormat).isValid()))
        return false;
    if (!e->number.isEmpty() && !digitsOnly(e->number))
        return false;
    for (const QString &n : std::as_const(e->numbers)) {
        if (!digitsOnly(n))
            return false;
    }
    return !e->started || !e->numbers.isEmpty();
}

int sms_thread::loadSpool()
{
    const QString file = spoolFile();
    if (file.isEmpty())
        return 0;
    auto journal = std::make_unique<NotifyJournal>(queueFile(), kQueueKind);
    if (!journal->open())
        journal.reset();
    auto spool = std::make_unique<SpoolFile>(file, kSpoolKind);
    QList<_SMS_BUF> loaded;
    int seqs = 0;
    if (!OldSpool::readForReplay(*spool, kOldSpoolHeader, convertOldSpool, &m_spoolUnread)) {
        if (m_spoolUnread)
            say(tr("%1 cannot be read now (%2); its alarm SMS wait for a later start")
                    .arg(file, spool->errorString()));
        spool.reset();
    } else if (journal && journal->imported(spool->id())) {
        // Taken over by the journal before a crash.
        spool->remove();
        spool.reset();
    } else {
        seqs = readSpool(*spool, &loaded);
    }
    if (journal) {
        if (spool && !loaded.isEmpty()) {
            for (_SMS_BUF &e : loaded)
                e.journalSeq = journal->append(fieldsOf(e));
            journal->noteImported(spool->id());
            if (journal->flush()) {
                for (_SMS_BUF &e : loaded)
                    e.spoolSeqs.clear();
                spool->remove();
                spool.reset();
            }
        }
        int unreadable = 0;
        for (const NotifyJournal::Record &r : journal->pending()) {
            _SMS_BUF e;
            if (!entryOf(r.fields, &e)) {
                ++unreadable;
                journal->done(r.seq);
                continue;
            }
            e.journalSeq = r.seq;
            loaded.append(e);
        }
        if (unreadable > 0)
            say(tr("%1 unreadable alarm SMS of %2 skipped").arg(unreadable).arg(journal->fileName()));
    }
    if (spool && seqs == 0) {
        spool->remove();
        spool.reset();
    }
    if (spool) {
        m_spool = std::move(spool);
        m_spooledLeft = seqs;
    }
    {
        QWriteLocker locker(&sms.lock);
        m_journal = std::move(journal);
        queueJournal = m_journal.get();
        const QList<_SMS_BUF> later = sms.sms_queue;
        sms.sms_queue = loaded;
        for (const _SMS_BUF &e : later)
            appendLocked(e);
    }
    if (!loaded.isEmpty())
        say(tr("%1 alarm SMS kept by the last stop go out first").arg(loaded.size()));
    return int(loaded.size());
}

int sms_thread::readSpool(const SpoolFile &spool, QList<_SMS_BUF> *out)
{
    const QString file = spool.fileName();
    const QList<SpoolFile::Record> &records = spool.records();
    QList<_SMS_BUF> &loaded = *out;
    int skipped = 0;
    int seqs = 0;
    for (qsizetype k = 0; k < records.size();) {
        // One message: the records under its number, which follow each other.
        const QList<QByteArray> &head = records.at(k).fields;
        qsizetype end = k + 1;
        while (end < records.size() && records.at(end).fields.size() == kSpoolFields && head.size() == kSpoolFields
               && records.at(end).fields.mid(0, 5) == head.mid(0, 5))
            ++end;
        _SMS_BUF e;
        bool ok = head.size() == kSpoolFields;
        if (ok) {
            e.time = QString::fromUtf8(head.at(1));
            e.ip = QString::fromUtf8(head.at(2));
            e.name = QString::fromUtf8(head.at(3));
            e.event = head.at(4).toInt(&ok);
        }
        const bool test = e.event == EVENT_TEST_SMS;
        // Only canonical addresses: the log rows name the unit by them.
        ok = ok && e.event >= 0 && e.event < event_log.size()
            && (test ? e.ip.isEmpty()
                     : canonicalIp(e.ip) == e.ip && !e.ip.isEmpty()
                         && QDateTime::fromString(e.time, kTimeFormat).isValid());
        if (!ok) {
            skipped += int(end - k);
        } else if (end - k == 1 && head.at(5).isEmpty()) {
            // To the numbers in force when it is sent.
            e.spoolSeqs = { records.at(k).seq };
        } else {
            e.started = true;
            for (qsizetype r = k; r < end; ++r) {
                const QString number = QString::fromUtf8(records.at(r).fields.at(5));
                if (!digitsOnly(number) || (test && !e.numbers.isEmpty())) {
                    ++skipped;
                    continue;
                }
                e.numbers << number;
                e.spoolSeqs << records.at(r).seq;
            }
            if (test && !e.numbers.isEmpty())
                e.number = e.numbers.first();
            ok = !e.numbers.isEmpty();
        }
        if (ok) {
            seqs += int(e.spoolSeqs.size());
            loaded.append(e);
        }
        k = end;
    }
    if (skipped > 0)
        say(tr("%1 unreadable alarm SMS of %2 skipped").arg(skipped).arg(file));
    return seqs;
}

void sms_thread::writeSpool()
{
    const QString file = spoolFile();
    QList<_SMS_BUF> left;
    QStringList numbers;
    QString testNumber;
    {
        QReadLocker locker(&sms.lock);
        left = sms.sms_queue;
        numbers = sms.sms_phoneList;
        testNumber = sms.sms_testNumber;
    }
    if (file.isEmpty()) {
        if (!left.isEmpty())
            say(tr("%1 alarm SMS not sent at the stop").arg(left.size()));
        return;
    }
    // No entry joins the journal from here on.
    {
        QWriteLocker locker(&sms.lock);
        queueJournal = nullptr;
    }
    if (m_journal)
        m_journalSyncsAtEnd = m_journal->syncs();
    if (left.isEmpty()) {
        // Whatever the last stop kept went out (or waits unread).
        if (m_spool)
            m_spool->remove();
        m_spool.reset();
        if (m_journal)
            m_journal->close();
        return;
    }
    // The journal holds every entry: synced, it is the stop's spool.
    if (m_journal && m_journal->isOpen() && m_journal->flush()) {
        m_journal->close();
        m_journalSyncsAtEnd = m_journal->syncs();
        say(tr("%1 alarm SMS kept in %2 for the next start").arg(left.size()).arg(m_journal->fileName()));
        return;
    }
    const auto giveUp = [&] {
        for (const _SMS_BUF &e : std::as_const(left))
            logNotSent(e, numbers, testNumber);
    };
    if (m_spoolUnread) {
        // Replacing it would lose what it holds.
        say(tr("%1 alarm SMS not written at the stop: %2 could not be read at start and is left as it was")
                .arg(left.size())
                .arg(file));
        giveUp();
        return;
    }
    QList<QList<QByteArray>> records;
    int message = 0;
    for (const _SMS_BUF &e : std::as_const(left)) {
        const QList<QByteArray> common { QByteArray::number(++message), e.time.toUtf8(), e.ip.toUtf8(),
                                         e.name.toUtf8(), QByteArray::number(e.event) };
        QStringList to;
        if (e.started)
            to = e.numbers;
        else if (e.event == EVENT_TEST_SMS)
            to = { e.number };
        else
            to = numbers.isEmpty() ? QStringList { QString() } : numbers;
        for (const QString &n : std::as_const(to))
            records.append(common + QList<QByteArray> { n.toUtf8() });
    }
    // The new spool replaces the last stop's and its marks.
    m_spool.reset();
    m_spooledLeft = 0;
    if (!SpoolFile(file, kSpoolKind).write(records)) {
        say(tr("%1 alarm SMS not written at the stop (%2 not writable)").arg(left.size()).arg(file));
        giveUp();
        if (m_journal)
            m_journal->close();
        return;
    }
    // The spool holds them all now.
    if (m_journal)
        m_journal->remove();
    say(tr("%1 alarm SMS kept in %2 for the next start").arg(left.size()).arg(file));
}

int sms_thread::OpenCom(const QString &name, int type)
{
    CloseCom();
    m_writeFailed = false;
    m_port = std::make_unique<QSerialPort>(name);
    if (!m_port->open(QIODevice::ReadWrite))
        return 0;
    m_port->setBaudRate(type == 0 ? QSerialPort::Baud9600 : QSerialPort::Baud115200);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    m_port->clear();
    return 1;
}

void sms_thread::CloseCom()
{
    if (m_port && m_port->isOpen())
        m_port->close();
    m_port.reset();
}

int sms_thread::sWriteData(const QByteArray &data)
{
    if (!m_port || !m_port->isOpen()) {
        m_writeFailed = true;
        return 0;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            if (!m_stop.sleepFor(POLL_MS))
                break;
        }
        if (m_port->write(data) == data.size() && m_port->waitForBytesWritten(COMMAND_TIMEOUT_MS))
            return 1;
        if (m_port->bytesToWrite() == 0 || !m_port->isOpen())
            continue;
        m_port->clear(QSerialPort::Output);
    }
    m_writeFailed = true;
    return 0;
}

QByteArray sms_thread::sReadData(int ms, bool despiteStop)
{
    // The time-out is measured here: a busy GUI thread must not stretch it.
    m_timedOut = false;
    QByteArray answer;
    if (!m_port || !m_port->isOpen())
        return answer;
    QElapsedTimer clock;
    clock.start();
    bool arrived = false;
    while ((despiteStop || !m_stop) && !m_timedOut) {
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            break;
        const int slice = int(std::min<qint64>(left, POLL_MS));
        const qint64 sliceStart = clock.elapsed();
        const bool ready = m_port->bytesAvailable() > 0 || m_port->waitForReadyRead(slice);
        const QByteArray chunk = ready ? m_port->readAll() : QByteArray();
        if (!chunk.isEmpty()) {
            answer += chunk;
            arrived = true;
            continue;
        }
        if (arrived)
            break; // a pause after the answer ends it
        if (m_port->error() == QSerialPort::ResourceError) {
            m_writeFailed = true; // the device is gone: open it again next pass
            break;
        }
        // An error can end the wait early; keep the pace of the polling.
        const qint64 rest = slice - (clock.elapsed() - sliceStart);
        if (rest > 0)
            msleep(ulong(rest));
    }
    return answer;
}

bool sms_thread::gprs_modem_init()
{
    static const char *const commands[] = { "ATE0\r", "AT+CMGF=0\r", "AT+CPMS=SM\r", "AT+CNMI=0,1,0,0,1\r" };
    bool allOk = true;
    for (int i = 0; i < 4; ++i) {
        sWriteData(commands[i]);
        if (!sReadData(COMMAND_TIMEOUT_MS).contains("OK"))
            allOk = false;
        if (i < 3 && !pause(2000))
            return false;
    }
    return allOk;
}

void sms_thread::sSMS_Identify()
{
    static const char *const queries[]
        = { "AT+GMI\r", "AT+GMM\r", "AT+GMR\r", "AT+COPS?\r", "AT+CSCA?\r", "AT+CSQ\r" };
    QByteArray answers[6];
    for (int i = 0; i < 6; ++i) {
        sWriteData(queries[i]);
        answers[i] = sReadData(COMMAND_TIMEOUT_MS);
        if (i < 5 && !pause(1000))
            return;
    }
    const QString manufacturer = lineAnswer(answers[0]);
    const QString model = lineAnswer(answers[1]);
    const QString revision = lineAnswer(answers[2]);
    const QString op = quotedAnswer(answers[3]);
    const QString centre = quotedAnswer(answers[4]);
    const int signal = signalAnswer(answers[5]);
    QWriteLocker locker(&sms.lock);
    sms.sms_manufacturer = manufacturer;
    sms.sms_model = model;
    sms.sms_revision = revision;
    sms.sms_operator = op;
    sms.sms_centre = centre;
    sms.sms_signal = signal;
}

bool sms_thread::sms_package(const QString &phone, const QString &text)
{
    // Only digits go into the PDU: anything else could end the PDU early
    // and reach the modem as commands.
    const QString digits = SmsPdu::pduNumber(phone);
    m_failPermanent = false;
    if (digits.isEmpty()) {
        m_failReason = tr("not a phone number");
        m_failPermanent = true;
        return false;
    }
    // Text outside the GSM alphabets goes out in UCS2.
    const bool ucs2 = language || !SmsPdu::fitsGsmAlphabet(text);
    const QByteArray pdu
        = (SmsPdu::convertPhone(digits, ucs2) + SmsPdu::convertMesg(text, ucs2)).toLatin1() + char(26);
    const QByteArray command
        = QStringLiteral("AT+CMGS=%1\r").arg((pdu.size() - 2) / 2, 3, 10, QLatin1Char('0')).toLatin1();

    m_unconfirmed = false;
    // A stop before the whole message reached the modem: the modem is told
    // to drop what it has of it (ESC ends its message entry), so nothing of
    // it goes out and nothing waits in the modem for the next start's
    // commands.
    const auto cancelEntry = [this] {
        if (m_port && m_port->isOpen()) {
            m_port->write("\x1b");
            m_port->waitForBytesWritten(100);
        }
        return false;
    };
    for (int attempt = 0; attempt < SEND_ATTEMPTS; ++attempt) {
        if (sWriteData(command)) {
            const QByteArray prompt = sReadData(SEND_TIMEOUT_MS);
            if (m_stop) {
                return cancelEntry();
            } else if (!prompt.contains(">")) {
                m_failReason = prompt.trimmed().isEmpty()
                    ? tr("no prompt from the modem")
                    : tr("the modem answered %1").arg(QString::fromLatin1(prompt.trimmed()));
            } else if (!sWriteData(pdu)) {
                m_failReason = tr("the message could not be written to the modem");
            } else {
                QByteArray answer = sReadData(SEND_TIMEOUT_MS);
                // The modem has the message: a stop waits a moment for its
                // answer, so that a message it sent is not sent again.
                if (m_stop && !answer.contains("OK") && !answer.contains("ERROR"))
                    answer += sReadData(kStopGraceMs, true);
                if (answer.contains("OK"))
                    return true;
                if (m_stop) {
                    // Unknown whether it went out unless the modem refused it.
                    m_unconfirmed = !answer.contains("ERROR");
                    return false;
                }
                m_failReason = answer.trimmed().isEmpty()
                    ? tr("no answer from the modem to the message")
                    : tr("the modem refused the message: %1").arg(QString::fromLatin1(answer.trimmed()));
            }
        } else {
            m_failReason = tr("the serial port cannot be written");
            setState(1);
        }
        // Recovery: restart the modem and set it up again.
        if (m_stop)
            return false;
        sWriteData("AT+CFUN=1,1\r");
        for (int i = 0; i < SYSSTART_READS && !m_stop; ++i) {
            if (sReadData(COMMAND_TIMEOUT_MS).contains("^SYSSTART"))
                break;
        }
        if (!pause(1000))
            return false;
        setState(gprs_modem_init() ? 3 : 2);
    }
    return false;
}

bool sms_thread::insert_SMS_log(const QString &phone, const QString &ip, int event, int flag)
{
    if (event < 0 || event >= EVENT_COUNT)
        return false;
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QString file = QStringLiteral("%1/sms_log.db").arg(path.data_dir);
    SqlConnectionGuard guard(QStringLiteral("sms_log"), file);
    if (guard.open()) {
        QSqlQuery create(guard.database());
        create.exec(QStringLiteral("create table if not exists sms(time varchar,ip varchar,user varchar,"
                                   "event INTEGER,flag INTEGER)"));
        QSqlQuery insert(guard.database());
        insert.prepare(QStringLiteral("insert into sms(time,ip,user,event,flag) values(?,?,?,?,?)"));
        insert.addBindValue(time);
        insert.addBindValue(ip);
        insert.addBindValue(phone);
        insert.addBindValue(event);
        insert.addBindValue(flag);
        insert.exec();
    }
    return true;
}

// Sends every queued entry. The entry being sent stays at the head with the
// numbers it has still to go to, so a stop or a held queue keeps exactly
// what did not go out.
sms_thread::Outcome sms_thread::sendQueue()
{
    for (;;) {
        logGaveWay(false);
        giveUpExpired();
        _SMS_BUF entry;
        {
            QWriteLocker locker(&sms.lock);
            if (sms.sms_queue.isEmpty())
                return Outcome::Sent;
            _SMS_BUF &head = sms.sms_queue.first();
            if (!head.started) {
                head.started = true;
                if (head.event == EVENT_TEST_SMS)
                    head.numbers = { head.number.isEmpty() ? sms.sms_testNumber : head.number };
                else if (head.event >= 0 && head.event < event_log.size())
                    head.numbers = sms.sms_phoneList;
                // One spool record for the whole entry: taken with its last number.
                if (head.spoolSeqs.size() == 1 && !head.numbers.isEmpty()) {
                    const qint64 seq = head.spoolSeqs.first();
                    head.spoolSeqs = QList<qint64>(head.numbers.size(), 0);
                    head.spoolSeqs.last() = seq;
                }
                journalUpdate(head);
            }
            entry = head;
        }
        const bool test = entry.event == EVENT_TEST_SMS;
        QString text;
        if (test)
            text = EVENT_TEST_SMS < event_log.size() ? event_log.at(EVENT_TEST_SMS) : QString();
        else if (entry.event >= 0 && entry.event < event_log.size())
            text = QStringLiteral("%1,%2,%3").arg(entry.ip, entry.name, event_log.at(entry.event));
        const QString ip = test ? localHostAddress() : entry.ip;
        for (const QString &number : std::as_const(entry.numbers)) {
            if (!test && !pause(1000))
                return Outcome::Stopped;
            const bool sent = sms_package(number, text);
            // A send the stop cut short waits for the next start.
            if (!sent && m_stop) {
                if (m_unconfirmed)
                    say(tr("SMS to %1: the stop came before the modem said whether it sent it; it goes again at "
                           "the next start")
                            .arg(number));
                return Outcome::Stopped;
            }
            // Not taken by the modem: it waits, with what follows it, for the next try.
            if (!sent && !m_failPermanent) {
                hold(tr("SMS to %1 not sent yet: %2").arg(number, m_failReason));
                return Outcome::Held;
            }
            insert_SMS_log(number, ip, entry.event, sent ? 1 : 0);
            if (sent) {
                setFailure(QString());
                m_holding = false;
                m_failures = 0;
            } else {
                setFailure(tr("SMS to %1 not sent: %2").arg(number, m_failReason));
            }
            qint64 seq = 0;
            {
                QWriteLocker locker(&sms.lock);
                if (!sms.sms_queue.isEmpty()) {
                    _SMS_BUF &head = sms.sms_queue.first();
                    const qsizetype k = head.numbers.indexOf(number);
                    if (k >= 0) {
                        head.numbers.removeAt(k);
                        if (head.spoolSeqs.size() == head.numbers.size() + 1)
                            seq = head.spoolSeqs.takeAt(k);
                        if (!head.numbers.isEmpty())
                            journalUpdate(head);
                    }
                }
            }
            spoolTaken({ seq });
            if (m_stop)
                break;
        }
        QList<qint64> rest;
        {
            QWriteLocker locker(&sms.lock);
            if (!sms.sms_queue.isEmpty() && sms.sms_queue.first().numbers.isEmpty()) {
                rest = sms.sms_queue.first().spoolSeqs;
                journalDone(sms.sms_queue.first());
                sms.sms_queue.removeFirst();
            }
        }
        spoolTaken(rest);
        if (m_stop)
            return Outcome::Stopped;
    }
}

void sms_thread::hold(const QString &why)
{
    CloseCom();
    clearIdentity();
    ++m_failures;
    const qint64 pauseMs = retryPauses.after(m_failures);
    m_retryAt = m_clock.elapsed() + pauseMs + 1;
    m_holding = true;
    setFailure(tr("%1; next try in %2 s").arg(why).arg((pauseMs + 999) / 1000));
}

void sms_thread::giveUpExpired()
{
    const QDateTime now = Clock::now();
    QList<_SMS_BUF> old;
    QStringList numbers;
    {
        QWriteLocker locker(&sms.lock);
        // Alarms wait in the order of their events: the first one young
        // enough ends the search.
        for (qsizetype k = 0; k < sms.sms_queue.size();) {
            const _SMS_BUF &e = sms.sms_queue.at(k);
            if (e.event == EVENT_TEST_SMS) {
                ++k;
                continue;
            }
            const QDateTime made = QDateTime::fromString(e.time, kTimeFormat);
            if (!made.isValid() || made.secsTo(now) <= kMaxAgeSecs)
                break;
            old.append(e);
            sms.sms_queue.removeAt(k);
        }
        if (!old.isEmpty())
            numbers = sms.sms_phoneList;
    }
    if (old.isEmpty())
        return;
    for (const _SMS_BUF &e : std::as_const(old)) {
        logNotSent(e, numbers, QString());
        spoolTaken(e.spoolSeqs);
        journalDone(e);
    }
    const QString text = old.size() == 1 ? tr("Alarm SMS of %1 given up: not sent within %2 h of its event")
                                               .arg(old.first().ip)
                                               .arg(kMaxAgeSecs / 3600)
                                         : tr("%1 alarm SMS given up: not sent within %2 h of their event")
                                               .arg(old.size())
                                               .arg(kMaxAgeSecs / 3600);
    // Said once: the failure line says it while the queue is held.
    if (m_holding)
        setFailure(text);
    else
        say(text);
}

void sms_thread::run()
{
    loadSpool();
    while (!m_stop) {
        bool flag = false;
        QString comName;
        int type = 0;
        int current = 0;
        {
            QReadLocker locker(&sms.lock);
            flag = sms.sms_flag;
            comName = sms.sms_comName;
            type = sms.sms_type;
            current = sms.sms_state;
        }

        if (!flag) {
            if (m_port) {
                CloseCom();
                setState(0);
            }
            // What waits is given up, each SMS logged as not sent.
            bool waiting = false;
            {
                QReadLocker locker(&sms.lock);
                waiting = !sms.sms_queue.isEmpty() || !sms.sms_manufacturer.isEmpty();
            }
            if (waiting)
                dropQueueAndIdentity();
            setFailure(QString());
            m_retryAt = 0;
            m_failures = 0;
            m_holding = false;
            tryNow = false;
            pause(1000);
            continue;
        }

        // A held queue waits for its next try; other settings or a test
        // SMS end the wait.
        if (m_retryAt > 0) {
            if (comName != m_portName || type != m_portType || tryNow.exchange(false))
                m_retryAt = 0;
            const qint64 left = m_retryAt - m_clock.elapsed();
            if (left > 0) {
                giveUpExpired();
                logGaveWay(false);
                m_stop.sleepFor(std::min<qint64>(left, 1000));
                continue;
            }
            m_retryAt = 0;
        }
        tryNow = false;

        // A port that is not open or has failed is opened again.
        const bool keep = comName == m_portName && type == m_portType && current > 1 && m_port
            && m_port->isOpen() && !m_writeFailed;
        if (!keep) {
            current = OpenCom(comName, type) ? 2 : 1;
            setState(current);
            m_portName = comName;
            m_portType = type;
        }

        bool failed = current == 1;
        if (!failed) {
            if (gprs_modem_init()) {
                setState(3);
            } else if (m_stop) {
                break;
            } else if (state() != 3) {
                failed = true;
            }
        }
        if (failed) {
            const QString why = current == 1 ? tr("the serial port %1 cannot be opened: %2")
                                                   .arg(comName, m_port ? m_port->errorString() : QString())
                                             : tr("the modem does not answer its set-up");
            hold(tr("SMS not sent yet: %1").arg(why));
            continue;
        }
        if (!pause(1000))
            break;
        sSMS_Identify();
        if (!pause(1000))
            break;
        const Outcome outcome = sendQueue();
        if (outcome == Outcome::Stopped)
            break;
        if (outcome == Outcome::Sent && m_holding) {
            // The modem took what waited.
            setFailure(QString());
            m_holding = false;
            m_failures = 0;
        }
        pause(1000);
    }
    CloseCom();
    logGaveWay(true);
    writeSpool();
}
