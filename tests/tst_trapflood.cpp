#include <atomic>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include "inital.h"
#include "netsnmppeer.h"
#include "pdu.h"
#include "peerprocess.h"
#include "snmp.h"
#include "snmpstation.h"
#include "snmptarget.h"
#include "socketdrops.h"
#include "traplistenerstate.h"
#include "trapportnotice.h"

// Traps the system drops at a full receive buffer of the trap port are
// counted, as many as the system itself counts, and said on stderr and in
// the status bar.

namespace {

// The trap callback holds the I/O thread while held is set (so the socket
// fills), at most a minute.
std::atomic<bool> s_held { false };
std::atomic<bool> s_holding { false };
std::atomic<int> s_traps { 0 };

// The warnings of the process (the station's lines on stderr).
QMutex s_warningsLock;
QStringList s_warnings;

void keepWarning(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtWarningMsg)
        return;
    QMutexLocker locker(&s_warningsLock);
    s_warnings.append(text);
}

int warningsWith(const QString &text)
{
    QMutexLocker locker(&s_warningsLock);
    return int(s_warnings.filter(text).size());
}

void holdingTrap(int reason, Snmp *, Pdu &, SnmpTarget &, void *)
{
    if (reason != SNMP_CLASS_NOTIFICATION)
        return;
    ++s_traps;
    for (int i = 0; i < 6000 && s_held; ++i) {
        s_holding = true;
        QThread::msleep(10);
    }
    s_holding = false;
}

// What the system counts as dropped on the UDP socket bound to port, from
// /proc/net/udp; -1 when no such socket.
qint64 systemDropsOnPort(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 12 && fields.at(1).endsWith(local))
            return fields.last().toLongLong();
    }
    return -1;
}

// A UDP socket of the test's own, bound to a loopback port.
struct RawSocket
{
    RawSocket()
        : fd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
    }
    ~RawSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    quint16 bind()
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(a);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            return 0;
        return ntohs(a.sin_port);
    }
    bool sendTo(quint16 port, const QByteArray &datagram)
    {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0,
                        reinterpret_cast<sockaddr *>(&to), sizeof(to))
            == datagram.size();
    }
    int fd;
};

// What snmptrap sends for an on-battery trap, as one datagram.
QByteArray capturedTrap(const QString &dir)
{
    QUdpSocket catcher;
    if (!catcher.bind(QHostAddress::LocalHost, 0))
        return QByteArray();
    QByteArray output;
    if (runNetSnmpTool(QStringLiteral("/usr/bin/snmptrap"),
                       { QStringLiteral("-v2c"), QStringLiteral("-c"), QStringLiteral("public"),
                         QStringLiteral("127.0.0.1:%1").arg(catcher.localPort()), QString(),
                         QStringLiteral("1.3.6.1.2.1.33.2.1") },
                       dir, &output)
        != 0)
        return QByteArray();
    if (!catcher.waitForReadyRead(10000))
        return QByteArray();
    QByteArray datagram(int(catcher.pendingDatagramSize()), '\0');
    catcher.readDatagram(datagram.data(), datagram.size());
    return datagram;
}

} // namespace

class TestTrapFlood : public QObject
{
    Q_OBJECT

private slots:
    void socketCountsDrops_data();
    void socketCountsDrops();
    void floodedTrapPortSaid();
};

void TestTrapFlood::socketCountsDrops_data()
{
    QTest::addColumn<bool>("moreAfter");
    // The drops told by a datagram queued after them, or found once the
    // socket has been read empty (a burst that ended).
    QTest::newRow("told by the next datagram") << true;
    QTest::newRow("burst then silence") << false;
}

void TestTrapFlood::socketCountsDrops()
{
    QFETCH(bool, moreAfter);
    RawSocket receiver;
    RawSocket sender;
    const int small = 4096;
    QVERIFY(::setsockopt(receiver.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)) == 0);
    const quint16 port = receiver.bind();
    QVERIFY(port != 0);
    QVERIFY(sender.bind() != 0);
    SocketDrops drops;
    QVERIFY(drops.watch(receiver.fd));
    const QByteArray datagram(100, 'x');
    for (int i = 0; i < 200; ++i)
        QVERIFY(sender.sendTo(port, datagram));
    const qint64 system = systemDropsOnPort(port);
    QVERIFY2(system > 0, "the burst did not overflow the socket");

    // Read as the listener reads: a peek, then the datagram itself.
    QByteArray buffer;
    int read = 0;
    const auto readAll = [&] {
        while (drops.peek(buffer) == datagram.size()
               && ::recv(receiver.fd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT) == datagram.size())
            ++read;
    };
    readAll();
    QCOMPARE(read + system, qint64(200));
    read = 0;
    // Queued before the drops: they told of none.
    QCOMPARE(drops.take(), quint64(0));
    if (moreAfter) {
        QVERIFY(sender.sendTo(port, datagram));
        readAll();
    } else {
        drops.check();
    }
    QCOMPARE(drops.take(), quint64(system));
    // Told once.
    drops.check();
    QVERIFY(sender.sendTo(port, datagram));
    readAll();
    QCOMPARE(read, moreAfter ? 2 : 1);
    QCOMPARE(drops.take(), quint64(0));
}

void TestTrapFlood::floodedTrapPortSaid()
{
    const QtMessageHandler previous = qInstallMessageHandler(keepWarning);
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    std::unique_ptr<QTemporaryDir> dir(startSnmpStation());
    QVERIFY(dir);
    const QByteArray trap = capturedTrap(dir->path());
    QVERIFY(!trap.isEmpty());
    const quint64 before = TrapListenerState::systemDrops();

    QMainWindow window;
    window.statusBar();
    window.show();
    new TrapPortNotice(&window);
    const quint16 port = PeerProcess::freeUdpPort();
    snmp->notify_set_listen_port(port);
    QCOMPARE(snmp->notify_register(holdingTrap, nullptr), int(SNMP_CLASS_SUCCESS));
    QTRY_VERIFY_WITH_TIMEOUT(snmp->listener_open(), 30000);

    // The reader held on the first trap while a burst fills the socket.
    RawSocket sender;
    QVERIFY(sender.bind() != 0);
    s_held = true;
    QVERIFY(sender.sendTo(port, trap));
    QTRY_VERIFY_WITH_TIMEOUT(s_holding.load(), 30000);
    int sent = 1;
    while (systemDropsOnPort(port) <= 0 && sent < 400000) {
        for (int i = 0; i < 1000; ++i)
            QVERIFY(sender.sendTo(port, trap));
        sent += 1000;
    }
    const qint64 system = systemDropsOnPort(port);
    QVERIFY2(system > 0, "the burst did not overflow the trap port");
    s_held = false;

    // Every datagram the socket kept is read; the rest is counted.
    QTRY_COMPARE_WITH_TIMEOUT(qint64(s_traps.load()) + system, qint64(sent), 120000);
    QTRY_COMPARE_WITH_TIMEOUT(TrapListenerState::systemDrops() - before, quint64(system), 30000);
    const QString said = QStringLiteral("SNMP: %1 traps dropped by the system since the last report: the "
                                        "receive buffer of trap port %2 was full")
                             .arg(system)
                             .arg(port);
    QTRY_COMPARE_WITH_TIMEOUT(warningsWith(said), 1, 10000);
    QLabel *label = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (label = window.findChild<QLabel *>(QStringLiteral("trapDropLabel"))) && label->isVisible(), 10000);
    QCOMPARE(label->text(),
             QStringLiteral("Traps lost by the system: %1 (the receive buffer of the trap port was full)")
                 .arg(system));

    // Traps after the flood arrive, and no drop is said twice.
    const int traps = s_traps;
    QVERIFY(sender.sendTo(port, trap));
    QTRY_COMPARE_WITH_TIMEOUT(s_traps.load(), traps + 1, 30000);
    QCOMPARE(TrapListenerState::systemDrops() - before, quint64(system));
    QCOMPARE(warningsWith(QStringLiteral("traps dropped by the system")), 1);

    snmp->notify_unregister();
    snmp_thread *none = nullptr;
    shutDownSnmp(none);
}

QTEST_MAIN(TestTrapFlood)
#include "tst_trapflood.moc"
