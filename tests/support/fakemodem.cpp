/*
 * Runs the Python modem script as a child process and exchanges data with it through two files in
 * the test's directory: a control file that the test replaces, and a record file whose lines are
 * tagged by kind. start waits for a READY line that names the pty. The query methods read the
 * record file again on every call.
 */
#include "fakemodem.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

FakeModem::FakeModem(const QString &dir)
    : m_record(dir + QStringLiteral("/modem_record.txt"))
    , m_control(dir + QStringLiteral("/modem_control.txt"))
{
}

bool FakeModem::startAt(const QString &link)
{
    m_link = link;
    return start();
}

bool FakeModem::start()
{
    const QString script = QStringLiteral(QV_TEST_SOURCE_DIR) + QStringLiteral("/peers/sms_modem.py");
    QStringList args { script, QStringLiteral("--record"), m_record, QStringLiteral("--control"), m_control };
    if (!m_link.isEmpty())
        args << QStringLiteral("--link") << m_link;
    if (!m_peer.start(QStringLiteral("/usr/bin/python3"), args))
        return false;
    // Waits up to 30 seconds; the pty path is the first non-space word after READY.
    if (!m_peer.waitForOutput("READY ", 30000))
        return false;
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral("READY (\\S+)")).match(QString::fromUtf8(m_peer.output()));
    m_pty = m.captured(1);
    // False when no match follows READY, and m_pty is then empty.
    return m.hasMatch();
}

void FakeModem::setControl(const QString &text)
{
    // Writing to a .new file and renaming it means the script never reads a half-written control
    // file.
    QFile f(m_control + QStringLiteral(".new"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    f.close();
    // QFile::rename refuses an existing target, so the old file is removed first.
    QFile::remove(m_control);
    QVERIFY(QFile::rename(f.fileName(), m_control));
}

QStringList FakeModem::lines(const QString &kind) const
{
    QFile f(m_record);
    QStringList out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QString prefix = kind + QLatin1Char(' ');
    // Lines are read as Latin-1; the kind and one space are stripped.
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QString s = QString::fromLatin1(line);
        if (s.startsWith(prefix))
            out << s.mid(prefix.size());
    }
    return out;
}

QStringList FakeModem::commands() const
{
    QStringList out;
    for (const QString &line : lines(QStringLiteral("CMD")))
        out << line.section(QLatin1Char(' '), 1);
    return out;
}

QSet<int> FakeModem::bauds() const
{
    QSet<int> out;
    for (const QString &line : lines(QStringLiteral("CMD")))
        out << line.section(QLatin1Char(' '), 0, 0).toInt();
    return out;
}
