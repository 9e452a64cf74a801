#include "LoopbackPlc.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

LoopbackPlc::LoopbackPlc()
{
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("LoopbackPlc: cannot listen on 127.0.0.1");
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            connect(client, &QTcpSocket::readyRead, this, [this, client] { onData(client); });
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            if (!greeting.isEmpty()) {
                client->write(greeting);
                client->flush();
                ++greetingsSent;
            }
            if (onAccept)
                onAccept(client);
        }
    });
    m_streamWatch.setInterval(50);
    connect(&m_streamWatch, &QTimer::timeout, this, [this] {
        if (!m_streamTarget || m_streamTarget->state() != QAbstractSocket::ConnectedState)
            endStream(false);
        else if (m_sinceProgress.elapsed() >= streamStallMs)
            endStream(true);
    });
}

void LoopbackPlc::startStream(QTcpSocket *client)
{
    m_streamTarget = client;
    streamed = 0;
    streamBlocked = streamEnded = false;
    connect(client, &QTcpSocket::bytesWritten, this, [this, client](qint64 n) {
        if (client != m_streamTarget || streamEnded)
            return;
        streamed += n;
        m_sinceProgress.restart();
        topUpStream();
    });
    m_sinceProgress.start();
    m_streamWatch.start();
    topUpStream();
}

void LoopbackPlc::topUpStream()
{
    if (streamed >= streamCapBytes)
        endStream(false);
    else if (m_streamTarget->bytesToWrite() == 0)
        m_streamTarget->write(QByteArray(64 << 10, '5'));
}

void LoopbackPlc::endStream(bool blocked)
{
    streamBlocked = blocked;
    streamEnded = true;
    m_streamWatch.stop();
    m_streamTarget = nullptr;
}

void LoopbackPlc::onData(QTcpSocket *client)
{
    QByteArray buffered = client->property("buffered").toByteArray() + client->readAll();
    for (qsizetype end; (end = buffered.indexOf('\r')) >= 0;) {
        const QByteArray request = buffered.left(end + 1);
        buffered.remove(0, end + 1);
        requests.append(request);
        const Reply r = respond ? respond(request.chopped(1)) : reply;
        QPointer<QTcpSocket> target(client);
        QTimer::singleShot(r.delayMs, this, [this, target, r] {
            if (!target)
                return;
            if (r.close) {
                target->disconnectFromHost();
                return;
            }
            sendFrom(target, r.bytes, r.chunkSize, r.gapMs);
            if (r.stream)
                startStream(target);
            if (r.closeAfter)
                target->disconnectFromHost();
#ifdef Q_OS_UNIX
            if (r.halfCloseAfter)
                ::shutdown(int(target->socketDescriptor()), SHUT_WR);
#endif
        });
    }
    client->setProperty("buffered", buffered);
}

void LoopbackPlc::sendFrom(QTcpSocket *client, QByteArray bytes, int chunkSize, int gapMs)
{
    if (bytes.isEmpty())
        return;
    const qsizetype n = chunkSize > 0 ? chunkSize : bytes.size();
    client->write(bytes.left(n));
    client->flush();
    bytes.remove(0, n);
    if (bytes.isEmpty())
        return;
    QPointer<QTcpSocket> target(client);
    QTimer::singleShot(gapMs, this, [this, target, bytes, chunkSize, gapMs] {
        if (target)
            sendFrom(target, bytes, chunkSize, gapMs);
    });
}
