#include "BoundedTcpServer.h"

#include <QTimer>

BoundedTcpServer::BoundedTcpServer(HttpLimits limits, QObject *parent)
    : QTcpServer(parent), m_limits(limits)
{}

int BoundedTcpServer::openConnections()
{
    m_sockets.removeIf([](const QPointer<QTcpSocket> &socket) {
        return !socket || socket->state() == QAbstractSocket::UnconnectedState;
    });
    return int(m_sockets.size());
}

void BoundedTcpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (openConnections() >= m_limits.maxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A full buffer stops reading from the peer (so the kernel's window stops growing too); an
    // unfinished request then meets the deadline. Qt HTTP Server keeps a request's bytes until
    // it is complete, so without this a header that never ends would fill the memory.
    socket->setReadBufferSize(m_limits.maxRequestBytes);
    // The timer is the socket's child and its connection the timer's, so neither depends on what
    // the HTTP server connects to the socket or disconnects from it.
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    deadline->start(m_limits.deadlineMs);
    m_sockets.append(socket);
    addPendingConnection(socket);
}
