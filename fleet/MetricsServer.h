#pragma once

#include "MetricsEndpoint.h"

#include <memory>

class BoundedTcpServer;

// Serves GET and HEAD of /metrics (the exposition) and /health on the window thread's event
// loop; every response says Connection: close and the connection is closed after it. Built into
// the metrics module only, which the program opens with --metrics (MetricsEndpoint.h).
class MetricsServer : public MetricsEndpoint
{
  public:
    MetricsServer(const MetricsSource &metrics, const HttpLimits &limits, LimitTimers *timers);
    ~MetricsServer() override;

    bool listen(const QHostAddress &address, quint16 port, QString &error) override;
    quint16 port() const override;
    int openConnections() override;

  private:
    class Http;
    std::unique_ptr<Http> m_http;
    BoundedTcpServer *m_tcp = nullptr; // owned by m_http
};
