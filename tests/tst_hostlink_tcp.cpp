/*
 * Runs the host link client over real TCP sockets against a scripted peer on the loopback
 * interface. The peer lives in the test's own thread, so it can accept, read and answer only while
 * the client's wait runs the event loop. Each test starts a peer or picks a closed port, aims a
 * fresh client at that port, makes one blocking call, then checks the return code, the last error
 * and the trace. The table-driven test also compares the bytes the peer received and the socket
 * state left behind.
 */
#include "DebugTools.h"
#include "PLCHostLink.h"
#include "QtSocketControl.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

// A PLC on 127.0.0.1 inside the test: reads one CR-terminated request, then behaves as told.
class LoopbackPeer : public QObject
{
    Q_OBJECT
  public:
    enum Behaviour { Answer, CloseAfterRequest, Silent };

    // A segment of 0 sends the whole reply in one write; a positive one cuts it into pieces of
    // that many bytes, gapMs apart.
    LoopbackPeer(Behaviour behaviour, QByteArray reply = {}, int segment = 0, int gapMs = 0)
        : m_behaviour(behaviour), m_reply(std::move(reply)), m_segment(segment), m_gapMs(gapMs)
    {
        // Port 0 lets the system pick a free port, which port() then reports.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                connect(client, &QTcpSocket::readyRead, this, [this, client] { onData(client); });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray received;

  private:
    void onData(QTcpSocket *client)
    {
        // TCP may split the request, so bytes pile up until the last one is CR. The buffer is
        // never cleared, so a repeated request would show in it.
        received += client->readAll();
        if (!received.endsWith('\r'))
            return;
        if (m_behaviour == CloseAfterRequest)
            client->disconnectFromHost();
        else if (m_behaviour == Answer)
            sendFrom(client, 0);
    }
    // Sends one piece and schedules the next. With "-00042\r\n" and segment 1, offsets 0 to 7 each
    // write a byte and the call at offset 8 stops. The QPointer turns null if the socket is
    // deleted between two pieces.
    void sendFrom(QPointer<QTcpSocket> client, qsizetype offset)
    {
        if (!client || offset >= m_reply.size())
            return;
        const qsizetype n = m_segment > 0 ? m_segment : m_reply.size();
        client->write(m_reply.mid(offset, n));
        // Pushes this piece out now, so it isn't merged with the next.
        client->flush();
        // With this as context, a pending shot is dropped when the peer is destroyed.
        QTimer::singleShot(m_gapMs, this,
                           [this, client, offset, n] { sendFrom(client, offset + n); });
    }

    QTcpServer m_server;
    Behaviour m_behaviour;
    QByteArray m_reply;
    int m_segment;
    int m_gapMs;
};

// The host link client over the real adapter, event pump and tick counter.
struct RealLink {
    explicit RealLink(quint16 port)
    {
        // Drops the first nine characters of each line, so tests can match whole entries by their
        // text.
        debug.setSink([this](const QString &line) { trace.append(line.mid(9)); });
        if (link.hlInit(&socket) != HL_OK)
            qFatal("hlInit failed");
        socket.setRemoteHost(QStringLiteral("127.0.0.1"));
        socket.setRemotePort(port);
    }
    QtSocketControl socket;
    QtEventPump pump;
    QtTickCounter ticks;
    DebugTools debug;
    QStringList trace;
    // Declared last because its initialiser uses debug, pump and ticks, which must be constructed
    // first.
    PLCHostLink link{debug, pump, ticks};
};

} // namespace

class TestHostLinkTcp : public QObject
{
    Q_OBJECT
  private slots:
    void reads_data();
    void reads();
    void refusedPort();
    void silentPeerTimesOutAfter10s();
};

void TestHostLinkTcp::reads_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("segment");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("value");

    QTest::newRow("normal read") << int(LoopbackPeer::Answer) << QByteArray("00012\r\n") << 0 << 0
                                 << 0 << 12;
    QTest::newRow("single-byte segments with pauses")
        << int(LoopbackPeer::Answer) << QByteArray("-00042\r\n") << 1 << 30 << 0 << -42;
    QTest::newRow("peer closes after the request")
        << int(LoopbackPeer::CloseAfterRequest) << QByteArray() << 0 << 0 << HLE_CONNECTION_LOST
        << 0;
    // 70000 digits with no line end: eight pieces of 8192 bytes, then one of 4464.
    QTest::newRow("response over the bound") << int(LoopbackPeer::Answer) << QByteArray(70000, '1')
                                             << 8192 << 1 << HLE_RESPONSE_TOO_LONG << 0;
}

void TestHostLinkTcp::reads()
{
    QFETCH(int, behaviour);
    QFETCH(QByteArray, reply);
    QFETCH(int, segment);
    QFETCH(int, gapMs);
    QFETCH(int, code);
    QFETCH(int, value);

    LoopbackPeer peer(LoopbackPeer::Behaviour(behaviour), reply, segment, gapMs);
    RealLink real(peer.port());
    // No row expects 5, so a read that leaves the value untouched fails, and failed reads must set
    // it to 0.
    qint32 got = 5;
    QCOMPARE(real.link.hlReadDevice(QStringLiteral("DM1000"), got), code == 0 ? 0 : 1);
    QCOMPARE(real.link.linkLastError(), code);
    QCOMPARE(got, value);
    QCOMPARE(peer.received, QByteArray("RD DM1000\r"));
    QCOMPARE(real.debug.callDepth(), 0);
    QVERIFY(real.trace.contains(QStringLiteral("接続完了(127.0.0.1:%1)").arg(peer.port())));
    // A successful read leaves the connection open; a failed one must not.
    QCOMPARE(real.socket.state() == SocketControl::StateConnected, code == 0);
    if (segment == 1) // the line arrived over several waits
        QVERIFY(real.trace.filter(QStringLiteral("データを受信(")).size() > 1);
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
    QVERIFY(real.trace.contains(QStringLiteral("接続に失敗")));
}

void TestHostLinkTcp::silentPeerTimesOutAfter10s()
{
    LoopbackPeer peer(LoopbackPeer::Silent);
    RealLink real(peer.port());
    QElapsedTimer wall;
    wall.start();
    QString response;
    QCOMPARE(real.link.SendCommand(QStringLiteral("RD DM0"), response), HL_FAILED);
    const qint64 waited = wall.elapsed();
    QCOMPARE(real.link.linkLastError(), HLE_RESPONSE_TIMEOUT);
    // Only the lower bound is checked, so a slow machine can't fail the test.
    QVERIFY2(waited >= 10000, qPrintable(QString::number(waited)));
    QVERIFY(real.trace.contains(QStringLiteral("応答がタイムアウトしました")));
    QCOMPARE(real.socket.state(), SocketControl::StateClosed); // the exchange closed it
}

QTEST_GUILESS_MAIN(TestHostLinkTcp)
#include "tst_hostlink_tcp.moc"
