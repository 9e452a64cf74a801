#include "server.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

namespace plcsim {

namespace {

constexpr qsizetype kMaxLine = 1024;
// Bounds per-client memory: Qt stops reading the socket when its buffer is full, so a client
// that floods requests is throttled by TCP instead of growing our buffers.
constexpr qint64 kSocketReadBuffer = 16 * 1024;
constexpr qint64 kReadChunk = 4096;
constexpr qint64 kMaxPendingOutput = 64 * 1024;
// Keeps file descriptors well below the usual per-process limit.
constexpr int kMaxClients = 500;
// A peer that never reads must not keep a closing connection alive for ever.
constexpr int kCloseTimeoutMs = 5000;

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

Server::Server(Protocol &protocol, const Faults &faults, const Log &log, QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_protocol(protocol), m_faults(faults),
      m_log(log)
{
    connect(m_server, &QTcpServer::newConnection, this, &Server::acceptPending);
}

bool Server::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

QString Server::errorString() const
{
    return m_server->errorString();
}

QByteArray Server::listenAddress() const
{
    return peerName(m_server->serverAddress(), m_server->serverPort());
}

void Server::acceptPending()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_clients >= kMaxClients) {
            m_log.event(peerName(socket->peerAddress(), socket->peerPort()),
                        "refused: too many clients");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_clients;
        auto *connection = new Connection(socket, m_protocol, m_faults, m_log, this);
        connect(connection, &QObject::destroyed, this, [this] { --m_clients; });
    }
}

Connection::Connection(QTcpSocket *socket, Protocol &protocol, const Faults &faults, const Log &log,
                       QObject *parent)
    : QObject(parent), m_socket(socket), m_protocol(protocol), m_faults(faults), m_log(log),
      m_peer(peerName(socket->peerAddress(), socket->peerPort()))
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kSocketReadBuffer);
    // Segments must leave as written, or chunked responses would be merged again.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_timer.setSingleShot(true);

    connect(m_socket, &QTcpSocket::readyRead, this, &Connection::processInput);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::processInput);
    connect(m_socket, &QTcpSocket::disconnected, this, &Connection::onDisconnected);
    connect(&m_timer, &QTimer::timeout, this, &Connection::onTimer);

    m_log.event(m_peer, "connected");
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        onDisconnected();
    else
        processInput(); // bytes may have arrived with the connection
}

void Connection::processInput()
{
    while (m_stage == Stage::Idle && !m_gone) {
        if (m_socket->bytesToWrite() > kMaxPendingOutput)
            return; // resumed by bytesWritten
        if (m_inPos >= m_in.size()) {
            m_in = m_socket->read(kReadChunk);
            m_inPos = 0;
            if (m_in.isEmpty())
                return;
        }
        const char c = m_in.at(m_inPos++);
        if (std::exchange(m_afterCr, false) && c == '\n')
            continue;
        if (c == '\r') {
            m_afterCr = true;
            handleLine(std::exchange(m_line, {}));
            continue;
        }
        m_line += c;
        if (m_line.size() > kMaxLine)
            handleOverlongLine();
    }
}

void Connection::handleLine(const QByteArray &line)
{
    m_log.exchange(m_peer, '<', line);
    if (m_faults.closeAfterRequest) {
        close();
        return;
    }
    if (m_faults.silent)
        return;
    respond(m_faults.fixedReply ? m_faults.reply : m_protocol.execute(line),
            m_faults.closeAfterResponse);
}

void Connection::handleOverlongLine()
{
    m_log.exchange(m_peer, '<', m_line.first(32) + "... (over 1024 bytes without CR)");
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
        m_socket->write(m_out);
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
    if (m_gone)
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
    m_socket->disconnectFromHost();
}

void Connection::onDisconnected()
{
    if (m_gone)
        return;
    m_gone = true;
    m_timer.stop();
    m_log.event(m_peer, "disconnected");
    deleteLater();
}

} // namespace plcsim
