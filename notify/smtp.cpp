/*
 * SMTP client that sends one HTML message. It runs either as a one-shot dialogue (Send: connect,
 * send, QUIT) or inside a kept session (sendInSession for each message, then endSession). The
 * member step drives PutSendLine through EHLO with optional STARTTLS, AUTH LOGIN, MAIL FROM, RCPT
 * TO with DATA, the message and QUIT. SendLine and ConnectorSuccess are connected directly, so
 * each step is a nested synchronous call inside openAndRun. Every wait is cut into slices that
 * check for a cancel, and is bounded by Timeout and by the dialogue deadline. The first failure is
 * kept with its reply code and step, and lastVerdict classifies it.
 */
#include "smtp.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QEventLoop>
#include <QFileInfo>
#include <QHostInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include "inital.h"
#include "stopsignal.h"

namespace {

// Shared by every Smtp object; prepare reads it when it starts each dialogue's deadline.
std::atomic<int> dialogueLimit { Smtp::DIALOGUE_MS };
// How early a failed wait may return and still count as a time-out in waitInSlices.
constexpr qint64 kSliceSlackMs = 5;

// Used for AUTH LOGIN and the From display name.
QString latin1Base64(const QString &text)
{
    // toLatin1() turns a character outside Latin-1 into '?'
    return QString::fromLatin1(text.toLatin1().toBase64());
}

// Zero-pads to two digits: 5 gives "05".
QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

Smtp::Smtp(const QString &smtphost, const QString &smtpusername, const QString &smtppass, int port)
    : smtphost(smtphost)
    , smtpusername(smtpusername)
    , smtppass(smtppass)
    , smtpport(port)
{
    // Direct connections make each emit run its slot at once on this thread. The whole dialogue
    // therefore unfolds as nested calls and has finished when openAndRun returns.
    connect(this, &Smtp::ConnectorSuccess, this, &Smtp::ReadLiner, Qt::DirectConnection);
    connect(this, &Smtp::SendLine, this, &Smtp::PutSendLine, Qt::DirectConnection);
}

Smtp::~Smtp()
{
    releaseSocket();
}

void Smtp::setDialogueLimit(int ms)
{
    // A zero or negative value restores DIALOGUE_MS, and a larger value is capped to it. The limit
    // applies from the next prepare.
    dialogueLimit = ms > 0 ? std::min(ms, DIALOGUE_MS) : DIALOGUE_MS;
}

void Smtp::SetConfig(const QString &smtphost, const QString &smtpusername, const QString &smtppass)
{
    this->smtphost = smtphost;
    this->smtpusername = smtpusername;
    this->smtppass = smtppass;
}

// CR or LF would start a new command line, and angle brackets would break the <...> wrapping. An
// empty address passes.
bool Smtp::isSafeAddress(const QString &address)
{
    for (const QChar c : address) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('<')
            || c == QLatin1Char('>'))
            return false;
    }
    return true;
}

QString Smtp::buildMessage(const QString &dateLine, const QString &from, const QString &to,
                           const QString &subject, const QString &body)
{
    // Headers are joined with bare LF here; the replaces below turn every line end into CR LF.
    QString m = dateLine + QLatin1Char('\n');
    m += QStringLiteral("User-Agent: Mozilla Thunderbird 1.0.6 (Macintosh/20050716)\n");
    m += QStringLiteral("X-Accept-Language: en-us,en,zh-cn,zh\n");
    m += QStringLiteral("MIME-Version: 1.0\n");
    m += QStringLiteral("To: ") + to + QLatin1Char('\n');
    m += QStringLiteral("From: \"=?utf-8?B?") + latin1Base64(from) + QStringLiteral("?=\" <") + from
        + QStringLiteral(">\n");
    m += QStringLiteral("Subject: ") + subject + QLatin1Char('\n');
    m += QStringLiteral("Content-Type: text/html; charset=UTF-8;\n");
    m += QStringLiteral("Content-transfer-encoding: 8BIT\n\n\n\n");
    m += body;

    // Every line ends in CR LF; a CR LF already there is kept as it is.
    m.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));

    // Dot transparency: a line starting with '.' gets one more.
    if (m.startsWith(QLatin1Char('.')))
        m.prepend(QLatin1Char('.'));
    // For example, a body "a\n.b" becomes "a\r\n.b" and then "a\r\n..b".
    m.replace(QStringLiteral("\r\n."), QStringLiteral("\r\n.."));
    return m;
}

bool Smtp::prepare(const QString &from, const QString &to, const QString &subject, const QString &body,
                   const QDateTime &made)
{
    // Every outcome field is reset, so lastVerdict judges only this message, even on a reused
    // session.
    m_accepted = false;
    m_outcome.clear();
    m_replyLines.clear();
    m_failCode = 0;
    m_failStep = 0;
    m_final = false;
    m_settingsFault = false;
    m_failRcpt = false;
    m_cancelledRun = false;
    if (!isSafeAddress(from)) {
        failSettings(tr("Invalid sender address"));
        return false;
    }
    if (!isSafeAddress(to)) {
        // A bad recipient is final (Refused), while a bad sender counts as a settings fault.
        m_failRcpt = true;
        failFinal(tr("Invalid recipient address"));
        return false;
    }
    this->from = QStringLiteral("<%1>").arg(from);
    rcpt = QStringLiteral("<%1>").arg(to);
    // Each single wait is bounded by 5 s; the dialogue deadline starts counting below.
    Timeout = 5000;
    // Nothing of the subject may open a header line of its own.
    QString oneLine = subject;
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // An invalid made, the default, stamps the current time.
    message = buildMessage(made.isValid() ? dateHeader(made) : TimeStampMail(), from, to, oneLine, body);
    m_dialogue = QDeadlineTimer(dialogueLimit.load());
    return true;
}

void Smtp::Send(const QString &from, const QString &to, const QString &subject, const QString &body)
{
    // Any kept session is dropped first; Send always uses a connection of its own.
    releaseSocket();
    m_inSession = false;
    m_input.clear();
    if (!prepare(from, to, subject, body))
        return;
    step = 0;
    openAndRun();
    // A dialogue that ended before QUIT leaves nothing open behind it.
    releaseSocket();
    // Catches a dialogue that stopped without recording a reason, for example a path that only
    // emitted ErrorCloseAll.
    if (!m_accepted && m_outcome.isEmpty())
        fail(tr("The dialogue ended at %1").arg(m_label));
}

// Checks the port, connects, then waits for the greeting. ConnectorSuccess then runs ReadLiner,
// which starts the step chain.
void Smtp::openAndRun()
{
    isconnect = false;
    if (smtpport < 1 || smtpport > 65535) {
        failSettings(tr("Invalid port %1").arg(smtpport));
        emit ErrorCloseAll();
        return;
    }

    smtpsocket = new QSslSocket(this);
    if (!connectToServer()) {
        releaseSocket();
        return;
    }
    m_label = tr("the greeting");
    // The greeting may already have arrived during the connect; if so, there is no wait.
    if (smtpsocket->bytesAvailable() == 0 && !waitForData(QDeadlineTimer(Timeout))) {
        releaseSocket();
        return;
    }

    isconnect = true;
    emit ConnectorSuccess();
}

bool Smtp::sessionOpen() const
{
    return smtpsocket && isconnect && smtpsocket->state() == QAbstractSocket::ConnectedState;
}

void Smtp::sendInSession(const QString &from, const QString &to, const QString &subject, const QString &body,
                         const QDateTime &made)
{
    // An empty sender fails at once as a settings fault, and the socket is left as it is.
    m_inSession = true;
    if (from.isEmpty()) {
        m_accepted = false;
        m_outcome.clear();
        m_failCode = 0;
        m_final = false;
        m_settingsFault = false;
        m_failRcpt = false;
        m_cancelledRun = false;
        failSettings(tr("No sender address set"));
        return;
    }
    if (!prepare(from, to, subject, body, made))
        return;
    const bool reused = sessionOpen();
    // An open session skips greeting, EHLO and login, and starts at MAIL FROM (step 5).
    if (reused) {
        step = 5;
        emit SendLine();
    } else {
        releaseSocket();
        m_input.clear();
        step = 0;
        openAndRun();
    }
    if (m_accepted)
        return;
    if (cancelRaised()) {
        releaseSocket();
        return;
    }
    // The server dropped the session while it was idle: once more on a new one.
    const bool dropped = m_replyLines.isEmpty() || m_replyLines.last().startsWith(QLatin1String("421"));
    // Only one retry is made: when the reused session failed at MAIL FROM with no reply or a 421.
    // prepare runs again to clear the first failure, so it does not stick.
    if (reused && step == 5 && dropped) {
        releaseSocket();
        m_input.clear();
        if (!prepare(from, to, subject, body, made))
            return;
        step = 0;
        openAndRun();
        if (m_accepted)
            return;
    }
    // After a failure, the session is kept with RSET only when it got past login, is still
    // connected and the last reply was not 421. Otherwise it is dropped.
    if (step >= 5 && sessionOpen() && !m_replyLines.isEmpty()
        && !m_replyLines.last().startsWith(QLatin1String("421")))
        resetTransaction();
    else
        releaseSocket();
    if (!m_accepted && m_outcome.isEmpty())
        fail(tr("The dialogue ended at %1").arg(m_label));
}

// A refused transaction leaves the session usable for the next message.
void Smtp::resetTransaction()
{
    // Any reply other than 250 drops the socket, so the next message reconnects.
    m_label = QStringLiteral("RSET");
    const QString reply = SendLineAndGrab(QStringLiteral("RSET"));
    if (!accepted(reply, "250"))
        releaseSocket();
}

void Smtp::endSession()
{
    if (!sessionOpen()) {
        releaseSocket();
        return;
    }
    m_label = QStringLiteral("QUIT");
    // QUIT is written directly because SendLineAndGrab's QUIT branch does not read the reply.
    // SuccessQuit is emitted whether or not a 221 came.
    if (smtpsocket->write("QUIT\r\n") >= 0) {
        smtpsocket->flush();
        // The server's 221 ends the session; nothing is sent after it.
        readReply();
    }
    releaseSocket();
    emit SuccessQuit();
}

// waitForConnected() aborts the connection when it times out, so it cannot
// run in slices: the connection is made in a local event loop instead,
// which looks at the cancel and the time limits every slice.
bool Smtp::connectToServer()
{
    // This deadline covers the whole connect, across all slices.
    const QDeadlineTimer wait(Timeout);
    if (cancelled())
        return false;
    QEventLoop loop;
    QTimer slice;
    // The slice timer wakes the loop every kCancelSliceMs, so underway can re-check the cancel and
    // the budgets.
    slice.setInterval(kCancelSliceMs);
    connect(&slice, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(smtpsocket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    connect(smtpsocket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    // The loop keeps running while the socket is still looking up or connecting, no cancel is
    // raised and the budget is not spent.
    const auto underway = [this, &wait] {
        const QAbstractSocket::SocketState state = smtpsocket->state();
        return state != QAbstractSocket::UnconnectedState && state != QAbstractSocket::ConnectedState
            && !cancelRaised() && waitBudget(wait) > 0;
    };
    smtpsocket->connectToHost(hostName(), static_cast<quint16>(smtpport));
    slice.start();
    while (underway())
        loop.exec();
    slice.stop();
    // Cuts the local loop off from the socket's later signals.
    disconnect(smtpsocket, nullptr, &loop, nullptr);
    if (smtpsocket->state() == QAbstractSocket::ConnectedState) {
        ++m_connections;
        return true;
    }

    if (cancelled())
        return false;
    // Distinguishes a refused connection, one still pending when time ran out, and any other
    // socket error.
    if (smtpsocket->error() == QAbstractSocket::ConnectionRefusedError)
        fail(tr("Connection refused by %1:%2").arg(hostName()).arg(smtpport));
    else if (smtpsocket->state() != QAbstractSocket::UnconnectedState)
        fail(tr("No connection to %1:%2 within %3 s").arg(hostName()).arg(smtpport).arg(Timeout / 1000));
    else
        fail(tr("Cannot connect to %1:%2: %3").arg(hostName()).arg(smtpport).arg(smtpsocket->errorString()));
    emit ErrorCloseAll();
    return false;
}

// A raised cancel ends the dialogue as it stands.
bool Smtp::cancelled()
{
    // Unlike cancelRaised, which only asks, this records the failure and marks the run as
    // cancelled for lastVerdict.
    if (!cancelRaised())
        return false;
    fail(tr("Sending was cancelled"));
    m_cancelledRun = true;
    return true;
}

bool Smtp::cancelRaised() const
{
    // A cancel can come from the m_cancel object or from the m_cancelCheck callback.
    return (m_cancel && m_cancel->isRaised()) || (m_cancelCheck && m_cancelCheck());
}

Smtp::Verdict Smtp::lastVerdict() const
{
    // The order matters. For example, 535 at step 4 is SettingsFault, and 550 at RCPT TO (step 6)
    // is Refused. A time-out at step 7 (code 0) is RetrySession, and 451 at step 6 is Retry.
    if (m_accepted)
        return Verdict::Accepted;
    if (m_cancelledRun)
        return Verdict::Cancelled;
    if (m_settingsFault)
        return Verdict::SettingsFault;
    // A 5xx before the transaction's recipient refuses the station itself
    // (its greeting, EHLO, login or sender), not this message.
    if (m_failCode >= 500 && m_failStep <= 5)
        return Verdict::SettingsFault;
    if (m_final || m_failCode >= 500)
        return Verdict::Refused;
    // No reply at all (time-out, closed, no connection) or the server
    // closing: the session is at fault, not the message.
    if (m_failStep < 5 || m_failCode == 421 || m_failCode == 0)
        return Verdict::RetrySession;
    return Verdict::Retry;
}

template<typename Wait> bool Smtp::waitInSlices(const QDeadlineTimer &wait, Wait waitFor)
{
    for (;;) {
        if (cancelled())
            return false;
        const int ms = waitBudget(wait);
        if (ms <= 0)
            return false;
        // Each slice lasts at most kCancelSliceMs and never longer than the remaining budget. For
        // example, with 120 ms left the slice is 120 ms or shorter.
        const int part = std::min(ms, kCancelSliceMs);
        const QDeadlineTimer sliceEnd(part);
        if (waitFor(part))
            return true;
        // Failed before its time: closed, refused, handshake error. A wait
        // that ends a hair early is taken as its time-out; the next slice
        // tells the truth.
        if (sliceEnd.remainingTime() > kSliceSlackMs)
            return false;
    }
}

// An empty host means localhost, both for the connect and for the TLS peer name.
QString Smtp::hostName() const
{
    return smtphost.isEmpty() ? QStringLiteral("localhost") : smtphost;
}

void Smtp::fail(const QString &text, int code)
{
    // The first failure is the one that ended the dialogue; nothing after
    // the server took the message changes the outcome.
    if (m_outcome.isEmpty() && !m_accepted) {
        m_outcome = text;
        m_failCode = code;
        // The step is kept so lastVerdict can tell login failures from message failures.
        m_failStep = step;
        if (code >= 500 && m_label == QLatin1String("RCPT TO"))
            m_failRcpt = true;
    }
}

void Smtp::failSettings(const QString &text)
{
    // The flag is set only when this is the first failure, so it always matches m_outcome.
    if (m_outcome.isEmpty() && !m_accepted)
        m_settingsFault = true;
    fail(text);
}

void Smtp::failFinal(const QString &text)
{
    // Same first-failure rule as failSettings, marking the message as final.
    if (m_outcome.isEmpty() && !m_accepted)
        m_final = true;
    fail(text);
}

void Smtp::failTls(const QString &text)
{
    fail(text);
    // Said once per pass, unless the caller says it.
    if (!m_sayTls || m_tlsReported)
        return;
    m_tlsReported = true;
    std::fprintf(stderr, "smtp: no mail through %s:%d, TLS failed: %s\n", qPrintable(hostName()), smtpport,
                 qPrintable(text));
}

// Milliseconds left for one wait: its own limit or the dialogue's, whichever
// ends first.
int Smtp::waitBudget(const QDeadlineTimer &wait) const
{
    // For example, a wait with 5000 ms left and a dialogue with 1200 ms left gives 1200; an
    // expired limit gives 0.
    const qint64 left = std::min(wait.remainingTime(), m_dialogue.remainingTime());
    return int(std::max<qint64>(left, 0));
}

// Waits for more bytes; records why none came.
bool Smtp::waitForData(const QDeadlineTimer &wait)
{
    if (waitInSlices(wait, [this](int ms) { return smtpsocket->waitForReadyRead(ms); }))
        return true;
    if (cancelled())
        return false;
    // The reason is chosen in this order: dialogue deadline spent, connection closed, then
    // single-wait time-out.
    if (m_dialogue.hasExpired())
        fail(
            tr("No end of the dialogue within %1 s (at %2)").arg(dialogueLimit.load() / 1000.0).arg(m_label));
    else if (smtpsocket->state() != QAbstractSocket::ConnectedState)
        fail(tr("The server closed the connection (at %1)").arg(m_label));
    else
        fail(tr("No answer within %1 s (at %2)").arg(Timeout / 1000).arg(m_label));
    return false;
}

void Smtp::releaseSocket()
{
    if (smtpsocket) {
        // abort drops the connection without a graceful close. Clearing isconnect below makes
        // SendLineAndGrab refuse to send.
        smtpsocket->abort();
        delete smtpsocket;
        smtpsocket = nullptr;
    }
    isconnect = false;
}

void Smtp::ReadLiner()
{
    if (!isconnect)
        return;

    const QStringList lines = readReply();
    const QString last = lines.isEmpty() ? QString() : lines.last();
    // With no lines, readReply has already recorded why. Lines whose last one is empty mean the
    // server greeted with nothing.
    if (last.isEmpty()) {
        if (!lines.isEmpty())
            fail(tr("Empty greeting from the server"));
        emit ErrorCloseAll();
        return;
    }
    RemoteServerName = last;
    mailstatus = last.left(3);
    if (!accepted(last, "220")) {
        // The greeting's code is recorded at step 0, so for example a 554 greeting becomes
        // SettingsFault.
        fail(tr("The server refused the connection: %1").arg(lines.join(QLatin1Char('\n'))), last.left(3).toInt());
        return;
    }

    response.clear();
    step = 1;
    emit SendLine();
}

// One whole reply: lines up to the one that is not continued ("ddd-").
// Empty when the reply is not complete within the time-out or grows past
// MAX_REPLY_BYTES; bytes after it stay for the next reply.
QStringList Smtp::readReply()
{
    // For example, "250-a\r\n250 b\r\n" yields ["250-a", "250 b"] and returns at the second line.
    QStringList lines;
    qsizetype taken = 0;
    // One deadline covers the whole reply, so a reply that trickles in still ends within Timeout.
    const QDeadlineTimer wait(Timeout);
    for (;;) {
        m_input += smtpsocket->readAll();
        qsizetype end;
        while ((end = m_input.indexOf('\n')) >= 0) {
            QByteArray raw = m_input.left(end);
            m_input.remove(0, end + 1);
            taken += end + 1;
            // Breaking out leaves taken over the limit, so the check below fails the reply.
            if (taken > MAX_REPLY_BYTES)
                break;
            while (raw.endsWith('\r'))
                raw.chop(1);
            const QString line = QString::fromUtf8(raw);
            lines << line;
            // A line shorter than four characters, or one with no '-' after the code, ends the
            // reply.
            if (line.size() < 4 || line.at(3) != QLatin1Char('-')) {
                m_replyLines = lines;
                return lines;
            }
        }
        if (taken + m_input.size() > MAX_REPLY_BYTES) {
            fail(tr("Reply to %1 longer than %2 KB").arg(m_label).arg(MAX_REPLY_BYTES / 1024));
            m_input.clear();
            return {};
        }
        if (!waitForData(wait))
            return {};
    }
}

// The reply as text, final line first, every line followed by LF.
QString Smtp::grab()
{
    // The final line comes first because accepted() reads only the first line of this text.
    const QStringList lines = readReply();
    QString text;
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        text += *it + QLatin1Char('\n');
    return text;
}

QString Smtp::SendLineAndGrab(const QString &senddata)
{
    if (!isconnect) {
        emit ErrorCloseAll();
        return QString();
    }

    // Cleared so exchange sees only the reply to this line, or none.
    m_replyLines.clear();
    if (cancelled())
        return QString();
    if (smtpsocket->write(senddata.toUtf8() + "\r\n") < 0) {
        fail(tr("Cannot send %1: %2").arg(m_label, smtpsocket->errorString()));
        return QString();
    }
    smtpsocket->flush();

    // QUIT only waits for its bytes to go out; the 221 is not read before the socket is released.
    if (senddata == QLatin1String("QUIT")) {
        waitInSlices(QDeadlineTimer(Timeout), [this](int ms) { return smtpsocket->waitForBytesWritten(ms); });
        releaseSocket();
        emit SuccessQuit();
        return QString();
    }
    return grab();
}

bool Smtp::exchange(const QString &label, const QString &line, const char *code)
{
    m_label = label;
    response = SendLineAndGrab(line);
    if (accepted(response, code))
        return true;
    // With no reply lines, readReply or waitForData has already recorded the reason.
    if (!m_replyLines.isEmpty())
        fail(tr("%1 refused: %2").arg(label, m_replyLines.join(QLatin1Char('\n'))),
             m_replyLines.last().left(3).toInt());
    return false;
}

// Judged by the reply's final line: its code, then a blank or nothing.
bool Smtp::accepted(const QString &reply, const char *code) const
{
    const QString last = reply.section(QLatin1Char('\n'), 0, 0);
    if (!last.startsWith(QLatin1String(code)))
        return false;
    // "250" accepts "250 OK" and a bare "250", but not "2500" or "250-".
    return last.size() == 3 || last.at(3) == QLatin1Char(' ');
}

bool Smtp::offersStartTls(const QString &reply) const
{
    const QStringList lines = reply.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // Skips the code and its separator. For example, "250-STARTTLS" gives "STARTTLS".
        const QString keyword = line.mid(4).trimmed().section(QLatin1Char(' '), 0, 0);
        if (keyword.compare(QLatin1String("STARTTLS"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Certificates in smtp_ca.pem of the program directory are trusted besides
// the system's.
void Smtp::trustLocalCertificates()
{
    if (path.app_dir.isEmpty())
        return;
    const QString file = path.app_dir + QStringLiteral("/smtp_ca.pem");
    if (!QFileInfo::exists(file))
        return;
    const QList<QSslCertificate> local = QSslCertificate::fromPath(file, QSsl::Pem);
    // An unreadable file leaves the trust settings as they were, with only a stderr note.
    if (local.isEmpty()) {
        std::fprintf(stderr, "smtp: no certificate read from %s\n", qPrintable(file));
        return;
    }
    QSslConfiguration conf = smtpsocket->sslConfiguration();
    // Setting certificates ends the loading of system roots on demand.
    conf.setCaCertificates(conf.caCertificates() + QSslConfiguration::systemCaCertificates() + local);
    smtpsocket->setSslConfiguration(conf);
}

// STARTTLS, handshake with the server's certificate checked, EHLO again.
bool Smtp::startTls()
{
    if (!exchange(QStringLiteral("STARTTLS"), QStringLiteral("STARTTLS"), "220")) {
        // An outcome already recorded by exchange stays, because fail keeps the first one. failTls
        // then only prints it.
        if (!cancelled())
            failTls(m_outcome);
        return false;
    }
    // Nothing may stand between the 220 and the handshake.
    if (!m_input.isEmpty() || smtpsocket->bytesAvailable() > 0) {
        failTls(tr("Plain text after the STARTTLS reply"));
        return false;
    }
    if (!QSslSocket::supportsSsl()) {
        failTls(tr("No TLS support on this station"));
        return false;
    }

    trustLocalCertificates();
    // The server's certificate must match the host name used to connect.
    smtpsocket->setPeerVerifyName(hostName());
    smtpsocket->startClientEncryption();
    m_label = tr("the TLS handshake");
    if (!waitInSlices(QDeadlineTimer(Timeout), [this](int ms) { return smtpsocket->waitForEncrypted(ms); })) {
        if (cancelled())
            return false;
        QStringList errors;
        // Handshake errors name the certificate problems; the other branches explain a handshake
        // that failed without them.
        for (const QSslError &e : smtpsocket->sslHandshakeErrors())
            errors << e.errorString();
        if (!errors.isEmpty())
            failTls(tr("Certificate not trusted: %1").arg(errors.join(QStringLiteral("; "))));
        else if (m_dialogue.hasExpired())
            failTls(tr("No end of the dialogue within %1 s (at %2)")
                        .arg(dialogueLimit.load() / 1000.0)
                        .arg(m_label));
        else if (smtpsocket->state() == QAbstractSocket::ConnectedState)
            failTls(tr("No TLS handshake within %1 s").arg(Timeout / 1000));
        else
            failTls(tr("TLS handshake failed: %1").arg(smtpsocket->errorString()));
        return false;
    }

    // EHLO runs again over TLS. Its reply is not checked for STARTTLS a second time.
    return exchange(QStringLiteral("EHLO"), QStringLiteral("ehlo ") + QHostInfo::localHostName(), "250");
}

void Smtp::PutSendLine()
{
    // Each case that succeeds sets the next step and emits SendLine, which re-enters here at once.
    // A failure breaks without an emit, and the nested calls unwind.
    switch (step) {
    case 1:
        if (exchange(QStringLiteral("EHLO"), QStringLiteral("ehlo ") + QHostInfo::localHostName(), "250")) {
            // Once the server offers TLS there is no way back to plain text.
            if (offersStartTls(response) && !startTls())
                break;
            // A relay without authentication gets no AUTH.
            step = smtpusername.isEmpty() ? 5 : 2;
            emit SendLine();
        }
        break;
    case 2:
        if (exchange(QStringLiteral("AUTH LOGIN"), QStringLiteral("AUTH LOGIN"), "334")) {
            step = 3;
            emit SendLine();
        }
        break;
    case 3:
        if (exchange(tr("the account"), encodeBase64(smtpusername), "334")) {
            step = 4;
            emit SendLine();
        }
        break;
    case 4:
        if (exchange(tr("the password"), encodeBase64(smtppass), "235")) {
            step = 5;
            emit SendLine();
        }
        break;
    case 5:
        if (exchange(QStringLiteral("MAIL FROM"), QStringLiteral("MAIL FROM: ") + from, "250")) {
            step = 6;
            emit SendLine();
        }
        break;
    case 6:
        // RCPT TO and DATA share step 6, so a failure of either is recorded at step 6.
        if (exchange(QStringLiteral("RCPT TO"), QStringLiteral("RCPT TO: ") + rcpt, "250")) {
            response.clear();
            if (exchange(QStringLiteral("DATA"), QStringLiteral("DATA"), "354")) {
                step = 7;
                emit SendLine();
            }
        }
        break;
    case 7:
        // SendLineAndGrab appends CR LF after the "\r\n.", which completes the end-of-data line.
        if (exchange(tr("the message"), message + QStringLiteral("\r\n."), "250")) {
            m_accepted = true;
            m_outcome = m_replyLines.join(QLatin1Char('\n'));
            if (m_inSession)
                break; // the session stays open for the next message
            step = 8;
            emit SendLine();
        }
        break;
    case 8:
        m_label = QStringLiteral("QUIT");
        // Goes through SendLineAndGrab's QUIT branch, which releases the socket and emits
        // SuccessQuit.
        SendLineAndGrab(QStringLiteral("QUIT"));
        break;
    default:
        return;
    }
    response.clear();
}

void Smtp::connected()
{
    output.append(QStringLiteral("connected"));
}

void Smtp::disconnected() { }

QString Smtp::encodeBase64(const QString &xml) const
{
    return latin1Base64(xml);
}

QString Smtp::decodeBase64(const QString &xml) const
{
    QByteArray bytes = QByteArray::fromBase64(xml.toLatin1());
    // The decoded text is cut at its first NUL byte.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromLatin1(bytes);
}

QString Smtp::TimeStampMail() const
{
    return dateHeader(QDateTime::currentDateTime());
}

QString Smtp::GetTimezoneDiff(const QDateTime &d) const
{
    return timezoneText(d);
}

int Smtp::dateswap(const QString &form, uint unixtime) const
{
    // For example, form "yyyy" gives the year as a number; a form whose text is not numeric gives
    // 0.
    return QDateTime::fromSecsSinceEpoch(unixtime).toString(form).toInt();
}

QString Smtp::dateHeader(const QDateTime &d)
{
    static const char *const weekdays[] = { "giorno_NULL", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
    static const char *const months[]
        = { "mese_NULL", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const QDate date = d.date();
    const int wd = date.dayOfWeek();
    const int mon = date.month();
    // The day has no leading zero and the year is padded to four digits. Entry 0 of either table
    // is used only for an out-of-range value.
    return QStringLiteral("Date: %1, %2 %3 %4 %5 %6")
        .arg(QLatin1String(weekdays[(wd >= 1 && wd <= 7) ? wd : 0]))
        .arg(date.day())
        .arg(QLatin1String(months[(mon >= 1 && mon <= 12) ? mon : 0]))
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(d.time().toString(QStringLiteral("hh:mm:ss")))
        .arg(timezoneText(d));
}

QString Smtp::timezoneText(const QDateTime &d)
{
    const int offset = d.offsetFromUtc();
    // For example, an offset of 19800 s is 330 minutes, giving "+0530"; -12600 s gives "-0330".
    const int minutes = std::abs(offset) / 60;
    return QString(offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) + twoDigits(minutes / 60)
        + twoDigits(minutes % 60);
}
