/*
 * Tests the Smtp client in two layers: the formatting helpers (time zone text, Date header,
 * base64, message body) are checked directly, then whole dialogues run against local servers.
 * MailPeer-backed tests cover real delivery, refused steps, relays without AUTH and STARTTLS
 * certificate trust. ScriptPeer runs a Python script from a JSON list of send, pause, recv, data,
 * flood and close steps, then reads back a JSON-lines log of what the client sent on each
 * connection. Every send goes through the send helper, which counts the ErrorCloseAll and
 * SuccessQuit signals and reads the last outcome. cleanup restores the shared globals that some
 * tests change: the default SSL configuration, the dialogue limit and path.app_dir.
 */
#include <chrono>
#include <cstdio>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimeZone>
#include <QWriteLocker>
#include <QtTest>

#include "api.h"
#include "inital.h"
#include "mailpeer.h"
#include "peerprocess.h"
#include "peerscript.h"
#include "smtp.h"
#include "stopsignal.h"

namespace {

// Interpreter that runs the scripted peer; if it is missing, ScriptPeer::start fails and each test
// that uses it fails at its QVERIFY.
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kFrom = QStringLiteral("station@example.org");
const QString kTo = QStringLiteral("ops@example.org");
const QString kUser = QStringLiteral("station");
const QString kPass = QStringLiteral("s3cret-pass");

// Exact first command the scripted tests expect in the peer's log: lower-case "ehlo", one space,
// then the local host name. Every expected command list starts with it.
QString ehloLine()
{
    return QStringLiteral("ehlo ") + QHostInfo::localHostName();
}

// Converts to Latin-1 and then to base64, the same steps the AUTH LOGIN lines are expected to use.
// For example, "station" gives "c3RhdGlvbg==", as in the base64 test table. A character outside
// Latin-1 becomes '?' before encoding.
QString b64(const QString &s)
{
    return QString::fromLatin1(s.toLatin1().toBase64());
}

// Result of one Send: how many times each signal fired, plus the client's own verdict and the
// outcome text read after the call.
struct Outcome
{
    int errors = 0;
    int quits = 0;
    bool accepted = false;
    QString text;
};

// The spies are attached before Send and read as soon as it returns. The tests therefore rely on
// Send finishing the whole dialogue, including any signal, before it returns.
Outcome send(Smtp &client, const QString &from, const QString &to, const QString &subject,
             const QString &body)
{
    QSignalSpy errors(&client, &Smtp::ErrorCloseAll);
    QSignalSpy quits(&client, &Smtp::SuccessQuit);
    client.Send(from, to, subject, body);
    // QSignalSpy::count returns a size type, so it is narrowed to int to fit the Outcome fields.
    return { int(errors.count()), int(quits.count()), client.lastSendAccepted(), client.lastSendOutcome() };
}

// What the code under test writes on stderr meanwhile.
class StderrCapture
{
public:
    // Redirects file descriptor 2 into a temporary file. stderr is flushed first so that output
    // buffered before the capture does not end up in the file. The original descriptor is kept
    // with dup so that restore can put it back.
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }

    // Restores stderr before reading, which flushes everything written so far into the file.
    // Output after this call goes to the real stderr again. Empty lines are dropped.
    QStringList lines()
    {
        restore();
        QFile f(m_file.fileName());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    // m_saved is set to -1 after the first restore, so a call from lines() followed by the
    // destructor restores only once.
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }

    // The temporary file stays open for the object's lifetime, so the duplicated handle remains
    // valid until restore.
    QTemporaryFile m_file;
    // Saved copy of the original stderr descriptor; -1 once it has been restored.
    int m_saved = -1;
};

// --- scripted peer -------------------------------------------------------

QJsonObject say(const QString &text)
{
    // Script step: the peer writes this text as it stands, so a reply may be cut anywhere, even
    // inside a line or a reply code.
    return QJsonObject { { QStringLiteral("send"), text } };
}
// Script step: the peer waits the given number of seconds before the next step.
QJsonObject pause(double seconds)
{
    return QJsonObject { { QStringLiteral("pause"), seconds } };
}
// Script step: the peer takes one command from the client. Its log keeps the line as a "recv"
// record for ScriptPeer::commands.
QJsonObject hear()
{
    return QJsonObject { { QStringLiteral("recv"), 1 } };
}
// Script step: the peer takes the message after DATA. Its lines are logged as "data" records for
// ScriptPeer::data.
QJsonObject hearData()
{
    return QJsonObject { { QStringLiteral("data"), 1 } };
}
// Script step that endlessReplyEndsTheDialogue places after an unfinished "250-" so the server
// keeps sending for the given seconds without ending the line.
QJsonObject flood(double seconds)
{
    return QJsonObject { { QStringLiteral("flood"), seconds } };
}

// Concatenates two scripts. The left array is taken by value, so neither of the caller's arrays is
// changed.
QJsonArray operator+(QJsonArray a, const QJsonArray &b)
{
    for (const QJsonValue &v : b)
        a.append(v);
    return a;
}

// A well-behaved server from the EHLO reply on.
QJsonArray afterGreeting()
{
    // Each hear() takes one client command and the following say() answers it: EHLO, AUTH LOGIN,
    // user name, password, MAIL, RCPT, DATA and the message. The final hear() takes QUIT, and no
    // reply follows it.
    return QJsonArray { hear(),     say("250-mail.test\r\n250 AUTH LOGIN\r\n"),
                        hear(),     say("334 VXNlcm5hbWU6\r\n"),
                        hear(),     say("334 UGFzc3dvcmQ6\r\n"),
                        hear(),     say("235 2.7.0 Authentication successful\r\n"),
                        hear(),     say("250 2.1.0 Ok\r\n"),
                        hear(),     say("250 2.1.5 Ok\r\n"),
                        hear(),     say("354 End data with <CR><LF>.<CR><LF>\r\n"),
                        hearData(), say("250 2.0.0 Ok: queued\r\n"),
                        hear() };
}

// Complete authenticated dialogue: the 220 greeting followed by afterGreeting.
QJsonArray fullDialogue()
{
    return QJsonArray { say("220 mail.test ESMTP\r\n") } + afterGreeting();
}

// A relay without AUTH, from the greeting on.
QJsonArray relayDialogue()
{
    // The EHLO reply lists no AUTH, so the only commands heard are EHLO, MAIL, RCPT, DATA, the
    // message and QUIT.
    return QJsonArray { say("220 relay.test ESMTP\r\n"),
                        hear(),
                        say("250-relay.test\r\n250 8BITMIME\r\n"),
                        hear(),
                        say("250 2.1.0 Ok\r\n"),
                        hear(),
                        say("250 2.1.5 Ok\r\n"),
                        hear(),
                        say("354 End data with <CR><LF>.<CR><LF>\r\n"),
                        hearData(),
                        say("250 2.0.0 Ok: relayed\r\n"),
                        hear() };
}

// Commands the peer should log for relayDialogue when the client sends no AUTH, in order.
QStringList relayLines()
{
    return { ehloLine(), QStringLiteral("MAIL FROM: <%1>").arg(kFrom),
             QStringLiteral("RCPT TO: <%1>").arg(kTo), QStringLiteral("DATA"), QStringLiteral("QUIT") };
}

// Expected commands for an authenticated send. User name and password appear as base64 lines, so
// fullLines(kUser, QString()) expects an empty line for the empty password.
QStringList fullLines(const QString &user = kUser, const QString &pass = kPass)
{
    return { ehloLine(),
             QStringLiteral("AUTH LOGIN"),
             b64(user),
             b64(pass),
             QStringLiteral("MAIL FROM: <%1>").arg(kFrom),
             QStringLiteral("RCPT TO: <%1>").arg(kTo),
             QStringLiteral("DATA"),
             QStringLiteral("QUIT") };
}

// One parsed log record. conn is the connection index as the peer numbers it (the first is 0),
// kind is the record type ("connect", "recv", "extra", "data", "end"…), and line is the logged
// text.
struct Record
{
    int conn;
    QString kind;
    QString line;
};

class ScriptPeer
{
public:
    // Writes the script to script.json in the temporary directory and starts the Python peer with
    // the script, log path and connection count. It returns false if the directory, the file or
    // the process fails, or if no port is reported; a port of 0 counts as failure.
    bool start(const QJsonArray &script, int connections = 1)
    {
        if (!m_dir.isValid())
            return false;
        QFile f(m_dir.filePath(QStringLiteral("script.json")));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(QJsonDocument(script).toJson());
        f.close();
        if (!m_proc.start(kPython,
                          { peerScript(QStringLiteral("smtp_script.py")), QStringLiteral("--script"),
                            f.fileName(), QStringLiteral("--log"), logPath(), QStringLiteral("--connections"),
                            QString::number(connections) }))
            return false;
        // Port taken from the started process; start treats 0 as "no server".
        m_port = readyPort(m_proc);
        return m_port != 0;
    }

    quint16 port() const { return m_port; }

    // Rereads the whole log on every call, so the result shows whatever the peer process has
    // written so far. A line that does not parse to a non-empty JSON object, such as the empty
    // piece after the final newline, is skipped.
    QList<Record> records() const
    {
        QList<Record> out;
        QFile f(logPath());
        if (!f.open(QIODevice::ReadOnly))
            return out;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (const QByteArray &raw : lines) {
            const QJsonObject o = QJsonDocument::fromJson(raw).object();
            if (o.isEmpty())
                continue;
            out.append({ o.value(QStringLiteral("conn")).toInt(), o.value(QStringLiteral("kind")).toString(),
                         o.value(QStringLiteral("line")).toString() });
        }
        return out;
    }

    // Number of connections the peer has logged as finished. Tests poll this with QTRY before
    // reading commands, because the log is written by another process.
    int ended() const
    {
        int n = 0;
        for (const Record &r : records())
            n += r.kind == QLatin1String("end");
        return n;
    }

    // Command lines the client sent on one connection (message lines apart).
    QStringList commands(int conn) const
    {
        QStringList out;
        for (const Record &r : records()) {
            // Both "recv" and "extra" records count as commands. A trailing LF or CR LF is
            // stripped, so "DATA\r\n" becomes "DATA" and compares equal to the fullLines entries.
            if (r.conn == conn && (r.kind == QLatin1String("recv") || r.kind == QLatin1String("extra")))
                out << QString(r.line).remove(QRegularExpression(QStringLiteral("\r?\n$")));
        }
        return out;
    }

    // Message lines keep their line endings, which lets dotStuffingOnTheWire see "..\r\n" and the
    // final ".\r\n" exactly as sent.
    QStringList data(int conn) const
    {
        QStringList out;
        for (const Record &r : records()) {
            if (r.conn == conn && r.kind == QLatin1String("data"))
                out << r.line;
        }
        return out;
    }

    // True once a "connect" record exists for that connection index.
    bool hasConnection(int conn) const
    {
        for (const Record &r : records()) {
            if (r.conn == conn && r.kind == QLatin1String("connect"))
                return true;
        }
        return false;
    }

private:
    QString logPath() const { return m_dir.filePath(QStringLiteral("log.jsonl")); }

    // Holds script.json and log.jsonl; both disappear when the peer object is destroyed.
    QTemporaryDir m_dir;
    PeerProcess m_proc;
    // Listening port of the peer; stays 0 until start succeeds.
    quint16 m_port = 0;
};

// Header lines and body of a received message.
void splitMessage(const QByteArray &content, QList<QByteArray> &headers, QByteArray &body)
{
    // The first blank line (CR LF CR LF) separates headers from body. For "A: 1\r\nB: 2\r\n\r\nx"
    // the headers are "A: 1" and "B: 2" and the body is "x". If there is no blank line, end is -1,
    // left(-1) returns the whole content as headers, and the body is empty.
    const int end = content.indexOf("\r\n\r\n");
    headers = content.left(end).split('\n');
    // The split is on LF only, so the CR left at the end of each header line is chopped here.
    for (QByteArray &h : headers) {
        if (h.endsWith('\r'))
            h.chop(1);
    }
    body = end < 0 ? QByteArray() : content.mid(end + 4);
}

// A loopback port whose accept queue is full: the kernel drops every further
// SYN, so a connect there is never answered.
class FullBacklog
{
public:
    // Closes the probe, the filler and the listener, skipping any descriptor that was never opened
    // (-1).
    ~FullBacklog()
    {
        for (int fd : { m_probe, m_filler, m_listener }) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    // Opens a listener on a port the kernel picks, with backlog 0. It then connects one filler
    // that is never accepted and checks that the filler completes while a second probe connect
    // does not. It returns false whenever the system behaves otherwise, and the caller skips the
    // test in that case.
    bool open()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zero-initialised, so sin_port is 0 and bind lets the kernel choose the port; getsockname
        // then reads the chosen port back into a.
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return false;
        m_port = ntohs(a.sin_port);
        // One connection never accepted fills the queue; a probe must then hang.
        m_filler = connectTo(a);
        if (!completes(m_filler, 2000))
            return false;
        m_probe = connectTo(a);
        // The probe must still be pending after 300 ms. Only then does a later client connect to
        // this port hang, as the connect-never-answered test needs.
        return m_probe >= 0 && !completes(m_probe, 300);
    }

    quint16 port() const { return m_port; }

private:
    // Non-blocking, so connect returns at once with the connection still in progress. Its result
    // is ignored here, because completes decides whether the connection was made.
    static int connectTo(const sockaddr_in &a)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd >= 0)
            ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a);
        return fd;
    }
    // Waits up to ms milliseconds for the socket to become writable, then reads SO_ERROR. The
    // connect counts as done only if poll reports the socket and the pending error is 0. A
    // timeout, an invalid descriptor or a refused connect all return false.
    static bool completes(int fd, int ms)
    {
        pollfd p { fd, POLLOUT, 0 };
        int err = -1;
        socklen_t len = sizeof err;
        return fd >= 0 && ::poll(&p, 1, ms) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0
            && err == 0;
    }

    // Listening socket of the full-backlog port; -1 until open creates it.
    int m_listener = -1;
    // Connection left in the accept queue so that it fills; never accepted.
    int m_filler = -1;
    // Second connection used to confirm that further connects hang.
    int m_probe = -1;
    quint16 m_port = 0;
};

} // namespace

class TestSmtp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void timezoneText_data();
    void timezoneText();
    void dateHeader_data();
    void dateHeader();
    void base64_data();
    void base64();
    void messageBody_data();
    void messageBody();

    void deliveryHeadersAndBody();
    void refusedSteps_data();
    void refusedSteps();
    void startTls_data();
    void startTls();
    void relayWithoutAuth_data();
    void relayWithoutAuth();
    void scriptedDialogue_data();
    void scriptedDialogue();
    void endlessReplyEndsTheDialogue_data();
    void endlessReplyEndsTheDialogue();
    void oneDeadlineForTheDialogue();
    void dotStuffingOnTheWire();
    void refusedBeforeConnecting_data();
    void refusedBeforeConnecting();
    void connectionRefusedIsReported();
    void silentServerEndsTheSend();
    void cancelEndsEveryWait_data();
    void cancelEndsEveryWait();
    void testMailUsesTheSettings();
    void sessionCarriesMessages_data();
    void sessionCarriesMessages();

private:
    // Holds the certificates made by initTestCase for the whole run; startTls reads them by name.
    QTemporaryDir m_certDir;
    // Default SSL configuration as it was before any test, put back by cleanup.
    QSslConfiguration m_defaultSsl;
    bool makeCert(const QString &name, const QString &subject, const QString &san);
};

// Runs openssl to make a self-signed certificate with an unencrypted key (-nodes) and the given
// subjectAltName. It writes name.pem and name.key into m_certDir and waits up to 60 s. On failure
// it logs openssl's merged output and returns false.
bool TestSmtp::makeCert(const QString &name, const QString &subject, const QString &san)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-subj"), subject, QStringLiteral("-addext"),
                    QStringLiteral("subjectAltName=") + san, QStringLiteral("-keyout"),
                    m_certDir.filePath(name + QStringLiteral(".key")), QStringLiteral("-out"),
                    m_certDir.filePath(name + QStringLiteral(".pem")) });
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        qWarning() << openssl.readAll();
        return false;
    }
    return true;
}

void TestSmtp::initTestCase()
{
    QVERIFY(m_certDir.isValid());
    QVERIFY(
        makeCert(QStringLiteral("good"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("IP:127.0.0.1")));
    QVERIFY(makeCert(QStringLiteral("othername"), QStringLiteral("/CN=other.test"),
                     QStringLiteral("DNS:other.test")));
    // Snapshot taken before any test adds CA certificates to the default configuration.
    m_defaultSsl = QSslConfiguration::defaultConfiguration();
}

// Runs after every test function. It undoes the CA certificates that startTls adds to the default
// configuration, the 3000 ms limit that oneDeadlineForTheDialogue sets, and the app_dir that
// startTls points at a temporary directory which is gone by then.
void TestSmtp::cleanup()
{
    QSslConfiguration::setDefaultConfiguration(m_defaultSsl);
    Smtp::setDialogueLimit(0);
    path.app_dir.clear();
}

// --- pure helpers ----------------------------------------------------------

void TestSmtp::timezoneText_data()
{
    // offset is in seconds east of UTC, and expected is the ±HHMM form.
    QTest::addColumn<int>("offset");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("expected");
    // Rows at different times of day show that the text depends only on the offset. For example, 5
    // * 3600 + 1800 = 19800 s gives "+0530", and -(3 * 3600 + 1800) gives "-0330".
    QTest::newRow("UTC+8 at midnight") << 8 * 3600 << QTime(0, 0) << "+0800";
    QTest::newRow("UTC+8 late evening") << 8 * 3600 << QTime(23, 59, 59) << "+0800";
    QTest::newRow("UTC+5:30") << 5 * 3600 + 1800 << QTime(12, 0) << "+0530";
    QTest::newRow("UTC-5") << -5 * 3600 << QTime(3, 30) << "-0500";
    QTest::newRow("UTC") << 0 << QTime(18, 45) << "+0000";
    QTest::newRow("UTC-3:30") << -(3 * 3600 + 1800) << QTime(21, 10) << "-0330";
}

void TestSmtp::timezoneText()
{
    QFETCH(int, offset);
    QFETCH(QTime, time);
    QFETCH(QString, expected);
    // Fixed date with a fixed-offset zone, so the result does not depend on the machine's zone or
    // on daylight saving.
    const QDateTime d(QDate(2024, 3, 1), time, QTimeZone(offset));
    QCOMPARE(Smtp::timezoneText(d), expected);
    // The instance method GetTimezoneDiff must give the same text as the static timezoneText.
    Smtp client(QString(), QString(), QString(), 25);
    QCOMPARE(client.GetTimezoneDiff(d), expected);
}

void TestSmtp::dateHeader_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("expected");
    // The day of the month has no leading zero ("5 Jan"), while hours, minutes and seconds always
    // have two digits ("08:03:07").
    QTest::newRow("one-digit day") << QDateTime(QDate(2015, 1, 5), QTime(8, 3, 7), QTimeZone(8 * 3600))
                                   << "Date: Mon, 5 Jan 2015 08:03:07 +0800";
    QTest::newRow("year end, negative half hour")
        << QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59), QTimeZone(-(3 * 3600 + 1800)))
        << "Date: Sun, 31 Dec 2023 23:59:59 -0330";
    QTest::newRow("leap day at UTC") << QDateTime(QDate(2012, 2, 29), QTime(0, 0), QTimeZone(0))
                                     << "Date: Wed, 29 Feb 2012 00:00:00 +0000";
}

void TestSmtp::dateHeader()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, expected);
    // dateHeader returns the whole header line, including the "Date: " prefix.
    QCOMPARE(Smtp::dateHeader(when), expected);
}

void TestSmtp::base64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("empty") << ""
                           << "";
    // "station" is seven bytes, not a multiple of three, so the encoding ends in "==" fill.
    QTest::newRow("ascii with fill") << "station"
                                     << "c3RhdGlvbg==";
    QTest::newRow("latin-1 byte") << QStringLiteral("\u00e9") << "6Q==";
    // U+4E2D has no Latin-1 form, so it is encoded as a '?' byte.
    QTest::newRow("outside latin-1 becomes ?") << QStringLiteral("\u4e2d") << "Pw==";
}

void TestSmtp::base64()
{
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    Smtp client(QString(), QString(), QString(), 25);
    QCOMPARE(client.encodeBase64(text), encoded);
    // Round trip is skipped for the row that cannot survive Latin-1, because its decoding gives
    // '?' instead of the original character.
    if (!text.contains(QChar(0x4e2d)))
        QCOMPARE(client.decodeBase64(encoded), text);
    // Fixed input whose decoding is expected to be "a"; it is checked again on every row.
    QCOMPARE(client.decodeBase64(QStringLiteral("YQBi")), QStringLiteral("a"));
}

void TestSmtp::messageBody_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("wire");
    // Bare LF becomes CR LF, an existing CR LF is left alone rather than doubled, and any line
    // starting with '.' gets one more dot. For example, ".x\r\n..y" becomes "..x\r\n...y". A dot
    // inside a line stays as it is.
    QTest::newRow("LF becomes CR LF") << "a\nb"
                                      << "a\r\nb";
    QTest::newRow("CR LF stays as it is") << "a\r\nb\r\n"
                                          << "a\r\nb\r\n";
    QTest::newRow("lone dot line") << "a\n.\nb"
                                   << "a\r\n..\r\nb";
    QTest::newRow("leading dot") << ".x\r\n..y"
                                 << "..x\r\n...y";
    QTest::newRow("dot inside a line") << "a.b\n"
                                       << "a.b\r\n";
}

void TestSmtp::messageBody()
{
    QFETCH(QString, body);
    QFETCH(QString, wire);
    // The Date line is passed in as a fixed string, so the only variable part of the message is
    // the body.
    const QString m = Smtp::buildMessage(QStringLiteral("Date: x"), kFrom, kTo, QStringLiteral("s"), body);
    // Last header followed by the blank lines that come before the body. Everything after it must
    // equal the wire form exactly, which shows buildMessage adds no trailing terminator of its
    // own.
    const QString head = QStringLiteral("Content-transfer-encoding: 8BIT\r\n\r\n\r\n\r\n");
    QVERIFY(m.contains(head));
    QCOMPARE(m.mid(m.indexOf(head) + head.size()), wire);
}

// --- against aiosmtpd ------------------------------------------------------

void TestSmtp::deliveryHeadersAndBody()
{
    // Server that accepts only kUser and kPass.
    MailPeer peer(kUser, kPass);
    QVERIFY(peer.start());

    // Subject with characters outside ASCII. headers[6] expects it as raw UTF-8, not encoded.
    const QString subject = QStringLiteral("Quorvalent Event \u00dc\u4e2d");
    const QString body = QStringLiteral("Device IP:10.0.0.7<br/>Device Name:UPS \u00e4\u4e2d\u6587\n"
                                        "second line\r\n.\n.leading dot\nlast");
    Smtp client(QStringLiteral("127.0.0.1"), kUser, kPass, peer.port());
    const Outcome o = send(client, kFrom, kTo, subject, body);
    // One successful QUIT and no error signal.
    QCOMPARE(o.quits, 1);
    QCOMPARE(o.errors, 0);

    QCOMPARE(peer.messages().size(), 1);
    // What the server saw, in order: login over plain text (tls=0), envelope sender, recipient,
    // and message number 001.
    QCOMPARE(peer.events(),
             QStringList({ QStringLiteral("AUTH LOGIN ok tls=0"), QStringLiteral("MAIL ") + kFrom,
                           QStringLiteral("RCPT ") + kTo, QStringLiteral("DATA 001") }));
    const QJsonObject env = peer.envelope(1);
    QCOMPARE(env.value(QStringLiteral("mail_from")).toString(), kFrom);
    QCOMPARE(env.value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray({ kTo }));

    QList<QByteArray> headers;
    QByteArray received;
    splitMessage(peer.content(1), headers, received);
    // Exactly nine header lines, checked one by one below.
    QCOMPARE(headers.size(), 9);
    const QRegularExpression date(QRegularExpression::anchoredPattern(QStringLiteral(
        "Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [1-9]\\d? "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}")));
    // Form checked: weekday, day without leading zero, month, four-digit year, time and ±HHMM
    // zone.
    QVERIFY2(date.match(QString::fromLatin1(headers[0])).hasMatch(), headers[0].constData());
    // Zone offset compared with the offset of the current local time.
    QVERIFY(headers[0].endsWith(Smtp::timezoneText(QDateTime::currentDateTime()).toLatin1()));
    QCOMPARE(headers[1], QByteArray("User-Agent: Mozilla Thunderbird 1.0.6 (Macintosh/20050716)"));
    QCOMPARE(headers[2], QByteArray("X-Accept-Language: en-us,en,zh-cn,zh"));
    QCOMPARE(headers[3], QByteArray("MIME-Version: 1.0"));
    QCOMPARE(headers[4], ("To: " + kTo).toUtf8());
    // The display name is the sender address itself, base64-encoded as a UTF-8 encoded word,
    // followed by the address in angle brackets.
    QCOMPARE(headers[5], ("From: \"=?utf-8?B?" + b64(kFrom) + "?=\" <" + kFrom + ">").toUtf8());
    QCOMPARE(headers[6], ("Subject: " + subject).toUtf8());
    QCOMPARE(headers[7], QByteArray("Content-Type: text/html; charset=UTF-8;"));
    QCOMPARE(headers[8], QByteArray("Content-transfer-encoding: 8BIT"));

    // Two empty lines, the body with CR LF line ends (the server undoes the
    // dot transparency), and the line end before the final ".".
    const QByteArray expected = "\r\n\r\n"
        + QStringLiteral("Device IP:10.0.0.7<br/>Device Name:UPS \u00e4\u4e2d\u6587\r\n"
                         "second line\r\n.\r\n.leading dot\r\nlast\r\n")
              .toUtf8();
    // The bare LFs in body were sent as CR LF. The lone "." line and ".leading dot" arrive
    // unchanged, and a final CR LF is added after "last".
    QCOMPARE(received, expected);
}

void TestSmtp::refusedSteps_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("refused password")
        << "wrong" << kTo << QStringList { "AUTH LOGIN refused tls=0" } << "the password refused: 535 ";
    QTest::newRow("refused recipient")
        << kPass << "nobody@example.org"
        << QStringList { "AUTH LOGIN ok tls=0", "MAIL " + kFrom, "RCPT refused nobody@example.org" }
        << "RCPT TO refused: 550 5.1.1 Mailbox unavailable";
}

void TestSmtp::refusedSteps()
{
    QFETCH(QString, password);
    QFETCH(QString, recipient);
    QFETCH(QStringList, events);
    QFETCH(QString, outcome);
    MailPeer peer(kUser, kPass);
    // Every row starts the same server; only the row's data decides which step fails.
    QVERIFY(peer.start({ QStringLiteral("--refuse-rcpt"), QStringLiteral("nobody@example.org") }));

    Smtp client(QStringLiteral("127.0.0.1"), kUser, password, peer.port());
    const Outcome o = send(client, kFrom, recipient, QStringLiteral("s"), QStringLiteral("b"));
    // A refused step gives no QUIT signal.
    QCOMPARE(o.quits, 0);
    QCOMPARE(peer.events(), events);
    QVERIFY(peer.messages().isEmpty());
    QVERIFY(!o.accepted);
    // The outcome names the refused step followed by the server's reply.
    QVERIFY2(o.text.startsWith(outcome), qPrintable(o.text));

    // The same object still delivers once the fault is gone.
    client.SetConfig(QStringLiteral("127.0.0.1"), kUser, kPass);
    const Outcome again = send(client, kFrom, kTo, QStringLiteral("s"), QStringLiteral("b"));
    QCOMPARE(again.quits, 1);
    QVERIFY(again.accepted);
    QCOMPARE(again.text, QStringLiteral("250 Message accepted for delivery"));
    QCOMPARE(peer.messages().size(), 1);
}

void TestSmtp::startTls_data()
{
    // cert picks which certificate the server presents. trust is store (default CA list), file
    // (smtp_ca.pem in app_dir), none, or badfile (smtp_ca.pem that holds no certificate).
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QString>("trust");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("trusted certificate") << "good"
                                         << "store" << true << "";
    QTest::newRow("certificate in smtp_ca.pem") << "good"
                                                << "file" << true << "";
    // Without trust, the self-signed certificate is refused, and the outcome carries the
    // verification error.
    QTest::newRow("untrusted certificate")
        << "good"
        << "none" << false << "Certificate not trusted: The certificate is self-signed";
    QTest::newRow("unreadable smtp_ca.pem") << "good"
                                            << "badfile" << false << "Certificate not trusted: ";
    // Trusted but issued for other.test, so it fails on the host name even though the chain is
    // accepted.
    QTest::newRow("trusted, other host name")
        << "othername"
        << "store" << false << "Certificate not trusted: The host name did not match";
    QTest::newRow("smtp_ca.pem, other host name")
        << "othername"
        << "file" << false << "Certificate not trusted: The host name did not match";
}

void TestSmtp::startTls()
{
    QFETCH(QString, cert);
    QFETCH(QString, trust);
    QFETCH(bool, delivered);
    QFETCH(QString, outcome);
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");

    const QString pem = m_certDir.filePath(cert + QStringLiteral(".pem"));
    // Adds the server certificate as a CA to the process-wide default; cleanup undoes this after
    // the test.
    if (trust == QLatin1String("store")) {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.addCaCertificates(QSslCertificate::fromPath(pem));
        QSslConfiguration::setDefaultConfiguration(conf);
    }
    QTemporaryDir programDir;
    QVERIFY(programDir.isValid());
    // Directory where the file rows put smtp_ca.pem. The "file" row delivering shows the client
    // reads it from path.app_dir.
    path.app_dir = programDir.path();
    const QString caFile = programDir.filePath(QStringLiteral("smtp_ca.pem"));
    if (trust == QLatin1String("file"))
        QVERIFY(QFile::copy(pem, caFile));
    if (trust == QLatin1String("badfile")) {
        QFile bad(caFile);
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("not a certificate\n");
    }

    MailPeer peer(kUser, kPass);
    QVERIFY(peer.start({ QStringLiteral("--cert"), pem, QStringLiteral("--key"),
                         m_certDir.filePath(cert + QStringLiteral(".key")) }));
    Smtp client(QStringLiteral("127.0.0.1"), kUser, kPass, peer.port());
    // Captures stderr only around the send, so the counts below see just the client's own lines.
    StderrCapture err;
    const Outcome o = send(client, kFrom, kTo, QStringLiteral("over TLS"), QStringLiteral("body"));
    const QStringList errLines = err.lines();

    // After a successful upgrade, login happens inside TLS (tls=1), the stored envelope records
    // TLS, and nothing is written to stderr.
    if (delivered) {
        QCOMPARE(o.quits, 1);
        QVERIFY(o.accepted);
        QCOMPARE(peer.events(),
                 QStringList({ QStringLiteral("AUTH LOGIN ok tls=1"), QStringLiteral("MAIL ") + kFrom,
                               QStringLiteral("RCPT ") + kTo, QStringLiteral("DATA 001") }));
        QCOMPARE(peer.envelope(1).value(QStringLiteral("tls")).toBool(), true);
        QCOMPARE(errLines, QStringList());
    } else {
        // Never plain text after STARTTLS: nothing reached the server.
        QCOMPARE(o.quits, 0);
        // An empty event list means not even AUTH was seen, so no credentials were sent after the
        // failed handshake.
        QCOMPARE(peer.events(), QStringList());
        QVERIFY(peer.messages().isEmpty());
        QVERIFY(!o.accepted);
        QVERIFY2(o.text.startsWith(outcome), qPrintable(o.text));
        // One line on stderr for the failed dialogue (and one for a file
        // that holds no certificate).
        const QStringList tls = errLines.filter(QStringLiteral("TLS failed"));
        // Exactly one "TLS failed" line, and it repeats the outcome text. The badfile row adds one
        // more line for the unreadable smtp_ca.pem, giving two in all.
        QCOMPARE(tls.size(), 1);
        QVERIFY2(tls.first().contains(o.text), qPrintable(tls.first()));
        QCOMPARE(errLines.size(), trust == QLatin1String("badfile") ? 2 : 1);

        // Two more recipients of the same pass: no more lines; the next
        // pass says it again.
        StderrCapture more;
        send(client, kFrom, kTo, QStringLiteral("over TLS"), QStringLiteral("body"));
        send(client, kFrom, kTo, QStringLiteral("over TLS"), QStringLiteral("body"));
        QCOMPARE(more.lines().filter(QStringLiteral("TLS failed")).size(), 0);
        client.beginPass();
        StderrCapture next;
        send(client, kFrom, kTo, QStringLiteral("over TLS"), QStringLiteral("body"));
        QCOMPARE(next.lines().filter(QStringLiteral("TLS failed")).size(), 1);
    }
}

// An empty account skips AUTH; an account set still logs in.
void TestSmtp::relayWithoutAuth_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("no account") << QString() << true << "250 Message accepted for delivery";
    QTest::newRow("account on a relay without AUTH")
        << kUser << false << "AUTH LOGIN refused: 504 5.5.4 Unrecognized authentication type";
}

void TestSmtp::relayWithoutAuth()
{
    QFETCH(QString, user);
    QFETCH(bool, delivered);
    QFETCH(QString, outcome);
    // Server with no account, started with --no-auth so that it offers no AUTH.
    MailPeer peer { QString(), QString() };
    QVERIFY(peer.start({ QStringLiteral("--no-auth") }));
    // The password "unused" is ignored when the account is empty; the no-account row still
    // delivers.
    Smtp client(QStringLiteral("127.0.0.1"), user, QStringLiteral("unused"), peer.port());
    const Outcome o = send(client, kFrom, kTo, QStringLiteral("relay"), QStringLiteral("body"));
    QCOMPARE(o.accepted, delivered);
    // Exact text. With an account set, the outcome carries the relay's 504 refusal of AUTH LOGIN.
    QCOMPARE(o.text, outcome);
    QCOMPARE(peer.messages().size(), delivered ? 1 : 0);
    // Without an account the events start at MAIL, so AUTH is never tried.
    if (delivered)
        QCOMPARE(peer.events(),
                 QStringList({ QStringLiteral("MAIL ") + kFrom, QStringLiteral("RCPT ") + kTo,
                               QStringLiteral("DATA 001") }));
}

// --- against the scripted peer ----------------------------------------------

void TestSmtp::scriptedDialogue_data()
{
    QTest::addColumn<QJsonArray>("script");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // sends is the number of messages sent one after another; the peer is started with the same
    // number of connections, one per send.
    QTest::addColumn<int>("sends");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("quits");
    QTest::addColumn<int>("errors");
    QTest::addColumn<QString>("outcome");

    const QString ip = QStringLiteral("127.0.0.1");
    const QStringList full = fullLines();

    QJsonArray split { say("22"),
                       pause(0.3),
                       say("0-mail.test welcomes you\r\n220-"),
                       pause(0.3),
                       say("second line\r\n220 ready\r\n"),
                       hear(),
                       say("250-mail.test\r\n"),
                       pause(0.3),
                       say("250-SIZE 1000"),
                       pause(0.3),
                       say("0000\r\n250-8BITMIME\r\n"),
                       pause(0.3),
                       say("250 AUTH LOGIN PLAIN\r\n"),
                       hear(),
                       say("334 VXNlcm5hbWU6\r\n"),
                       hear(),
                       say("334 UGFzc3dvcmQ6\r\n"),
                       hear(),
                       say("235-first\r\n"),
                       pause(0.3),
                       say("235 2.7.0 done\r\n"),
                       hear(),
                       say("250\r\n"),
                       hear(),
                       say("250 2.1.5 Ok\r\n"),
                       hear(),
                       say("354 go ahead\r\n"),
                       hearData(),
                       say("250 2.0.0 queued\r\n"),
                       hear() };
    QTest::newRow("replies split over several writes")
        << split << ip << kUser << kPass << 1 << full << 1 << 0 << "250 2.0.0 queued";

    // An empty server string still reaches the peer on loopback.
    QTest::newRow("empty server text is localhost")
        << fullDialogue() << QString() << kUser << kPass << 1 << full << 1 << 0 << "250 2.0.0 Ok: queued";

    // Each of the three sends opens its own connection and repeats the full dialogue; commands(0),
    // (1) and (2) must each equal full.
    QTest::newRow("three mails on one object")
        << fullDialogue() << ip << kUser << kPass << 3 << full << 3 << 0 << "250 2.0.0 Ok: queued";

    // An empty account means no AUTH, even when a password is set (next row).
    QTest::newRow("empty account: no AUTH") << relayDialogue() << ip << QString() << QString() << 1
                                            << relayLines() << 1 << 0 << "250 2.0.0 Ok: relayed";
    QTest::newRow("empty account, password set: no AUTH")
        << relayDialogue() << ip << QString() << kPass << 1 << relayLines() << 1 << 0
        << "250 2.0.0 Ok: relayed";
    // An account with an empty password still logs in, sending an empty base64 line as the
    // password.
    QTest::newRow("account with empty password")
        << fullDialogue() << ip << kUser << QString() << 1 << fullLines(kUser, QString()) << 1 << 0
        << "250 2.0.0 Ok: queued";

    // A refused greeting ends the send before any command, and with no error signal (errors 0).
    QTest::newRow("greeting 554") << QJsonArray { say("554 5.3.2 no service\r\n") } << ip << kUser << kPass
                                  << 1 << QStringList() << 0 << 0
                                  << "The server refused the connection: 554 5.3.2 no service";

    // For a multi-line reply the last line decides. The outcome joins the lines with LF:
    // "220-mail.test\n554 busy".
    QTest::newRow("multi-line greeting ending in 554")
        << QJsonArray { say("220-mail.test\r\n"), pause(0.3), say("554 busy\r\n") } << ip << kUser << kPass
        << 1 << QStringList() << 0 << 0 << "The server refused the connection: 220-mail.test\n554 busy";

    // An empty greeting is the one refusal in this table that fires ErrorCloseAll.
    QTest::newRow("empty greeting line") << QJsonArray { say("\r\n") } << ip << kUser << kPass << 1
                                         << QStringList() << 0 << 1 << "Empty greeting from the server";

    // The EHLO reply lists no AUTH, yet the client logs in because an account is set. The 550 must
    // be judged by its leading code, not by the "250" later in its text. Six commands are
    // expected, up to RCPT.
    QJsonArray rcpt550 { say("220 mail.test\r\n"),
                         hear(),
                         say("250 mail.test\r\n"),
                         hear(),
                         say("334 VXNlcm5hbWU6\r\n"),
                         hear(),
                         say("334 UGFzc3dvcmQ6\r\n"),
                         hear(),
                         say("235 ok\r\n"),
                         hear(),
                         say("250 ok\r\n"),
                         hear(),
                         say("550 5.1.1 <user2501@example.org> unknown, 250 checked\r\n") };
    QTest::newRow("550 carrying 250 in its text")
        << rcpt550 << ip << kUser << kPass << 1 << full.mid(0, 6) << 0 << 0
        << "RCPT TO refused: 550 5.1.1 <user2501@example.org> unknown, 250 checked";

    // The final line's 550 decides the reply even though its first line is 250; only EHLO is sent.
    QJsonArray ehlo550 { say("220 mail.test\r\n"), hear(), say("250-mail.test\r\n550 no\r\n") };
    QTest::newRow("multi-line EHLO reply ending in 550")
        << ehlo550 << ip << kUser << kPass << 1 << full.mid(0, 1) << 0 << 0
        << "EHLO refused: 250-mail.test\n550 no";

    // Same dialogue with RCPT accepted; DATA gets 451 instead of 354, so seven commands are sent,
    // ending at DATA.
    QJsonArray data451 = rcpt550;
    data451.replace(data451.size() - 1, say("250 ok\r\n"));
    data451 = data451 + QJsonArray { hear(), say("451 4.3.0 try later\r\n") };
    QTest::newRow("DATA answered without 354") << data451 << ip << kUser << kPass << 1 << full.mid(0, 7) << 0
                                               << 0 << "DATA refused: 451 4.3.0 try later";

    // STARTTLS in the EHLO reply makes the client send STARTTLS before AUTH. A 454 ends the
    // dialogue there.
    QJsonArray tls454 { say("220 mail.test\r\n"), hear(),
                        say("250-mail.test\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n"), hear(),
                        say("454 4.7.0 TLS not available\r\n") };
    QTest::newRow("STARTTLS offered, then refused")
        << tls454 << ip << kUser << kPass << 1 << QStringList { ehloLine(), "STARTTLS" } << 0 << 0
        << "STARTTLS refused: 454 4.7.0 TLS not available";

    // The server sends more text in the same write after its 220. The client stops without
    // starting TLS or sending anything more.
    QJsonArray tlsInjected { say("220 mail.test\r\n"), hear(), say("250-mail.test\r\n250 STARTTLS\r\n"),
                             hear(), say("220 go ahead\r\n250 injected\r\n") };
    QTest::newRow("plain text after the STARTTLS reply")
        << tlsInjected << ip << kUser << kPass << 1 << QStringList { ehloLine(), "STARTTLS" } << 0 << 0
        << "Plain text after the STARTTLS reply";

    // The message itself is refused after the data has been sent.
    QJsonArray msg554 = rcpt550;
    msg554.replace(msg554.size() - 1, say("250 ok\r\n"));
    msg554 = msg554
        + QJsonArray { hear(), say("354 go\r\n"), hearData(), say("554 5.7.1 Message rejected as spam\r\n") };
    QTest::newRow("message refused with 554")
        << msg554 << ip << kUser << kPass << 1 << full.mid(0, 7) << 0 << 0
        << "the message refused: 554 5.7.1 Message rejected as spam";

    // The server closes right after hearing AUTH LOGIN; the outcome names the step in progress.
    QJsonArray closed { say("220 mail.test\r\n"), hear(), say("250 mail.test\r\n"), hear(),
                        QJsonObject { { QStringLiteral("close"), 1 } } };
    QTest::newRow("server closes after AUTH LOGIN")
        << closed << ip << kUser << kPass << 1 << full.mid(0, 2) << 0 << 0
        << "The server closed the connection (at AUTH LOGIN)";
}

void TestSmtp::scriptedDialogue()
{
    QFETCH(QJsonArray, script);
    QFETCH(QString, server);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, sends);
    QFETCH(QStringList, lines);
    QFETCH(int, quits);
    QFETCH(int, errors);
    QFETCH(QString, outcome);

    ScriptPeer peer;
    // One connection per send, matching the loop below.
    QVERIFY(peer.start(script, sends));
    Smtp client(server, user, password, peer.port());
    Outcome total;
    for (int i = 0; i < sends; ++i) {
        const Outcome o = send(client, kFrom, kTo, QStringLiteral("s"), QStringLiteral("b"));
        total.errors += o.errors;
        total.quits += o.quits;
        // Every send in a row expects the same verdict: accepted exactly when the row expects
        // QUITs.
        QCOMPARE(o.accepted, quits > 0);
        QCOMPARE(o.text, outcome);
    }
    // Waits until the peer has logged the end of every connection, so its log is complete before
    // it is read.
    QTRY_COMPARE_WITH_TIMEOUT(peer.ended(), sends, 30000);
    for (int i = 0; i < sends; ++i)
        QCOMPARE(peer.commands(i), lines);
    QCOMPARE(total.quits, quits);
    QCOMPARE(total.errors, errors);
}

// A server that streams one endless reply ends the dialogue at 64 KB, long
// before the reply's time-out.
void TestSmtp::endlessReplyEndsTheDialogue_data()
{
    QTest::addColumn<QJsonArray>("script");
    QTest::addColumn<QString>("outcome");
    // An unfinished "250-" line followed by endless bytes: the reply never gets a line end.
    QTest::newRow("one endless line")
        << QJsonArray { say("220 mail.test\r\n"), hear(), say("250-"), flood(20) }
        << "Reply to EHLO longer than 64 KB";
    // 1200 complete continuation lines of over 60 bytes each, more than 70 000 bytes, with no
    // final line; each line is well formed, but the reply is too long.
    QString many;
    for (int i = 0; i < 1200; ++i)
        many += QStringLiteral("250-line %1 of a reply that never ends........................\r\n").arg(i);
    QTest::newRow("endless continuation lines")
        << QJsonArray { say("220 mail.test\r\n"), hear(), say(many), pause(20) }
        << "Reply to EHLO longer than 64 KB";
}

void TestSmtp::endlessReplyEndsTheDialogue()
{
    QFETCH(QJsonArray, script);
    QFETCH(QString, outcome);
    ScriptPeer peer;
    QVERIFY(peer.start(script));
    Smtp client(QStringLiteral("127.0.0.1"), kUser, kPass, peer.port());
    QElapsedTimer timer;
    timer.start();
    const Outcome o = send(client, kFrom, kTo, QStringLiteral("s"), QStringLiteral("b"));
    // Well under the reply time-out, so the size limit ended the wait, not the clock.
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!o.accepted);
    QCOMPARE(o.text, outcome);
    QTRY_COMPARE_WITH_TIMEOUT(peer.ended(), 1, 30000);
    // Nothing beyond EHLO was sent after the oversized reply.
    QCOMPARE(peer.commands(0), QStringList { ehloLine() });
}

// Every wait is shorter than its own 5 s, yet the dialogue as a whole ends
// at its one deadline.
void TestSmtp::oneDeadlineForTheDialogue()
{
    // Limit for the whole dialogue in ms; cleanup resets it after the test.
    Smtp::setDialogueLimit(3000);
    ScriptPeer peer;
    // Each reply comes 1.2 s after its command, so they arrive at 1.2 s (EHLO), 2.4 s (AUTH LOGIN)
    // and would arrive at 3.6 s (user name). The 3 s deadline therefore falls while the client
    // waits for the reply to the user name, which explains "at the account" and the three commands
    // expected below.
    QVERIFY(peer.start(QJsonArray { say("220 mail.test\r\n"), hear(), pause(1.2), say("250 mail.test\r\n"),
                                    hear(), pause(1.2), say("334 VXNlcm5hbWU6\r\n"), hear(), pause(1.2),
                                    say("334 UGFzc3dvcmQ6\r\n"), hear(), pause(1.2), say("235 ok\r\n") }));
    Smtp client(QStringLiteral("127.0.0.1"), kUser, kPass, peer.port());
    QElapsedTimer timer;
    timer.start();
    const Outcome o = send(client, kFrom, kTo, QStringLiteral("s"), QStringLiteral("b"));
    const qint64 elapsed = timer.elapsed();
    // Ended close to the 3 s deadline, not at a 5 s reply time-out.
    QVERIFY2(elapsed >= 2800 && elapsed < 4000, qPrintable(QString::number(elapsed)));
    QVERIFY(!o.accepted);
    QCOMPARE(o.text, QStringLiteral("No end of the dialogue within 3 s (at the account)"));
    QTRY_COMPARE_WITH_TIMEOUT(peer.ended(), 1, 30000);
    QCOMPARE(peer.commands(0), fullLines().mid(0, 3));
}

void TestSmtp::dotStuffingOnTheWire()
{
    ScriptPeer peer;
    QVERIFY(peer.start(fullDialogue()));
    Smtp client(QStringLiteral("127.0.0.1"), kUser, kPass, peer.port());
    // Body with a lone "." line, a line starting with '.', and both LF and CR LF endings.
    QCOMPARE(
        send(client, kFrom, kTo, QStringLiteral("s"), QStringLiteral("first\n.\n.leading dot\r\nlast")).quits,
        1);
    QTRY_COMPARE_WITH_TIMEOUT(peer.ended(), 1, 30000);

    const QStringList data = peer.data(0);
    QVERIFY(data.size() > 9);
    // Last nine message lines: the final header, three blank lines, the body with each leading dot
    // doubled, and the ".\r\n" terminator.
    QCOMPARE(data.mid(data.size() - 9),
             QStringList({ "Content-transfer-encoding: 8BIT\r\n", "\r\n", "\r\n", "\r\n", "first\r\n",
                           "..\r\n", "..leading dot\r\n", "last\r\n", ".\r\n" }));
}

void TestSmtp::refusedBeforeConnecting_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    // port is text: "peer" means the peer's port, "peer+65536" means one beyond the 16-bit range,
    // and any other value is parsed as a number.
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("errors");
    // Address rows carrying CR, LF, '<' or '>' are refused without an error signal; the port rows
    // fire ErrorCloseAll once.
    QTest::newRow("CR LF in the recipient") << kFrom << kTo + "\r\nRCPT TO: <evil@example.org>"
                                            << "peer" << 0;
    QTest::newRow("LF in the sender") << kFrom + "\nX-Evil: 1" << kTo << "peer" << 0;
    QTest::newRow("> in the recipient") << kFrom << "ops@example.org> NOTIFY=NEVER"
                                        << "peer" << 0;
    QTest::newRow("< in the sender") << "<station@example.org" << kTo << "peer" << 0;
    QTest::newRow("port 0") << kFrom << kTo << "0" << 1;
    QTest::newRow("negative port") << kFrom << kTo << "-25" << 1;
    QTest::newRow("port above 65535") << kFrom << kTo << "peer+65536" << 1;
}

void TestSmtp::refusedBeforeConnecting()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, port);
    QFETCH(int, errors);

    ScriptPeer peer;
    QVERIFY(peer.start(fullDialogue()));
    // toInt gives 0 for the "peer" forms; the branches below replace it.
    int p = port.toInt();
    if (port == QLatin1String("peer"))
        p = peer.port();
    else if (port == QLatin1String("peer+65536"))
        p = peer.port() + 65536;

    Smtp bad(QStringLiteral("127.0.0.1"), kUser, kPass, p);
    const Outcome o = send(bad, from, to, QStringLiteral("s"), QStringLiteral("b"));
    QCOMPARE(o.errors, errors);
    QCOMPARE(o.quits, 0);

    // Had the refused mail reached the peer, it would be its first connection.
    Smtp good(QStringLiteral("127.0.0.1"), kUser, kPass, peer.port());
    QCOMPARE(send(good, kFrom, kTo, QStringLiteral("s"), QStringLiteral("b")).quits, 1);
    QTRY_COMPARE_WITH_TIMEOUT(peer.ended(), 1, 30000);
    QCOMPARE(peer.commands(0), fullLines());
}

void TestSmtp::connectionRefusedIsReported()
{
    // A port that was just free: nothing listens there.
    QTcpServer probe;
    // Port 0 lets the system pick a free port. Closing the listener right away leaves a port where
    // a connect is refused.
    QVERIFY(probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const quint16 port = probe.serverPort();
    probe.close();

    Smtp client(QStringLiteral("127.0.0.1"), kUser, kPass, port);
    const Outcome o = send(client, kFrom, kTo, QStringLiteral("s"), QStringLiteral("b"));
    QCOMPARE(o.errors, 1);
    QVERIFY(!o.accepted);
    // The outcome names the host and port that refused.
    QCOMPARE(o.text, QStringLiteral("Connection refused by 127.0.0.1:%1").arg(port));
}

void TestSmtp::silentServerEndsTheSend()
{
    // A server that greets and then says nothing: the EHLO wait ends by
    // itself and nothing more is sent.
    ScriptPeer peer;
    QVERIFY(peer.start(QJsonArray { say("220 mail.test\r\n"), hear() }));
    Smtp client(QStringLiteral("127.0.0.1"), kUser, kPass, peer.port());
    QElapsedTimer timer;
    timer.start();
    const Outcome o = send(client, kFrom, kTo, QStringLiteral("s"), QStringLiteral("b"));
    // The wait ended on its own after about 5 s (4500 ms allows for timer slack).
    QVERIFY(timer.elapsed() >= 4500);
    QCOMPARE(o.quits, 0);
    QVERIFY(!o.accepted);
    QCOMPARE(o.text, QStringLiteral("No answer within 5 s (at EHLO)"));
    QTRY_COMPARE_WITH_TIMEOUT(peer.ended(), 1, 30000);
    QCOMPARE(peer.commands(0), QStringList { ehloLine() });
}

// A stop raised on another thread ends the wait in progress, whichever it
// is, long before its own 5 s; nothing more goes to the server.
void TestSmtp::cancelEndsEveryWait_data()
{
    QTest::addColumn<QJsonArray>("script");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("lines");
    // Delay before the other thread raises the stop; -1 means no stop at all.
    QTest::addColumn<int>("cancelAfterMs");
    QTest::addColumn<QString>("outcome");

    const QString cancelled = QStringLiteral("Sending was cancelled");
    // The peer accepts the connection and sends nothing, so the client is stuck waiting for the
    // greeting.
    QTest::newRow("no greeting") << QJsonArray {} << kUser << QStringList() << 300 << cancelled;
    QTest::newRow("no reply to EHLO") << QJsonArray { say("220 mail.test\r\n"), hear() } << kUser
                                      << fullLines().mid(0, 1) << 300 << cancelled;
    QTest::newRow("no reply to AUTH LOGIN")
        << QJsonArray { say("220 mail.test\r\n"), hear(), say("250-mail.test\r\n250 AUTH LOGIN\r\n"), hear() }
        << kUser << fullLines().mid(0, 2) << 300 << cancelled;
    // Keeps the first eight steps, from the greeting up to the step that hears DATA. DATA is taken
    // and never answered, and the empty account means the relay gets no AUTH.
    QJsonArray untilData = relayDialogue();
    while (untilData.size() > 8)
        untilData.removeLast();
    QTest::newRow("no reply to DATA") << untilData << QString() << relayLines().mid(0, 4) << 300 << cancelled;
    // The server agrees to STARTTLS but never answers the handshake.
    QTest::newRow("no TLS handshake")
        << QJsonArray { say("220 mail.test\r\n"), hear(), say("250-mail.test\r\n250 STARTTLS\r\n"), hear(),
                        say("220 go ahead\r\n") }
        << kUser << QStringList { ehloLine(), "STARTTLS" } << 300 << cancelled;
    // The connect rows use FullBacklog, not the script. Without a stop the connect waits its full
    // 5 s, and %1 becomes the port.
    QTest::newRow("connect never answered") << QJsonArray() << kUser << QStringList() << 300 << cancelled;
    QTest::newRow("connect never answered, no cancel")
        << QJsonArray() << kUser << QStringList() << -1 << "No connection to 127.0.0.1:%1 within 5 s";
}

void TestSmtp::cancelEndsEveryWait()
{
    QFETCH(QJsonArray, script);
    QFETCH(QString, user);
    QFETCH(QStringList, lines);
    QFETCH(int, cancelAfterMs);
    QFETCH(QString, outcome);

    // Data tags starting with "connect" select the full-backlog port instead of a scripted peer.
    const bool silentConnect = QString::fromLatin1(QTest::currentDataTag()).startsWith("connect");
    const bool tls = QTest::currentDataTag() == QByteArray("no TLS handshake");
    if (tls && !QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    ScriptPeer peer;
    FullBacklog backlog;
    quint16 port = 0;
    if (silentConnect) {
        // Skipped where the system accepted the probe connect, because no hanging connect can be
        // made there.
        if (!backlog.open())
            QSKIP("no loopback port with a full accept queue here");
        port = backlog.port();
        if (outcome.contains(QLatin1String("%1")))
            outcome = outcome.arg(port);
    } else {
        QVERIFY(peer.start(script));
        port = peer.port();
    }

    // Declared before the client, so it is destroyed after it and the pointer handed to setCancel
    // stays valid for the client's whole life.
    StopSignal stop;
    Smtp client(QStringLiteral("127.0.0.1"), user, kPass, port);
    client.setCancel(&stop);
    std::thread canceller;
    if (cancelAfterMs >= 0) {
        // Raises the stop from another thread after the delay while Send blocks this one.
        canceller = std::thread([&stop, cancelAfterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfterMs));
            stop.raise();
        });
    }
    // Joins the thread on every way out, including a failing QVERIFY that returns early. A
    // std::thread destroyed while joinable would call std::terminate.
    auto joinCanceller = qScopeGuard([&canceller] {
        if (canceller.joinable())
            canceller.join();
    });
    QElapsedTimer timer;
    timer.start();
    const Outcome o = send(client, kFrom, kTo, QStringLiteral("s"), QStringLiteral("b"));
    const qint64 elapsed = timer.elapsed();
    // A raised stop must end the wait well before its 5 s; without one the wait must last its full
    // time.
    if (cancelAfterMs >= 0)
        QVERIFY2(elapsed < 2000, qPrintable(QString::number(elapsed)));
    else
        QVERIFY2(elapsed >= 4500, qPrintable(QString::number(elapsed)));
    QVERIFY(!o.accepted);
    QCOMPARE(o.quits, 0);
    QCOMPARE(o.text, outcome);
    // No peer ran on the full-backlog port, so there is no log to check.
    if (silentConnect)
        return;

    // The client closed its end; before that it sent nothing more.
    QTRY_COMPARE_WITH_TIMEOUT(peer.ended(), 1, 30000);
    const QStringList sent = peer.commands(0);
    // After STARTTLS the client's handshake bytes are logged too, so only the leading commands are
    // compared.
    if (tls)
        QCOMPARE(sent.mid(0, lines.size()), lines); // then the client's TLS hello
    else
        QCOMPARE(sent, lines);
}

void TestSmtp::testMailUsesTheSettings()
{
    MailPeer peer(kUser, kPass);
    QVERIFY(peer.start());
    {
        // The global settings are written under their write lock; sSend_test_mail reads sender,
        // account, password, server and port from them.
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_addr = kFrom;
        smtp.smtp_account = kUser;
        smtp.smtp_code = kPass;
        smtp.smtp_server = QStringLiteral("127.0.0.1");
        smtp.smtp_port = peer.port();
    }
    QString outcome;
    // Returns true and fills the outcome with the server's final reply.
    QVERIFY(sSend_test_mail(kTo, &outcome));
    QCOMPARE(outcome, QStringLiteral("250 Message accepted for delivery"));

    QCOMPARE(peer.messages().size(), 1);
    QCOMPARE(peer.envelope(1).value(QStringLiteral("mail_from")).toString(), kFrom);
    QCOMPARE(peer.envelope(1).value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray({ kTo }));
    QList<QByteArray> headers;
    QByteArray body;
    splitMessage(peer.content(1), headers, body);
    QVERIFY(headers.contains("Subject: Quorvalent test E-mail"));
    // Body of the test mail exactly as received, including the leading blank lines.
    QCOMPARE(body, QByteArray("\r\n\r\nIf you receive this message, your E-mail settings correct!\r\n"));
}

// One MAIL, RCPT, DATA transaction as a server plays it, delay seconds
// before the message is taken.
QJsonArray transaction(double delay = 0)
{
    // MAIL, RCPT and DATA are answered at once. The reply to the message comes delay seconds
    // later, so the client has to wait for it.
    return QJsonArray { hear(),
                        say("250 2.1.0 Ok\r\n"),
                        hear(),
                        say("250 2.1.5 Ok\r\n"),
                        hear(),
                        say("354 End data with <CR><LF>.<CR><LF>\r\n"),
                        hearData(),
                        pause(delay),
                        say("250 2.0.0 Ok: queued\r\n") };
}

// Greeting, EHLO with AUTH LOGIN, and a login that succeeds; a session script starts with this.
QJsonArray sessionLogin()
{
    return QJsonArray { say("220 mail.test ESMTP\r\n"),
                        hear(),
                        say("250-mail.test\r\n250 AUTH LOGIN\r\n"),
                        hear(),
                        say("334 VXNlcm5hbWU6\r\n"),
                        hear(),
                        say("334 UGFzc3dvcmQ6\r\n"),
                        hear(),
                        say("235 2.7.0 Authentication successful\r\n") };
}

// QUIT, answered as RFC 5321 asks; the client waits for it.
QJsonArray quitReply()
{
    return QJsonArray { hear(), say("221 2.0.0 Bye\r\n") };
}

// Commands of one MAIL, RCPT, DATA transaction for the given recipient, without QUIT.
QStringList transactionLines(const QString &to = kTo)
{
    return { QStringLiteral("MAIL FROM: <%1>").arg(kFrom), QStringLiteral("RCPT TO: <%1>").arg(to),
             QStringLiteral("DATA") };
}

// Messages of one session: each recipient is one transaction after the
// other on the same connection; QUIT once at the end. A refused recipient
// is reset (RSET) and the session goes on; a session the server dropped is
// opened again for the next message.
void TestSmtp::sessionCarriesMessages_data()
{
    QTest::addColumn<QJsonArray>("script");
    QTest::addColumn<int>("connections");
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QList<bool>>("accepted");
    QTest::addColumn<QList<QStringList>>("lines");

    // EHLO, AUTH LOGIN, user name and password: the four lines every opened session starts with.
    const QStringList login = fullLines().mid(0, 4);
    QTest::newRow("three messages, one session")
        << sessionLogin() + transaction(0.2) + transaction(0.2) + transaction(0.2) + quitReply() << 1
        << QStringList { kTo, kTo, kTo } << QList<bool> { true, true, true }
        << QList<QStringList> { login + transactionLines() + transactionLines() + transactionLines()
                                + QStringList { "QUIT" } };

    const QString nobody = QStringLiteral("nobody@example.org");
    QTest::newRow("refused recipient is reset")
        << sessionLogin() + QJsonArray { hear(), say("250 2.1.0 Ok\r\n"),
                                         hear(), say("550 5.1.1 Mailbox unavailable\r\n"),
                                         hear(), say("250 2.0.0 Reset\r\n") }
            + transaction() + quitReply()
        << 1 << QStringList { nobody, kTo } << QList<bool> { false, true }
        << QList<QStringList> { login + transactionLines(nobody).mid(0, 2) + QStringList { "RSET" }
                                + transactionLines() + QStringList { "QUIT" } };

    QTest::newRow("server drops the session")
        << sessionLogin() + transaction() + QJsonArray { QJsonObject { { QStringLiteral("close"), 1 } } } << 2
        << QStringList { kTo, kTo } << QList<bool> { true, true }
        << QList<QStringList> { login + transactionLines(), login + transactionLines() };
}

void TestSmtp::sessionCarriesMessages()
{
    QFETCH(QJsonArray, script);
    QFETCH(int, connections);
    QFETCH(QStringList, recipients);
    QFETCH(QList<bool>, accepted);
    QFETCH(QList<QStringList>, lines);

    ScriptPeer peer;
    QVERIFY(peer.start(script, connections));
    Smtp client(QStringLiteral("127.0.0.1"), kUser, kPass, peer.port());
    for (int i = 0; i < recipients.size(); ++i) {
        // Each message body differs ("b0", "b1"…), so the messages can be told apart.
        client.sendInSession(kFrom, recipients.at(i), QStringLiteral("s"), QStringLiteral("b%1").arg(i));
        QVERIFY2(client.lastSendAccepted() == accepted.at(i), qPrintable(client.lastSendOutcome()));
        // Waits until the server has closed the first session, so the second send meets a dropped
        // connection and reconnects.
        if (i == 0 && connections > 1)
            QTRY_COMPARE_WITH_TIMEOUT(peer.ended(), 1, 30000); // the server has closed
    }
    QElapsedTimer ending;
    ending.start();
    // Ends the session; the time check below shows it returned on the server's 221, well before a
    // 5 s reply time-out.
    client.endSession();
    QVERIFY(!client.sessionOpen());
    // Ended by the server's reply, not by the reply's time-out.
    QVERIFY2(ending.elapsed() < 4000, qPrintable(QString::number(ending.elapsed())));
    // Every connection must have ended before its log is compared with the expected lines.
    QTRY_COMPARE_WITH_TIMEOUT(peer.ended(), connections, 30000);
    for (int c = 0; c < connections; ++c)
        QCOMPARE(peer.commands(c), lines.at(c));
}

// Runs the tests with a non-GUI application object, which is enough for the sockets, processes and
// signal spies used here.
QTEST_GUILESS_MAIN(TestSmtp)
#include "tst_smtp.moc"
