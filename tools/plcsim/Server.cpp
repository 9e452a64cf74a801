#include "Server.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

namespace plcsim {

namespace {

// Bounds per-client memory: Qt stops reading the socket when its buffer is full, and nothing is
// taken from it while an answer is pending, so a client that floods requests is throttled by TCP
// instead of growing our buffers.
constexpr qint64 kSocketReadBuffer = 16 * 1024;
constexpr qint64 kReadChunk = 4096;
// A peer that never reads must not keep a closing connection alive for ever.
constexpr int kCloseTimeoutMs = 5000;
// The kernel's queue of connections not yet accepted. Qt's default of 50 overflows when a few
// hundred viewers tick together, and a connect whose SYN is dropped waits out its limit; Linux
// caps it at net.core.somaxconn (4096 by default).
constexpr int kListenBacklog = 1024;

QByteArray seconds(int ms)
{
    return QByteArray::number(ms / 1000.0, 'g', 10) + " s";
}

} // namespace

QByteArray peerName(const QHostAddress &address, quint16 port)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    QByteArray host;
    if (isV4)
        host = QHostAddress(v4).toString().toLatin1();
    else
        host = '[' + address.toString().toLatin1() + ']';
    return host + ':' + QByteArray::number(port);
}

Server::Server(Protocol &protocol, const Faults &faults, int idleTimeoutMs, int maxClients,
               const Log &log, QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_protocol(protocol), m_faults(faults),
      m_idleTimeoutMs(idleTimeoutMs), m_maxClients(maxClients), m_log(log)
{
    connect(m_server, &QTcpServer::newConnection, this, &Server::acceptPending);
}

bool Server::listen(const QHostAddress &address, quint16 port)
{
    m_server->setListenBacklogSize(kListenBacklog);
    // Qt stops taking connections from the kernel while this many wait for acceptPending().
    m_server->setMaxPendingConnections(kListenBacklog);
    if (!m_server->listen(address, port))
        return false;
    if (m_faults.outageAfterMs >= 0)
        QTimer::singleShot(m_faults.outageAfterMs, Qt::PreciseTimer, this, &Server::beginOutage);
    return true;
}

QString Server::errorString() const
{
    return m_server->errorString();
}

QByteArray Server::listenAddress() const
{
    return peerName(m_server->serverAddress(), m_server->serverPort());
}

// Every connection Qt has taken at this wake, not one per signal.
void Server::acceptPending()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        const char *refusal = m_outage                    ? "dropped: outage"
                              : m_clients >= m_maxClients ? "refused: too many clients"
                                                          : nullptr;
        if (refusal) {
            m_log.event(peerName(socket->peerAddress(), socket->peerPort()), refusal);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_clients;
        auto *connection =
            new Connection(socket, m_protocol, m_faults, m_idleTimeoutMs, m_log, this);
        connect(connection, &QObject::destroyed, this, [this] { --m_clients; });
    }
}

// The listener stays open throughout: clients see their connections cut, not refused, and the
// port is the same afterwards.
void Server::beginOutage()
{
    m_outage = true;
    m_log.event("outage",
                "begins: every connection is dropped for " + seconds(m_faults.outageForMs));
    const QList<Connection *> open = findChildren<Connection *>(Qt::FindDirectChildrenOnly);
    for (Connection *connection : open)
        connection->drop("dropped: outage");
    QTimer::singleShot(m_faults.outageForMs, Qt::PreciseTimer, this, &Server::endOutage);
}

void Server::endOutage()
{
    m_outage = false;
    m_log.event("outage", "ends: serving again");
}

Connection::Connection(QTcpSocket *socket, Protocol &protocol, const Faults &faults,
                       int idleTimeoutMs, const Log &log, QObject *parent)
    : QObject(parent), m_socket(socket), m_protocol(protocol), m_faults(faults), m_log(log),
      m_peer(peerName(socket->peerAddress(), socket->peerPort()))
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kSocketReadBuffer);
    // Segments must leave as written, or chunked responses would be merged again.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_timer.setSingleShot(true);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(idleTimeoutMs);

    connect(m_socket, &QTcpSocket::readyRead, this, &Connection::processInput);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::processInput);
    connect(m_socket, &QTcpSocket::disconnected, this, &Connection::onDisconnected);
    connect(&m_timer, &QTimer::timeout, this, &Connection::onTimer);
    connect(&m_idleTimer, &QTimer::timeout, this, &Connection::onIdle);

    m_log.event(m_peer, "connected");
    m_idleTimer.start();
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        onDisconnected();
    else
        processInput(); // bytes may have arrived with the connection
}

void Connection::processInput()
{
    while (m_stage == Stage::Idle && !m_gone) {
        if (m_socket->bytesToWrite() > 0)
            return; // resumed by bytesWritten
        if (m_lineEndHeld) {
            m_socket->skip(1);
            m_lineEndHeld = false;
            m_socket->setReadBufferSize(kSocketReadBuffer);
        }
        const QByteArray chunk = m_socket->peek(kReadChunk);
        if (chunk.isEmpty()) {
            checkGone();
            return;
        }
        qsizetype used = 0;
        bool lineEnd = false;
        while (used < chunk.size() && !lineEnd && m_line.size() <= Server::kMaxLine) {
            const char c = chunk.at(used);
            if (std::exchange(m_afterCr, false) && c == '\n') {
                ++used;
            } else if (c == '\r') {
                m_afterCr = true;
                lineEnd = true;
            } else {
                m_line += c;
                ++used;
            }
        }
        m_socket->skip(used);
        if (lineEnd) {
            holdLineEnd();
            handleLine(std::exchange(m_line, {}));
        } else if (m_line.size() > Server::kMaxLine) {
            handleOverlongLine();
        }
    }
}

// Qt closes a socket as soon as one of its reads meets the peer's end of stream, dropping
// whatever it still holds to write, so a client that half-closes right after its request would
// lose the answer. Leaving the line's CR in Qt's buffer, with the buffer limited to what it
// holds, keeps Qt from reading until the answer has been handed to the system.
void Connection::holdLineEnd()
{
    m_lineEndHeld = true;
    m_socket->setReadBufferSize(m_socket->bytesAvailable());
}

void Connection::handleLine(const QByteArray &line)
{
    m_log.exchange(m_peer, '<', line);
    m_idleTimer.start();
    if (m_faults.closeAfterRequest) {
        close();
        return;
    }
    if (m_faults.silent)
        return;
    respond(m_faults.fixedReply ? m_faults.reply : m_protocol.execute(line, m_client),
            m_faults.closeAfterResponse);
}

void Connection::handleOverlongLine()
{
    m_log.exchange(m_peer, '<',
                   m_line.first(32) + "... (over " + QByteArray::number(Server::kMaxLine) +
                       " bytes without CR)");
    m_line.clear();
    if (m_faults.silent || m_faults.closeAfterRequest) {
        close();
        return;
    }
    // Not a command answer, so --reply does not replace it; the rest of the stream is dropped.
    respond(errorCode(Error::Command), true);
}

void Connection::respond(const QByteArray &body, bool closeAfter)
{
    m_body = body;
    m_out = m_faults.noCrlf ? body : body + "\r\n";
    m_outPos = 0;
    m_closeAfterSend = closeAfter;
    if (m_faults.delayMs > 0) {
        m_stage = Stage::Delaying;
        m_timer.start(m_faults.delayMs);
        return;
    }
    beginSend();
}

void Connection::beginSend()
{
    m_log.exchange(m_peer, '>', m_body);
    if (m_faults.chunk <= 0) {
        m_stage = Stage::Sending; // flush() may emit bytesWritten right here
        m_socket->write(m_out);
        m_socket->flush();
        if (checkGone())
            return; // the write found the peer gone
        finishResponse();
        return;
    }
    m_stage = Stage::Sending;
    sendNextChunk();
}

void Connection::sendNextChunk()
{
    const QByteArray piece = m_out.mid(m_outPos, m_faults.chunk);
    m_outPos += piece.size();
    m_socket->write(piece);
    m_socket->flush();
    if (checkGone())
        return; // the write found the peer gone
    if (m_outPos < m_out.size())
        m_timer.start(m_faults.chunkGapMs);
    else
        finishResponse();
}

void Connection::finishResponse()
{
    m_stage = Stage::Idle;
    m_out.clear();
    m_body.clear();
    if (m_closeAfterSend)
        close();
}

void Connection::onTimer()
{
    switch (m_stage) {
    case Stage::Delaying:
        beginSend();
        break;
    case Stage::Sending:
        sendNextChunk();
        break;
    case Stage::Closing:
        m_socket->abort();
        checkGone();
        return;
    case Stage::Idle:
        break;
    }
    // Called from the event loop, not from processInput, so this cannot recurse.
    processInput();
}

void Connection::close()
{
    if (m_gone || m_stage == Stage::Closing)
        return;
    m_stage = Stage::Closing;
    m_log.event(m_peer, "closing");
    m_timer.start(kCloseTimeoutMs);
    // Unsent bytes still go out first; the peer is gone once they have.
    m_socket->disconnectFromHost();
    checkGone();
}

void Connection::onIdle()
{
    // A client waiting for a delayed or chunked answer is not idle.
    if (m_stage == Stage::Delaying || m_stage == Stage::Sending) {
        m_idleTimer.start();
        return;
    }
    m_log.event(m_peer, "idle for " + seconds(int(m_idleTimer.interval())));
    close();
}

void Connection::drop(QByteArrayView why)
{
    if (m_gone)
        return;
    m_log.event(m_peer, why);
    m_socket->abort();
    onDisconnected();
}

bool Connection::checkGone()
{
    if (!m_gone && m_socket->state() == QAbstractSocket::UnconnectedState)
        onDisconnected();
    return m_gone;
}

void Connection::onDisconnected()
{
    if (m_gone)
        return;
    m_gone = true;
    m_timer.stop();
    m_idleTimer.stop();
    m_log.event(m_peer, "disconnected");
    deleteLater();
}

} // namespace plcsim
