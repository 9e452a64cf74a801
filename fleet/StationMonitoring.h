#pragma once

#include "MetricsEndpoint.h"
#include "ServiceNotifier.h"
#include "StationMetrics.h"
#include "StationOptions.h"

#include <memory>

class Station;

// The station's events wired to what a plant's monitoring reads: the metrics endpoint when an
// address is given, and the service manager's notifications (which do nothing without one). The
// station knows neither.
class StationMonitoring
{
  public:
    struct Parts {
        StationMetrics::Clock clock;                  // empty: the system's
        ServiceNotifier::Send send;                   // empty: the service manager's socket
        std::chrono::microseconds watchdogPeriod{-1}; // negative: from the environment
        HttpLimits limits;
        LimitTimers *timers = nullptr; // null: Qt's own
    };

    StationMonitoring(Station &station, const std::optional<ListenAddress> &metrics, Parts parts);
    explicit StationMonitoring(Station &station, const std::optional<ListenAddress> &metrics)
        : StationMonitoring(station, metrics, Parts{})
    {}

    // Opens the metrics endpoint, if one is asked for, loading its module; false with the reason
    // in error.
    bool listen(QString &error);
    // Once the station is up (and polling, if asked to start).
    void ready();
    // As the process ends: the service manager hears that it stops.
    void stopping();

    StationMetrics &metrics() { return m_metrics; }
    MetricsEndpoint *server() { return m_server.get(); }

  private:
    Station &m_station;
    std::optional<ListenAddress> m_address;
    StationMetrics m_metrics;
    HttpLimits m_limits;
    LimitTimers *m_timers;
    std::unique_ptr<MetricsEndpoint> m_server;
    ServiceNotifier m_notifier;
};
