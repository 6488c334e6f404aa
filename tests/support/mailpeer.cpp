/*
 * Drives a Python SMTP server that records everything into its own temporary directory. start
 * passes it the account and reads the port from its READY line. The accessors read the files the
 * server wrote. Each connection adds one line to connections.log, events go to events.log, and
 * message n is stored as a zero-padded n.eml with its envelope in n.json.
 */
#include "mailpeer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "peerscript.h"

MailPeer::MailPeer(const QString &user, const QString &password)
    : m_user(user)
    , m_password(password)
{
}

bool MailPeer::start(const QStringList &extra)
{
    if (!m_dir.isValid())
        return false;
    const QStringList args { peerScript(QStringLiteral("smtp_aiosmtpd.py")),
                             QStringLiteral("--outdir"),
                             m_dir.path(),
                             QStringLiteral("--user"),
                             m_user,
                             QStringLiteral("--password"),
                             m_password };
    if (!m_proc.start(QStringLiteral("/usr/bin/python3"), args + extra))
        return false;
    // readyPort gives 0 when the server never reported a port, which makes start fail.
    m_port = readyPort(m_proc);
    return m_port != 0;
}

QStringList MailPeer::events() const
{
    QFile f(m_dir.filePath(QStringLiteral("events.log")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int MailPeer::connections() const
{
    QFile f(m_dir.filePath(QStringLiteral("connections.log")));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // Counts newline characters, so a last line without a newline is not counted.
    return int(f.readAll().count('\n'));
}

QStringList MailPeer::messages() const
{
    // Names are zero-padded to three digits, so name order matches number order: 002.eml sorts
    // before 010.eml.
    return QDir(m_dir.path()).entryList({ QStringLiteral("*.eml") }, QDir::Files, QDir::Name);
}

QByteArray MailPeer::content(int n) const
{
    // n = 7 reads 007.eml. A missing file gives an empty array.
    QFile f(m_dir.filePath(QStringLiteral("%1.eml").arg(n, 3, 10, QLatin1Char('0'))));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject MailPeer::envelope(int n) const
{
    QFile f(m_dir.filePath(QStringLiteral("%1.json").arg(n, 3, 10, QLatin1Char('0'))));
    // A missing file or invalid JSON gives an empty object.
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

QStringList MailPeer::recipients(int n) const
{
    QStringList out;
    // Takes the "rcpt_tos" array of the envelope. Non-string entries come out as empty strings.
    for (const QJsonValue &v : envelope(n).value(QStringLiteral("rcpt_tos")).toArray())
        out << v.toString();
    return out;
}

bool MailPeer::startOn(quint16 port, const QStringList &extra)
{
    // The port is placed before extra. The call fails unless the server reports exactly the port
    // asked for.
    return start(QStringList { QStringLiteral("--port"), QString::number(port) } + extra) && m_port == port;
}
