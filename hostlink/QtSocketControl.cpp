#include "QtSocketControl.h"

#include "SocketDrain.h"

#include <QHostAddress>
#include <limits>

namespace {

ConnectCause causeOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return ConnectCause::ConnectionRefused;
    case QAbstractSocket::HostNotFoundError:
        return ConnectCause::HostNotFound;
    // Qt's word for a connect that found no route (ENETUNREACH, EHOSTUNREACH).
    case QAbstractSocket::NetworkError:
        return ConnectCause::NetworkUnreachable;
    // Qt's own connect limit (30 s an attempt, each address tried twice), reached only with a
    // --connect-timeout near its maximum.
    case QAbstractSocket::SocketTimeoutError:
        return ConnectCause::TimedOut;
    default:
        return ConnectCause::Other;
    }
}

} // namespace

QtSocketControl::QtSocketControl(QObject *parent) : QObject(parent)
{
    QObject::connect(&m_socket, &QAbstractSocket::errorOccurred, this,
                     [this](QAbstractSocket::SocketError error) {
                         if (error == QAbstractSocket::RemoteHostClosedError) {
                             m_peerClosed = true;
                         } else if (!m_failed) {
                             m_failed = true;
                             m_errorCause = causeOf(error);
                         }
                     });
    QObject::connect(&m_socket, &QAbstractSocket::disconnected, this,
                     [this] { m_peerClosed = true; });
}

bool QtSocketControl::setProtocol(int protocol)
{
    return protocol == 0;
}

bool QtSocketControl::setRemotePort(qint32 port)
{
    if (port < 0 || port > 65535)
        return false;
    m_remotePort = port;
    return true;
}

quint16 QtSocketControl::localPort() const
{
    return m_socket.state() == QAbstractSocket::UnconnectedState ? m_localPort
                                                                 : m_socket.localPort();
}

qint16 QtSocketControl::state() const
{
    if (m_failed)
        return StateError;
    if (m_peerClosed)
        return StateClosing;
    switch (m_socket.state()) {
    case QAbstractSocket::UnconnectedState:
        return StateClosed;
    case QAbstractSocket::HostLookupState:
        return StateResolvingHost;
    case QAbstractSocket::ConnectingState:
        return StateConnecting;
    case QAbstractSocket::ConnectedState:
        return StateConnected;
    case QAbstractSocket::BoundState:
        return StateOpen;
    case QAbstractSocket::ListeningState:
        return StateListening;
    case QAbstractSocket::ClosingState:
        return StateClosing;
    }
    return StateClosed;
}

qint32 QtSocketControl::bytesReceived() const
{
    const qint64 n = m_socket.bytesAvailable();
    return qint32(std::min<qint64>(n, std::numeric_limits<qint32>::max()));
}

QString QtSocketControl::remoteHostIP() const
{
    const QHostAddress peer = m_socket.peerAddress();
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : peer.toString();
}

void QtSocketControl::close()
{
    // abort(), not close(): the connection ends now, without flushing or lingering.
    m_socket.abort();
    m_peerClosed = false;
    m_failed = false;
    m_errorCause = ConnectCause::None;
}

bool QtSocketControl::connect()
{
    if (m_remoteHost.isEmpty() || m_remotePort == 0)
        return false;
    if (m_localPort != 0 && !m_socket.bind(QHostAddress::Any, m_localPort))
        return false;
    // A host name resolves asynchronously through the event loop, so this never blocks.
    m_socket.connectToHost(m_remoteHost, quint16(m_remotePort));
    return true;
}

QString QtSocketControl::getData()
{
    return QString::fromLocal8Bit(m_socket.readAll());
}

void QtSocketControl::discardReceived()
{
    // Qt reads from the system only when the event loop runs, so what has arrived since is read
    // here from the descriptor. Not through Qt: a zero wait that meets the end of the stream
    // closes the socket, and the request would never go out to a peer that only half-closed.
    // Bounded, so a peer that streams cannot hold the request back.
    constexpr qint64 maxBytes = 1 << 20;
    m_socket.skip(m_socket.bytesAvailable());
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        dropPendingBytes(m_socket.socketDescriptor(), maxBytes);
}

bool QtSocketControl::sendData(const QByteArray &bytes)
{
    // Written on a closed socket, Qt only warns; the caller gets a failure instead.
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        return false;
    if (m_socket.write(bytes) != bytes.size())
        return false;
    m_socket.flush();
    return true;
}
