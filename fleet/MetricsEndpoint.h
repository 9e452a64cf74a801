#pragma once

#include "HttpLimits.h"

#include <QHostAddress>
#include <QString>
#include <memory>

class MetricsSource;

// The metrics endpoint as the program sees it. It is served by a module of its own, opened only
// when --metrics asks for it, so that a station without it never loads Qt HTTP Server.
class MetricsEndpoint
{
  public:
    virtual ~MetricsEndpoint() = default;
    // False, with the reason in error, when the address cannot be bound.
    virtual bool listen(const QHostAddress &address, quint16 port, QString &error) = 0;
    virtual quint16 port() const = 0;
    virtual int openConnections() = 0;
};

// The module's one exported function, by this name. timers may be null: Qt's own.
extern "C" {
using CreateMetricsEndpoint = MetricsEndpoint *(const MetricsSource &source,
                                                const HttpLimits &limits, LimitTimers *timers);
}
inline constexpr char kCreateMetricsEndpoint[] = "pictlinkCreateMetricsEndpoint";

// Opens the module beside the executable and makes an endpoint over source; null, with the
// reason in error, when the module is missing or cannot be loaded. The module stays loaded for
// the process's lifetime.
std::unique_ptr<MetricsEndpoint> loadMetricsEndpoint(const MetricsSource &source,
                                                     const HttpLimits &limits, LimitTimers *timers,
                                                     QString &error);
// Where loadMetricsEndpoint looks for the module.
QString metricsModulePath();
