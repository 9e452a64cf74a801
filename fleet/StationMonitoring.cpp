/*
 * Connects the station's signals to the counts and to the service manager's notifier, and opens
 * the metrics endpoint when an address was given. The constructor does all the wiring, so it has
 * to run before the station's first event for that event to be counted. The history's figures are
 * not signalled but fetched from the station at each scrape or health request, so the station has
 * to outlive their use.
 */
#include "StationMonitoring.h"

#include "Station.h"
#include "SystemdNotify.h"

StationMonitoring::StationMonitoring(Station &station, const std::optional<ListenAddress> &metrics,
                                     Parts parts)
    : m_station(station), m_address(metrics), m_metrics(std::move(parts.clock)),
      m_limits(parts.limits), m_timers(parts.timers),
      m_notifier(std::move(parts.send),
                 parts.watchdogPeriod.count() < 0 ? serviceWatchdogPeriod() : parts.watchdogPeriod)
{
    // Connected in the notifier's name, so that nothing is delivered once this is gone.
    StationMetrics *counts = &m_metrics;
    // The lambdas hold a plain pointer to m_metrics. m_notifier is the last member and so the
    // first destroyed, which cuts the connections while the counts still exist.
    QObject::connect(&station, &Station::readFinished, &m_notifier,
                     [counts](qint32 code, qint64 ns, ConnectCause cause) {
                         counts->readFinished(code, ns, cause);
                     });
    QObject::connect(&station, &Station::pollingChanged, &m_notifier,
                     [counts](bool polling, int ms) { counts->pollingChanged(polling, ms); });
    QList<QByteArray> reasons;
    // Walks the enum upwards from the value after None until a name comes back as "unknown". The
    // reasons must therefore be numbered without gaps: one after a gap would be missing from the
    // list and be counted as "other".
    for (int r = int(RefusalReason::None) + 1;; ++r) {
        const QByteArray name = refusalName(RefusalReason(r));
        if (name == "unknown")
            break;
        reasons.append(name);
    }
    m_metrics.setUnshowableReasons(reasons);
    QObject::connect(&station, &Station::pictureDelivered, &m_notifier,
                     [counts](qint32 number, const PictureResult &load) {
                         // Empty rather than 0 for a cached picture, as the counts tell a cache
                         // hit by it; 2500000 ns becomes 0.0025 s.
                         const std::optional<double> decode =
                             load.fromCache ? std::nullopt
                                            : std::optional<double>(double(load.decodeNs) / 1e9);
                         if (load.image.isNull())
                             counts->pictureUnshowable(refusalName(load.reason), decode);
                         else
                             counts->pictureShown(number, decode);
                     });
    QObject::connect(&station, &Station::picturePreloaded, &m_notifier,
                     [counts](const PictureResult &load, bool held, qint64 bytesHeld) {
                         // Stays empty for a picture that was merely not held, so that it is not
                         // counted as refused.
                         QByteArray refusal;
                         if (load.reason != RefusalReason::None)
                             refusal = refusalName(load.reason);
                         counts->picturePreloaded(held, refusal, bytesHeld);
                     });
    QObject::connect(&station, &Station::writeFinished, &m_notifier, [counts](const PlcWrite &w) {
        counts->plcWrite(w.role == WriteRole::Shown ? "shown" : "ack", w.code);
    });
    QObject::connect(&station, &Station::acknowledgementTaken, &m_notifier,
                     [counts] { counts->acknowledgementTaken(); });
    m_metrics.setHistorySource([&station] {
        const HistoryCounts counts = station.historyCounts();
        return StationMetrics::HistoryCounts{counts.written, counts.dropped, counts.failures,
                                             counts.failing.toUtf8()};
    });
    QObject::connect(&station, &Station::stationStatusChanged, &m_notifier,
                     &ServiceNotifier::status);
}

bool StationMonitoring::listen(QString &error)
{
    // No address means no endpoint was asked for, which is a success; server() then stays null.
    if (!m_address)
        return true;
    m_server = loadMetricsEndpoint(m_metrics, m_limits, m_timers, error);
    if (m_server && m_server->listen(m_address->address, m_address->port, error))
        return true;
    // The last arg() reads the reason that loading or listening left in error, before the
    // assignment replaces it.
    error = QStringLiteral("Cannot serve metrics at %1:%2 (%3).")
                .arg(m_address->address.toString())
                .arg(m_address->port)
                .arg(error);
    return false;
}

void StationMonitoring::ready()
{
    // Status changes before this point were not sent, so the current text goes out with READY=1.
    m_notifier.ready(m_station.stationStatus());
}

void StationMonitoring::stopping()
{
    m_notifier.stopping();
}
