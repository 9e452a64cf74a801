/*
 * Drives a QtSocketControl against a real server on the loopback interface. init() gives each test
 * a listening server and a new adapter aimed at it; connectAdapter() then connects the two and
 * keeps the server's end as m_peer, through which a test plays the remote side. Network events
 * arrive through the event loop, so tests wait for a state or byte count before checking what
 * follows from it.
 */
#include "QtSocketControl.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// The adapter over a real QTcpSocket against a server on 127.0.0.1.
class TestSocketControl : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void exchangeBothWays();
    void peerCloseKeepsUnreadData();
    void refusedPortIsAnError();
    void closeClearsLatches();
    void hostNameResolvesWithoutBlocking();
    void refusedValues();

  private:
    bool connectAdapter();
    QTcpServer m_server;
    QtSocketControl *m_socket = nullptr;
    // Owned by m_server, whose child it is, so cleanup() drops the pointer without deleting it.
    QTcpSocket *m_peer = nullptr;
};

void TestSocketControl::init()
{
    // Port 0 lets the system pick a free port, which serverPort() then reports.
    QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
    m_socket = new QtSocketControl(this);
    m_socket->setRemoteHost(QStringLiteral("127.0.0.1"));
    QVERIFY(m_socket->setRemotePort(m_server.serverPort()));
}

void TestSocketControl::cleanup()
{
    // The parent outlives the single test, so the adapter is deleted here rather than left to it.
    delete m_socket;
    m_socket = nullptr;
    m_peer = nullptr;
    m_server.close();
}

bool TestSocketControl::connectAdapter()
{
    if (!m_socket->connect())
        return false;
    if (!QTest::qWaitFor([&] { return m_socket->state() == SocketControl::StateConnected; }, 5000))
        return false;
    // The adapter can be connected before the server has processed the incoming connection, so
    // this needs a wait of its own.
    if (!QTest::qWaitFor([&] { return m_server.hasPendingConnections(); }, 5000))
        return false;
    m_peer = m_server.nextPendingConnection();
    return m_peer != nullptr;
}

void TestSocketControl::exchangeBothWays()
{
    QVERIFY(connectAdapter());
    QCOMPARE(m_socket->remoteHostIP(), QStringLiteral("127.0.0.1"));
    QCOMPARE(m_socket->remotePort(), int(m_server.serverPort()));
    QVERIFY(m_socket->localPort() != 0);

    QVERIFY(m_socket->sendData("RD DM0\r"));
    // TCP may deliver in pieces, so wait for the full count: six characters and the \r make 7.
    QTRY_COMPARE(m_peer->bytesAvailable(), qint64(7));
    QCOMPARE(m_peer->readAll(), QByteArray("RD DM0\r"));

    m_peer->write("00012\r\n");
    QTRY_COMPARE(m_socket->bytesReceived(), 7);
    QCOMPARE(m_socket->getData(), QStringLiteral("00012\r\n"));
    QCOMPARE(m_socket->bytesReceived(), 0);
    QCOMPARE(m_socket->state(), SocketControl::StateConnected);
}

void TestSocketControl::peerCloseKeepsUnreadData()
{
    QVERIFY(connectAdapter());
    m_peer->write("1\r\n");
    m_peer->disconnectFromHost();
    // The 3 bytes were sent ahead of the close, so they must still be readable in this state, and
    // reading them must not change it.
    QTRY_COMPARE(m_socket->state(), SocketControl::StateClosing);
    QCOMPARE(m_socket->bytesReceived(), 3);
    QCOMPARE(m_socket->getData(), QStringLiteral("1\r\n"));
    QCOMPARE(m_socket->state(), SocketControl::StateClosing);
}

void TestSocketControl::refusedPortIsAnError()
{
    // Taken before close(), after which serverPort() returns 0.
    const quint16 port = m_server.serverPort();
    m_server.close(); // nothing listens there now
    QVERIFY(m_socket->setRemotePort(port));
    // Starting the attempt succeeds; the refusal shows up later, as StateError.
    QVERIFY(m_socket->connect());
    QTRY_COMPARE(m_socket->state(), SocketControl::StateError);
    QCOMPARE(m_socket->bytesReceived(), 0);
}

void TestSocketControl::closeClearsLatches()
{
    QVERIFY(connectAdapter());
    // Left unread on purpose, so that close() has both data and a closing state to clear.
    m_peer->write("stale");
    m_peer->disconnectFromHost();
    QTRY_COMPARE(m_socket->state(), SocketControl::StateClosing);
    m_socket->close();
    QCOMPARE(m_socket->state(), SocketControl::StateClosed);
    QCOMPARE(m_socket->bytesReceived(), 0);
    m_socket->close(); // harmless when nothing is open
    // The same socket connects again after a close.
    QVERIFY(connectAdapter());
    QCOMPARE(m_socket->state(), SocketControl::StateConnected);
}

void TestSocketControl::hostNameResolvesWithoutBlocking()
{
    // "localhost" comes from the hosts file; the lookup still runs through the event loop.
    m_socket->setRemoteHost(QStringLiteral("localhost"));
    QVERIFY(m_socket->connect());
    // No events have run since connect(), so the lookup cannot have finished yet.
    QCOMPARE(m_socket->state(), SocketControl::StateResolvingHost);
    QTRY_COMPARE(m_socket->state(), SocketControl::StateConnected);
    // The server listens on the IPv4 loopback address alone, so the name has to end up there.
    QCOMPARE(m_socket->remoteHostIP(), QStringLiteral("127.0.0.1"));
}

void TestSocketControl::refusedValues()
{
    QVERIFY(m_socket->setProtocol(0));
    QVERIFY(!m_socket->setProtocol(1));
    QVERIFY(!m_socket->setRemotePort(65536));
    QVERIFY(!m_socket->setRemotePort(-1));
    // The refused ports, 65536 being one past the 16-bit range, leave the one set by init() in
    // place.
    QCOMPARE(m_socket->remotePort(), int(m_server.serverPort()));
    m_socket->setRemoteHost(QString());
    QVERIFY(!m_socket->connect());
}

QTEST_GUILESS_MAIN(TestSocketControl)
#include "tst_socketcontrol.moc"
