#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include "fleetsim.h"
#include "tcpconnection.h"

class event_thread;
class net_thread;
class snmp_thread;

struct FleetOptions
{
    QString protocol = QStringLiteral("snmp"); // "snmp" or "modbus"
    int units = 1000;
    int cycles = 10;
    int seed = 1;
    QString base = QStringLiteral("127.40.0.1");
    QString fleetProgram;
    QString floorDir; // holds floor_snmp/ and floor_modbus/; empty: no floor
    QString followUp = QStringLiteral("bulk"); // the SNMP floor's follow-up: bulk or get
    bool pollOnly = false; // polling only: no storm, data pass or tree refresh
    int dataSeconds = 0; // with the pollers running, data_save_time 0 this long (0: not run)
    int dataWriters = 0; // data_thread's writer threads for it (0: its own number)
    int dataCommit = 0; // seconds between two commits of a day file for it (0: data_thread's own)
};

// One protocol against N simulated units, in this process: first the floor
// program of the protocol against the same fleet, then the station's pollers
// and event engine without the window, one storm of lost and returning
// units, one data pass and one tree refresh of the main window. Prints its
// details on stdout and keeps the figures by name (the floor's as floor_*).
class FleetBench : private TcpConnection::Observer
{
public:
    explicit FleetBench(const FleetOptions &options);
    ~FleetBench() override;

    bool run();
    QMap<QString, double> figures() const { return m_figures; }
    QString error() const { return m_error; }

private:
    // One sweep of the records; the counts are over all devices.
    struct Scan
    {
        int lost = 0; // comm_lost set
        int prevLost = 0; // the engine has seen the loss
        int settled = 0; // on line, engine up to date, status bits as before the storm
    };
    struct Wave
    {
        qint64 start = 0;
        qint64 end = -1;
        qint64 startUs = -1; // Modbus/TCP: first request out, last reply in
        qint64 endUs = -1;
        bool complete = false;
    };

    bool prepareDirectory();
    bool startFleet();
    void runFloor();
    void startStation();
    void stopStation();
    bool warmUp();
    void measureCycles();
    void eventStorm();
    void verifyEvents();
    void dataPass(bool stationRunning);
    // data_thread with data_save_time 0 beside the pollers for dataSeconds.
    void dataEverySecond();
    void treeRefresh();

    // SNMP: requests queued or in flight.
    bool busy();
    // Modbus/TCP: time stamps of each unit's requests and replies.
    void hookSockets(bool on);
    void sent(const TcpConnection &connection) override;
    void received(const TcpConnection &connection) override;
    // Devices marked communication-lost (1) by index.
    void collectSilent(std::vector<unsigned char> *silent);
    int countLossesSince(std::vector<unsigned char> *wasOnline);
    Scan scan(std::vector<int> *changedNow = nullptr);
    double stationCpu() const;
    qint64 now() const { return m_clock.elapsed(); }
    bool waitForRows(int device, int rows, qint64 deadline);
    void setFigure(const QString &key, double value) { m_figures.insert(key, value); }

    FleetOptions m_options;
    bool m_snmp = true;
    QTemporaryDir m_dir;
    FleetSim m_fleet;
    int m_snmpPort = 0;
    int m_trapPort = 0;
    int m_modbusPort = 0;

    std::unique_ptr<event_thread> m_events;
    std::unique_ptr<net_thread> m_net;
    std::unique_ptr<snmp_thread> m_snmpPoller;

    QElapsedTimer m_clock;
    std::unique_ptr<std::atomic<qint64>[]> m_writeUs;
    std::unique_ptr<std::atomic<qint64>[]> m_readUs;
    // Unit index of each connection, set before the hook is.
    QHash<const TcpConnection *, int> m_hooked;
    std::vector<quint32> m_expectedBits;
    std::vector<int> m_rowMark;
    QStringList m_ips;
    QHash<QString, int> m_index;
    QMap<QString, double> m_figures;
    QString m_error;
};
