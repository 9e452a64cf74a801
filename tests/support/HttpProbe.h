#pragma once

// HTTP as a scraper sees it: Qt's own client for whole requests, a raw socket where the test
// needs the bytes or a connection that misbehaves, and the samples of a text exposition.

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QString>
#include <QTcpSocket>
#include <QUrl>

struct HttpResult {
    int status = 0; // 0: no response
    QByteArray body;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QString error;
};

// One request through QNetworkAccessManager, waiting up to timeoutMs on the event loop.
HttpResult httpRequest(const QUrl &url, const QByteArray &verb = "GET", int timeoutMs = 5000);

// Sends raw bytes on a fresh loopback connection and returns all that comes back until the
// server closes it; sets closed to false if it was still open after timeoutMs. The connection
// comes from the loopback address `from` (127.0.0.1 unless given) and goes to 127.0.0.1.
QByteArray rawExchange(quint16 port, const QByteArray &request, bool &closed, int timeoutMs = 5000,
                       const QHostAddress &from = QHostAddress::LocalHost);

// Connects socket from the loopback address `from` to 127.0.0.1:port; true once connected.
bool connectFrom(QTcpSocket &socket, const QHostAddress &from, quint16 port, int timeoutMs = 2000);

// Whether a connected socket has been closed by its peer, waiting up to timeoutMs.
bool waitClosedByPeer(QTcpSocket &socket, int timeoutMs);

// "name{labels}" -> value for every sample line of an exposition.
QMap<QString, double> exposedSamples(const QByteArray &exposition);
