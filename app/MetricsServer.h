#pragma once

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

class StationMetrics;

// What one scraper or scanner may hold of the window thread and its memory.
struct HttpLimits {
    int maxConnections = 16;
    int deadlineMs = 5000;         // from accept to the end of the response, then closed
    qint64 maxRequestBytes = 8192; // request line and headers
};

// Accepts connections within the limits: one more than maxConnections is closed at once, each
// socket is aborted at its deadline, and no socket buffers more than maxRequestBytes. Handed to
// Qt HTTP Server, which has none of these limits of its own.
class BoundedTcpServer : public QTcpServer
{
    Q_OBJECT
  public:
    explicit BoundedTcpServer(HttpLimits limits, QObject *parent = nullptr);
    int openConnections();
    const HttpLimits &limits() const { return m_limits; }

  protected:
    void incomingConnection(qintptr descriptor) override;

  private:
    HttpLimits m_limits;
    QList<QPointer<QTcpSocket>> m_sockets;
};

// Serves GET and HEAD of /metrics (the exposition) and /health on the window thread's event
// loop; every response says Connection: close and the connection is closed after it.
class MetricsServer
{
  public:
    explicit MetricsServer(const StationMetrics &metrics, HttpLimits limits = {});
    ~MetricsServer();

    // False, with the reason in error, when the address cannot be bound.
    bool listen(const QHostAddress &address, quint16 port, QString &error);
    quint16 port() const;
    int openConnections();

  private:
    class Http;
    std::unique_ptr<Http> m_http;
    BoundedTcpServer *m_tcp = nullptr; // owned by m_http
};
