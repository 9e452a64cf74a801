#include "BoundedTcpServer.h"

#include <QTimer>

namespace {

// Each timer is the owner's child and its connection the timer's, so neither depends on what
// the HTTP server connects to the socket or disconnects from it.
class QtLimitTimers : public LimitTimers
{
  public:
    QObject *start(QObject *owner, int ms, std::function<void()> expire) override
    {
        auto *timer = new QTimer(owner);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, std::move(expire));
        timer->start(ms);
        return timer;
    }
};

// A complete request line is one that has reached its line feed.
bool holdsRequestLine(QTcpSocket *socket)
{
    return socket->peek(socket->bytesAvailable()).contains('\n');
}

} // namespace

BoundedTcpServer::BoundedTcpServer(HttpLimits limits, LimitTimers *timers, QObject *parent)
    : QTcpServer(parent), m_limits(limits),
      m_ownTimers(timers ? nullptr : std::make_unique<QtLimitTimers>()),
      m_timers(timers ? timers : m_ownTimers.get())
{}

BoundedTcpServer::~BoundedTcpServer() = default;

int BoundedTcpServer::openConnections()
{
    m_sockets.removeIf([](const QPointer<QTcpSocket> &socket) {
        return !socket || socket->state() == QAbstractSocket::UnconnectedState;
    });
    return int(m_sockets.size());
}

int BoundedTcpServer::connectionsFrom(const QHostAddress &peer)
{
    openConnections();
    return int(
        std::count_if(m_sockets.cbegin(), m_sockets.cend(),
                      [&](const QPointer<QTcpSocket> &s) { return s->peerAddress() == peer; }));
}

void BoundedTcpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // One address holding every connection would blind the monitoring for everyone else.
    if (openConnections() >= m_limits.maxConnections ||
        connectionsFrom(socket->peerAddress()) >= m_limits.maxPerPeer) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A full buffer stops reading from the peer (so the kernel's window stops growing too); an
    // unfinished request then meets the deadline. Qt HTTP Server keeps a request's bytes until
    // it is complete, so without this a header that never ends would fill the memory.
    socket->setReadBufferSize(m_limits.maxRequestBytes);
    const auto cut = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    m_timers->start(socket, m_limits.deadlineMs, cut);
    // The request line's limit ends when its line feed arrives. Connected before Qt HTTP Server's
    // own readyRead, so every byte is seen here before it is read; what it has not read yet is
    // looked at again when the limit comes.
    QPointer<QObject> requestLine = m_timers->start(socket, m_limits.requestLineMs, [socket, cut] {
        if (socket->state() != QAbstractSocket::ConnectedState || !holdsRequestLine(socket))
            cut();
    });
    QObject::connect(socket, &QIODevice::readyRead, requestLine, [socket, requestLine] {
        if (holdsRequestLine(socket))
            delete requestLine.data();
    });
    m_sockets.append(socket);
    addPendingConnection(socket);
}
