#include "MetricsServer.h"

#include "BoundedTcpServer.h"

// Built without Qt HTTP Server: the option is still read, and asking for it ends start-up.
class MetricsServer::Http : public QObject
{
};

MetricsServer::MetricsServer(const StationMetrics &, HttpLimits limits)
    : m_http(std::make_unique<Http>()), m_tcp(new BoundedTcpServer(limits, m_http.get()))
{}

MetricsServer::~MetricsServer() = default;

bool MetricsServer::listen(const QHostAddress &, quint16, QString &error)
{
    error = QStringLiteral("this build has no metrics endpoint");
    return false;
}

quint16 MetricsServer::port() const
{
    return 0;
}

int MetricsServer::openConnections()
{
    return 0;
}
