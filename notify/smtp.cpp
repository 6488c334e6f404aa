#include "smtp.h"

#include <cstdlib>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostInfo>
#include <QSslSocket>

namespace {

QString latin1Base64(const QString &text)
{
    // toLatin1() turns a character outside Latin-1 into '?'
    return QString::fromLatin1(text.toLatin1().toBase64());
}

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
    connect(this, &Smtp::ConnectorSuccess, this, &Smtp::ReadLiner, Qt::DirectConnection);
    connect(this, &Smtp::SendLine, this, &Smtp::PutSendLine, Qt::DirectConnection);
}

Smtp::~Smtp()
{
    releaseSocket();
}

void Smtp::SetConfig(const QString &smtphost, const QString &smtpusername, const QString &smtppass)
{
    this->smtphost = smtphost;
    this->smtpusername = smtpusername;
    this->smtppass = smtppass;
}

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
    m.replace(QStringLiteral("\r\n."), QStringLiteral("\r\n.."));
    return m;
}

void Smtp::Send(const QString &from, const QString &to, const QString &subject, const QString &body)
{
    releaseSocket();
    if (!isSafeAddress(from) || !isSafeAddress(to))
        return;

    this->from = QStringLiteral("<%1>").arg(from);
    rcpt = QStringLiteral("<%1>").arg(to);
    Timeout = 5000;
    step = 0;
    isconnect = false;
    message = buildMessage(TimeStampMail(), from, to, subject, body);

    if (smtpport < 1 || smtpport > 65535) {
        emit ErrorCloseAll();
        return;
    }

    smtpsocket = new QSslSocket(this);
    const QString host = smtphost.isEmpty() ? QStringLiteral("localhost") : smtphost;
    smtpsocket->connectToHost(host, static_cast<quint16>(smtpport));
    if (!smtpsocket->waitForConnected(Timeout)) {
        emit ErrorCloseAll();
        releaseSocket();
        return;
    }
    if (smtpsocket->bytesAvailable() == 0 && !smtpsocket->waitForReadyRead(Timeout)) {
        releaseSocket();
        return;
    }

    isconnect = true;
    emit ConnectorSuccess();

    // A dialogue that ended before QUIT leaves nothing open behind it.
    releaseSocket();
}

void Smtp::releaseSocket()
{
    if (smtpsocket) {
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
    if (last.isEmpty()) {
        emit ErrorCloseAll();
        return;
    }
    RemoteServerName = last;
    mailstatus = last.left(3);
    if (!accepted(last, "220"))
        return;

    response.clear();
    step = 1;
    emit SendLine();
}

// One whole reply: lines up to the one that is not continued ("ddd-").
// Empty when the reply is not complete within the time-out.
QStringList Smtp::readReply()
{
    QStringList lines;
    QDeadlineTimer deadline(Timeout);
    for (;;) {
        while (smtpsocket->canReadLine()) {
            QByteArray raw = smtpsocket->readLine();
            while (raw.endsWith('\n') || raw.endsWith('\r'))
                raw.chop(1);
            const QString line = QString::fromUtf8(raw);
            lines << line;
            if (line.size() < 4 || line.at(3) != QLatin1Char('-'))
                return lines;
        }
        if (deadline.hasExpired() || !smtpsocket->waitForReadyRead(int(deadline.remainingTime())))
            return {};
    }
}

// The reply as text, final line first, every line followed by LF.
QString Smtp::grab()
{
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

    smtpsocket->write(senddata.toUtf8() + "\r\n");
    smtpsocket->flush();

    if (senddata == QLatin1String("QUIT")) {
        smtpsocket->waitForBytesWritten(Timeout);
        releaseSocket();
        emit SuccessQuit();
        return QString();
    }
    return grab();
}

// Judged by the reply's final line: its code, then a blank or nothing.
bool Smtp::accepted(const QString &reply, const char *code) const
{
    const QString last = reply.section(QLatin1Char('\n'), 0, 0);
    if (!last.startsWith(QLatin1String(code)))
        return false;
    return last.size() == 3 || last.at(3) == QLatin1Char(' ');
}

bool Smtp::offersStartTls(const QString &reply) const
{
    const QStringList lines = reply.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QString keyword = line.mid(4).trimmed().section(QLatin1Char(' '), 0, 0);
        if (keyword.compare(QLatin1String("STARTTLS"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// STARTTLS, handshake with the server's certificate checked, EHLO again.
bool Smtp::startTls()
{
    if (!accepted(SendLineAndGrab(QStringLiteral("STARTTLS")), "220"))
        return false;
    // Nothing may stand between the 220 and the handshake.
    if (smtpsocket->bytesAvailable() > 0 || !QSslSocket::supportsSsl())
        return false;

    smtpsocket->setPeerVerifyName(smtphost.isEmpty() ? QStringLiteral("localhost") : smtphost);
    smtpsocket->startClientEncryption();
    if (!smtpsocket->waitForEncrypted(Timeout))
        return false;

    response = SendLineAndGrab(QStringLiteral("ehlo ") + QHostInfo::localHostName());
    return accepted(response, "250");
}

void Smtp::PutSendLine()
{
    switch (step) {
    case 1:
        response = SendLineAndGrab(QStringLiteral("ehlo ") + QHostInfo::localHostName());
        if (accepted(response, "250")) {
            // Once the server offers TLS there is no way back to plain text.
            if (offersStartTls(response) && !startTls())
                break;
            step = 2;
            emit SendLine();
        }
        break;
    case 2:
        response = SendLineAndGrab(QStringLiteral("AUTH LOGIN"));
        if (accepted(response, "334")) {
            step = 3;
            emit SendLine();
        }
        break;
    case 3:
        response = SendLineAndGrab(encodeBase64(smtpusername));
        if (accepted(response, "334")) {
            step = 4;
            emit SendLine();
        }
        break;
    case 4:
        response = SendLineAndGrab(encodeBase64(smtppass));
        if (accepted(response, "235")) {
            step = 5;
            emit SendLine();
        }
        break;
    case 5:
        response = SendLineAndGrab(QStringLiteral("MAIL FROM: ") + from);
        if (accepted(response, "250")) {
            step = 6;
            emit SendLine();
        }
        break;
    case 6:
        response = SendLineAndGrab(QStringLiteral("RCPT TO: ") + rcpt);
        if (accepted(response, "250")) {
            response.clear();
            response = SendLineAndGrab(QStringLiteral("DATA"));
            if (accepted(response, "354")) {
                step = 7;
                emit SendLine();
            }
        }
        break;
    case 7:
        response = SendLineAndGrab(message + QStringLiteral("\r\n."));
        if (accepted(response, "250")) {
            step = 8;
            emit SendLine();
        }
        break;
    case 8:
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
    const int minutes = std::abs(offset) / 60;
    return QString(offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) + twoDigits(minutes / 60)
        + twoDigits(minutes % 60);
}
