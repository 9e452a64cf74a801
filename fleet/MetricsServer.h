#pragma once

#include "HttpLimits.h"

#include <QHostAddress>
#include <memory>

class BoundedTcpServer;
class StationMetrics;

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
