#include "DebugTools.h"
#include "LoopbackPlc.h"
#include "PLCHostLink.h"
#include "ProcessMeasures.h"
#include "QtSocketControl.h"
#include "TraceCapture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace {

// The shipped adapter, except that the first time it reports "connected" it first runs the
// event loop until holdUntil() says the peer has done its part. The pass in which the peer
// acts ends the hold, so what the peer sent is in the system, not yet read by Qt.
class HeldSocket : public SocketControl
{
  public:
    mutable std::function<bool()> holdUntil; // state() is const in the interface
    QtSocketControl real;

    bool setProtocol(int protocol) override { return real.setProtocol(protocol); }
    void setRemoteHost(const QString &host) override { real.setRemoteHost(host); }
    QString remoteHost() const override { return real.remoteHost(); }
    bool setRemotePort(qint32 port) override { return real.setRemotePort(port); }
    qint32 remotePort() const override { return real.remotePort(); }
    void setLocalPort(quint16 port) override { real.setLocalPort(port); }
    quint16 localPort() const override { return real.localPort(); }
    qint16 state() const override
    {
        const qint16 state = real.state();
        if (state == StateConnected && holdUntil) {
            QElapsedTimer bound;
            bound.start();
            while (!holdUntil() && bound.elapsed() < 5000)
                QtEventPump().pump(100);
            holdUntil = nullptr;
        }
        return state;
    }
    ConnectCause errorCause() const override { return real.errorCause(); }
    qint32 bytesReceived() const override { return real.bytesReceived(); }
    QString remoteHostIP() const override { return real.remoteHostIP(); }
    void close() override { real.close(); }
    bool connect() override { return real.connect(); }
    QString getData() override { return real.getData(); }
    void discardReceived() override { real.discardReceived(); }
    bool sendData(const QByteArray &bytes) override { return real.sendData(bytes); }
    void setReadBufferSize(qint64 bytes) override { real.setReadBufferSize(bytes); }
};

// The host link client over a socket adapter (by default the real one), the real event pump and
// tick counter, initialised and aimed at 127.0.0.1:port.
template <typename Socket = QtSocketControl> struct RealLink {
    explicit RealLink(quint16 port, HostLinkLimits limits = {}) : link(debug, pump, ticks, limits)
    {
        if (link.hlInit(&socket) != HL_OK)
            qFatal("hlInit failed");
        socket.setRemoteHost(QStringLiteral("127.0.0.1"));
        socket.setRemotePort(port);
    }
    Socket socket;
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
    void streamingPeerIsHeldBack();
    void bytesBeforeTheRequestAreNotItsResponse();
    void peerClosedBeforeTheRequest_data();
    void peerClosedBeforeTheRequest();
    void keptConnectionEndedAfterEachAnswer_data();
    void keptConnectionEndedAfterEachAnswer();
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
    RealLink<> real(plc.port());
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
    RealLink<> real(port);
    qint32 value = 0;
    QCOMPARE(real.link.hlReadDevice(QStringLiteral("MR10000"), value), HL_FAILED);
    QCOMPARE(real.link.linkLastError(), HLE_CONNECT);
    QCOMPARE(real.link.connectCause(), ConnectCause::ConnectionRefused); // Qt's own error
    QVERIFY(real.trace.messages.contains(QStringLiteral("接続に失敗")));
}

// The fake-clock tests pin the 10000 ms limit; here a short one shows the shipped pump and tick
// counter end a silent wait on time.
void TestHostLinkTcp::silentPeerTimesOut()
{
    LoopbackPlc plc; // never answers
    HostLinkLimits limits;
    limits.responseTimeoutMs = 200;
    RealLink<> real(plc.port(), limits);
    QElapsedTimer wall;
    wall.start();
    QString response;
    QCOMPARE(real.link.SendCommand(QStringLiteral("RD DM0"), response), HL_FAILED);
    const qint64 waited = wall.elapsed();
    QCOMPARE(real.link.linkLastError(), HLE_RESPONSE_TIMEOUT);
    // Both clocks count whole milliseconds, so the wall time may read one less than the limit.
    QVERIFY2(waited >= 199, qPrintable(QString::number(waited)));
    QVERIFY(real.trace.messages.contains(QStringLiteral("応答がタイムアウトしました")));
    QCOMPARE(real.socket.state(), SocketControl::StateClosed); // the exchange closed it
}

// The connection stays open after a successful read; a peer that goes on sending must be held
// back by TCP's flow control, not piled up in the client's memory.
void TestHostLinkTcp::streamingPeerIsHeldBack()
{
    LoopbackPlc plc;
    plc.reply = {"0\r\n"};
    plc.reply.stream = true;
    RealLink<> real(plc.port());
    qint32 value = 5;
    const qint64 before = residentBytes();
    QCOMPARE(real.link.hlReadDevice(QStringLiteral("DM1000"), value), HL_OK);
    QCOMPARE(value, 0);
    QVERIFY(QTest::qWaitFor([&] { return plc.streamEnded; }, 60000));
    const qint64 grown = residentBytes() - before;
    qInfo("streamed %lld bytes, resident memory grew by %lld bytes", plc.streamed, grown);
    QVERIFY2(plc.streamBlocked, "the client read everything the peer sent");

    plc.reply = {"00012\r\n"};
    QCOMPARE(real.link.hlReadDevice(QStringLiteral("DM1000"), value), HL_OK);
    QCOMPARE(value, 12);

    if (kAddressSanitizer)
        QSKIP("the address sanitizer keeps freed memory, so resident memory says nothing here");
    QVERIFY2(before > 0, "no /proc/self/status");
    QVERIFY2(grown < 16 << 20, qPrintable(QString::number(grown)));
}

// A line the peer sent on accept, before the request, is in the system by the time the request
// is written; it must not be taken for the response.
void TestHostLinkTcp::bytesBeforeTheRequestAreNotItsResponse()
{
    LoopbackPlc plc;
    plc.greeting = "JUNK\r\n";
    plc.reply = {"00012\r\n"};
    RealLink<HeldSocket> held(plc.port());
    held.socket.holdUntil = [&] { return plc.greetingsSent == 1; };

    qint32 value = 5;
    const qint32 result = held.link.hlReadDevice(QStringLiteral("DM1000"), value);
    QCOMPARE(plc.greetingsSent, 1);
    QVERIFY2(result == HL_OK, qPrintable(held.trace.messages.join(u'\n')));
    QCOMPARE(value, 12);
    QVERIFY(!held.trace.messages.join(u'\n').contains(QStringLiteral("JUNK")));
}

namespace {

// How the peer ends a connection: only its own side, still reading, or the whole connection.
void addPeerEndRows()
{
    QTest::addColumn<bool>("halfClose");
    QTest::newRow("half-closes and still reads") << true;
    QTest::newRow("closes") << false;
}

} // namespace

void TestHostLinkTcp::peerClosedBeforeTheRequest_data()
{
    addPeerEndRows();
}

// The peer ends its side between the connect and the request, and the end of the stream is in
// the system when the request goes out. The discard must not take it for a state change: the
// request is written, as TCP allows on a half-closed connection, and the wait finds the closed
// connection (516), with the trace lines of the steps that really ran.
void TestHostLinkTcp::peerClosedBeforeTheRequest()
{
#ifndef Q_OS_UNIX
    QSKIP("half-closing the peer's side needs shutdown()");
#else
    QFETCH(bool, halfClose);
    LoopbackPlc plc;
    plc.reply = {"00012\r\n"};
    bool ended = false;
    plc.onAccept = [&](QTcpSocket *client) {
        if (halfClose)
            ::shutdown(int(client->socketDescriptor()), SHUT_WR);
        else
            client->close();
        ended = true;
    };
    RealLink<HeldSocket> held(plc.port());
    held.trace.clear();
    held.socket.holdUntil = [&] { return ended; };

    qint32 value = 5;
    QCOMPARE(held.link.hlReadDevice(QStringLiteral("DM1000"), value), HL_FAILED);
    QCOMPARE(held.link.linkLastError(), HLE_CONNECTION_LOST);
    const QString closed = QStringLiteral("コネクションを切断");
    QCOMPARE(
        held.trace.messages,
        (QStringList{QStringLiteral("接続開始..."),
                     QStringLiteral("接続完了(127.0.0.1:%1)").arg(plc.port()),
                     QStringLiteral("データを送信(RD DM1000\\r)"), QStringLiteral("応答待機中..."),
                     QStringLiteral("応答待機中にコネクション異常"), closed, closed}));
    if (halfClose)
        QVERIFY(QTest::qWaitFor([&] { return !plc.requests.isEmpty(); }, 5000));
    QCOMPARE(plc.requests, halfClose ? QList<QByteArray>{"RD DM1000\r"} : QList<QByteArray>{});
#endif
}

void TestHostLinkTcp::keptConnectionEndedAfterEachAnswer_data()
{
    addPeerEndRows();
}

// Keep mode against a PLC that ends the connection right after each answer, over the shipped
// socket and pump: each read goes out on the kept connection before its end has been seen, meets
// the end of the stream, and is sent once more on a fresh connection. Every read succeeds.
void TestHostLinkTcp::keptConnectionEndedAfterEachAnswer()
{
#ifndef Q_OS_UNIX
    QSKIP("half-closing the peer's side needs shutdown()");
#else
    QFETCH(bool, halfClose);
    LoopbackPlc plc;
    int connections = 0;
    plc.onAccept = [&](QTcpSocket *) { ++connections; };
    plc.reply = {"00012\r\n"};
    plc.reply.halfCloseAfter = halfClose;
    plc.reply.closeAfter = !halfClose;
    RealLink<> real(plc.port());
    real.link.setConnectionMode(ConnectionMode::Keep);
    constexpr int reads = 5;
    for (int i = 0; i < reads; ++i) {
        qint32 value = 0;
        QVERIFY2(real.link.hlReadDevice(QStringLiteral("DM1000"), value) == HL_OK,
                 qPrintable(real.trace.messages.join(u'\n')));
        QCOMPARE(value, 12);
    }
    QVERIFY2(connections > 1, qPrintable(QString::number(connections)));
    QVERIFY(real.trace.messages.contains(QStringLiteral("応答待機中にコネクション異常")));
#endif
}

QTEST_GUILESS_MAIN(TestHostLinkTcp)
#include "tst_hostlinktcp.moc"
