#include "DebugTools.h"
#include "PLCHostLink.h"
#include "PlcSimProcess.h"
#include "QtSocketControl.h"
#include "Wine.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// The connections the simulator's log shows: how many were made, how many are still open, and
// the client addresses that sent requests.
struct SeenConnections {
    int made = 0;
    int open = 0;
    QStringList requestPeers;
};

SeenConnections seen(const QStringList &log)
{
    // "hh:mm:ss.zzz PEER what"
    static const QRegularExpression line(QStringLiteral("^\\S+ (\\S+) (.*)$"));
    SeenConnections c;
    for (const QString &entry : log) {
        const QRegularExpressionMatch m = line.match(entry);
        if (!m.hasMatch())
            continue;
        const QString what = m.captured(2);
        if (what == u"connected") {
            ++c.made;
            ++c.open;
        } else if (what == u"disconnected") {
            --c.open;
        } else if (what.startsWith(QStringLiteral("< "))) {
            if (!c.requestPeers.contains(m.captured(1)))
                c.requestPeers.append(m.captured(1));
        }
    }
    return c;
}

// A viewer's host link client over the shipped socket, pump and clock, aimed at the simulator.
struct Viewer {
    Viewer(ConnectionMode mode, quint16 port)
    {
        debug.setSink([](const QString &) {});
        link.setConnectionMode(mode);
        if (link.hlInit(&socket) != HL_OK)
            qFatal("hlInit failed");
        socket.setRemoteHost(QStringLiteral("127.0.0.1"));
        socket.setRemotePort(port);
    }
    QtSocketControl socket;
    QtEventPump pump;
    QtTickCounter ticks;
    DebugTools debug;
    PLCHostLink link{debug, pump, ticks};
};

} // namespace

// Each connection mode against the simulator over the shipped socket, pump and clock: the
// connections the PLC sees during a run of reads and between them.
class TestConnectionModes : public QObject
{
    Q_OBJECT
  private slots:
    void readsAgainstSimulator_data();
    void readsAgainstSimulator();
    void twoViewersOnOneSlot_data();
    void twoViewersOnOneSlot();
};

void TestConnectionModes::readsAgainstSimulator_data()
{
    QTest::addColumn<ConnectionMode>("mode");
    QTest::addColumn<int>("reads");
    QTest::addColumn<int>("openBetweenReads");
    QTest::addColumn<int>("connections"); // made over the whole run
    QTest::addColumn<QStringList>("plcOptions");
    QTest::newRow("keep: 1,000 reads over one connection")
        << ConnectionMode::Keep << 1000 << 1 << 1 << QStringList{};
    QTest::newRow("close: none open between reads")
        << ConnectionMode::Close << 50 << 0 << 50 << QStringList{};
    QTest::newRow("per-read: the last one stays open")
        << ConnectionMode::PerRead << 50 << 1 << 50 << QStringList{};
    // Most reads follow the previous one at once, before its close has been seen: the request
    // goes out on the closed connection and again on a fresh one.
    QTest::newRow("keep: a PLC that closes after each answer")
        << ConnectionMode::Keep << 50 << 0 << 50 << QStringList{"--close-after-response"};
}

void TestConnectionModes::readsAgainstSimulator()
{
    QFETCH(ConnectionMode, mode);
    QFETCH(int, reads);
    QFETCH(int, openBetweenReads);
    QFETCH(int, connections);
    QFETCH(QStringList, plcOptions);
    if (plcOptions.contains(QStringLiteral("--close-after-response")))
        SKIP_UNDER_WINE("under Wine a read against a simulator that closes after each answer sees "
                        "the close before the answer (516); a read looks at the connection first");

    constexpr int devices = 10;
    QStringList arguments = plcOptions;
    for (int d = 0; d < devices; ++d)
        arguments << QStringLiteral("--set") << QStringLiteral("DM%1=%2").arg(d).arg(d * 111 + 7);
    PlcSimProcess plc;
    QVERIFY2(plc.start(arguments), qPrintable(plc.error()));

    Viewer viewer(mode, plc.port());
    PLCHostLink &link = viewer.link;

    for (int i = 0; i < reads; ++i) {
        const int d = i % devices;
        qint32 value = -1;
        QVERIFY2(link.hlReadDevice(QStringLiteral("DM%1").arg(d), value) == HL_OK,
                 qPrintable(QStringLiteral("read %1: code %2").arg(i).arg(link.linkLastError())));
        QCOMPARE(value, d * 111 + 7);
        // Checked on a few reads only: each check waits for the simulator's log to catch up.
        if (i % 10 == 0 || i == reads - 1) {
            const SeenConnections c = seen(plc.logUntil([&](const QStringList &log) {
                const SeenConnections now = seen(log);
                return now.made >= qMin(i + 1, connections) && now.open == openBetweenReads;
            }));
            QVERIFY2(c.open == openBetweenReads,
                     qPrintable(QStringLiteral("after read %1: %2 open").arg(i).arg(c.open)));
        }
    }
    const SeenConnections c =
        seen(plc.logUntil([&](const QStringList &log) { return seen(log).made >= connections; }));
    QCOMPARE(c.made, connections);
    if (connections == 1)
        QCOMPARE(c.requestPeers.size(), 1);
    link.closeKeptConnection();
    QVERIFY2(plc.stop(), "the simulator did not end cleanly");
}

void TestConnectionModes::twoViewersOnOneSlot_data()
{
    QTest::addColumn<ConnectionMode>("mode");
    QTest::addColumn<bool>("secondServed");
    QTest::newRow("close: the slot is free between reads") << ConnectionMode::Close << true;
    QTest::newRow("per-read: the first viewer holds it") << ConnectionMode::PerRead << false;
    QTest::newRow("keep: the first viewer holds it") << ConnectionMode::Keep << false;
}

// A PLC with one connection slot and two viewers taking turns: only a mode that closes after
// each read lets both read.
void TestConnectionModes::twoViewersOnOneSlot()
{
    SKIP_UNDER_WINE("Wine does not always report the simulator closing a refused connection");
    QFETCH(ConnectionMode, mode);
    QFETCH(bool, secondServed);
    PlcSimProcess plc;
    QVERIFY2(plc.start({"--max-clients", "1", "--set", "DM0=42"}), qPrintable(plc.error()));
    Viewer viewers[2]{{mode, plc.port()}, {mode, plc.port()}};
    // One round only in per-read mode: a viewer's next connect may reach the PLC before the
    // close of its previous connection, and with one slot its own read is then refused too.
    const int rounds = mode == ConnectionMode::PerRead ? 1 : 5;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 2; ++i) {
            qint32 value = 0;
            const bool ok = viewers[i].link.hlReadDevice(QStringLiteral("DM0"), value) == HL_OK;
            QCOMPARE(ok, i == 0 || secondServed);
            QCOMPARE(value, ok ? 42 : 0);
            if (mode == ConnectionMode::Close) // the slot is free once the simulator saw the close
                QCOMPARE(seen(plc.logUntil([](const QStringList &log) {
                             return seen(log).open == 0;
                         })).open,
                         0);
        }
    }
    QVERIFY2(plc.stop(), "the simulator did not end cleanly");
}

QTEST_GUILESS_MAIN(TestConnectionModes)
#include "tst_connectionmodes.moc"
