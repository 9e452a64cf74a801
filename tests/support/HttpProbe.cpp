#include "HttpProbe.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

HttpResult httpRequest(const QUrl &url, const QByteArray &verb, int timeoutMs)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb));
    HttpResult result;
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, timeoutMs + 1000)) {
        result.error = QStringLiteral("no reply within %1 ms").arg(timeoutMs);
        return result;
    }
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        result.headers.insert(name.toLower(), value);
    if (reply->error() != QNetworkReply::NoError && result.status == 0)
        result.error = reply->errorString();
    return result;
}

bool connectFrom(QTcpSocket &socket, const QHostAddress &from, quint16 port, int timeoutMs)
{
    // Every 127/8 address is the loopback interface's: a bound source is another peer to the
    // server.
    if (!socket.bind(from))
        return false;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(timeoutMs);
}

QByteArray rawExchange(quint16 port, const QByteArray &request, bool &closed, int timeoutMs,
                       const QHostAddress &from)
{
    QTcpSocket socket;
    closed = false;
    if (!connectFrom(socket, from, port, timeoutMs))
        return {};
    socket.write(request);
    QByteArray received;
    closed = QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    return received + socket.readAll();
}

bool waitClosedByPeer(QTcpSocket &socket, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            if (socket.isOpen())
                socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
}

QMap<QString, double> exposedSamples(const QByteArray &exposition)
{
    QMap<QString, double> samples;
    for (const QByteArray &line : exposition.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype space = line.lastIndexOf(' ');
        const QByteArray value = line.mid(space + 1);
        samples.insert(QString::fromUtf8(line.left(space)),
                       value == "+Inf" ? qInf() : value.toDouble());
    }
    return samples;
}
