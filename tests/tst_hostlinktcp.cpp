#include "DebugTools.h"
#include "LoopbackPlc.h"
#include "PLCHostLink.h"
#include "QtSocketControl.h"
#include "TraceCapture.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

namespace {

// The host link client over the real adapter, event pump and tick counter.
struct RealLink {
    explicit RealLink(quint16 port, HostLinkLimits limits = {}) : link(debug, pump, ticks, limits)
    {
        if (link.hlInit(&socket) != HL_OK)
            qFatal("hlInit failed");
        socket.setRemoteHost(QStringLiteral("127.0.0.1"));
        socket.setRemotePort(port);
    }
    QtSocketControl socket;
    QtEventPump pump;
    QtTickCounter ticks;
    DebugTools debug;
    TraceCapture trace{debug};
    PLCHostLink link;
};

} // namespace

class TestHostLinkTcp : public QObject
{
    Q_OBJECT
  private slots:
    void reads_data();
    void reads();
    void refusedPort();
    void silentPeerTimesOut();
};

void TestHostLinkTcp::reads_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("segment");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<bool>("close");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("value");

    QTest::newRow("normal read") << QByteArray("00012\r\n") << 0 << 0 << false << 0 << 12;
    QTest::newRow("single-byte segments with pauses")
        << QByteArray("-00042\r\n") << 1 << 30 << false << 0 << -42;
    QTest::newRow("peer closes after the request")
        << QByteArray() << 0 << 0 << true << HLE_CONNECTION_LOST << 0;
    QTest::newRow("response over the bound")
        << QByteArray(70000, '1') << 8192 << 1 << false << HLE_RESPONSE_TOO_LONG << 0;
}

void TestHostLinkTcp::reads()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, segment);
    QFETCH(int, gapMs);
    QFETCH(bool, close);
    QFETCH(int, code);
    QFETCH(int, value);

    LoopbackPlc plc;
    plc.reply = {reply, 0, segment, gapMs, close};
    RealLink real(plc.port());
    qint32 got = 5;
    QCOMPARE(real.link.hlReadDevice(QStringLiteral("DM1000"), got), code == 0 ? 0 : 1);
    QCOMPARE(real.link.linkLastError(), code);
    QCOMPARE(got, value);
    QCOMPARE(plc.requests, QList<QByteArray>{"RD DM1000\r"});
    QCOMPARE(real.debug.callDepth(), 0);
    QVERIFY(real.trace.messages.contains(QStringLiteral("接続完了(127.0.0.1:%1)").arg(plc.port())));
    QCOMPARE(real.socket.state() == SocketControl::StateConnected, code == 0);
    if (segment == 1) // the line arrived over several waits
        QVERIFY(real.trace.messages.filter(QStringLiteral("データを受信(")).size() > 1);
}

void TestHostLinkTcp::refusedPort()
{
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    } // closed: nothing listens there now
    RealLink real(port);
    qint32 value = 0;
    QCOMPARE(real.link.hlReadDevice(QStringLiteral("MR10000"), value), HL_FAILED);
    QCOMPARE(real.link.linkLastError(), HLE_CONNECT);
    QVERIFY(real.trace.messages.contains(QStringLiteral("接続に失敗")));
}

// The fake-clock tests pin the 10000 ms limit; here a short one shows the shipped pump and tick
// counter end a silent wait on time.
void TestHostLinkTcp::silentPeerTimesOut()
{
    LoopbackPlc plc; // never answers
    HostLinkLimits limits;
    limits.responseTimeoutMs = 200;
    RealLink real(plc.port(), limits);
    QElapsedTimer wall;
    wall.start();
    QString response;
    QCOMPARE(real.link.SendCommand(QStringLiteral("RD DM0"), response), HL_FAILED);
    const qint64 waited = wall.elapsed();
    QCOMPARE(real.link.linkLastError(), HLE_RESPONSE_TIMEOUT);
    QVERIFY2(waited >= 200, qPrintable(QString::number(waited)));
    QVERIFY(real.trace.messages.contains(QStringLiteral("応答がタイムアウトしました")));
    QCOMPARE(real.socket.state(), SocketControl::StateClosed); // the exchange closed it
}

QTEST_GUILESS_MAIN(TestHostLinkTcp)
#include "tst_hostlinktcp.moc"
