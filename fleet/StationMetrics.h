#pragma once

#include "MetricsSource.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

// HostLinkCodes.h; its first cause, None, is the value-initialised default.
enum class ConnectCause;

// The counts a plant's monitoring scrapes, kept where the station's events happen (a read's
// result, a picture's delivery, polling starting and stopping), and their Prometheus text form.
// No label carries a path or a device value: every label value comes from a fixed set.
class StationMetrics : public MetricsSource
{
  public:
    struct Clock {
        std::function<qint64()> monotonicMs; // never goes back
        std::function<qint64()> epochMs;     // wall-clock time, for the timestamps served
    };

    // An empty clock is the system's.
    explicit StationMetrics(Clock clock = {});

    // One whole device read, from connect to result: code 0 on success, else the link's code;
    // for a failed connect (512, 513) cause says why (None counts as other).
    void readFinished(qint32 code, qint64 durationNs, ConnectCause cause = {});
    void pollingChanged(bool polling, int intervalMs);
    // A picture put on screen; decodeSeconds is empty when it came from the cache.
    void pictureShown(qint32 number, std::optional<double> decodeSeconds);
    // A picture that could not be shown; reason is one of unshowableReasons().
    void pictureUnshowable(const QByteArray &reason, std::optional<double> decodeSeconds);
    // --preload: a picture of the folder decoded ahead of its trigger and held in the cache, or
    // not held (no room, too new a file), or refused for `refusal` (one of unshowableReasons());
    // bytesHeld is what the preloaded pictures now take.
    void picturePreloaded(bool held, const QByteArray &refusal, qint64 bytesHeld);
    // The label values pictureUnshowable and picturePreloaded accept, all served from the start (at
    // 0) so that a rate over them is defined before the first one happens.
    void setUnshowableReasons(const QList<QByteArray> &reasons);

    // A write to the PLC: role "shown" or "ack"; code 0 taken by the PLC, a link code when it
    // failed, negative for a value the device's data format could not hold (not sent).
    void plcWrite(const QByteArray &role, qint32 code);
    // The operator acknowledged a picture.
    void acknowledgementTaken();
    // The history's writer as it is at each scrape: all zero, and not failing, without one.
    struct HistoryCounts {
        quint64 written = 0;
        quint64 dropped = 0;
        quint64 failures = 0;
        QByteArray failing; // why writing fails now, else empty
    };
    void setHistorySource(std::function<HistoryCounts()> source);

    // The text exposition format, version 0.0.4.
    QByteArray exposition() const override;
    // Healthy while polling with a successful read no longer ago than three poll intervals
    // plus 10 s. A history that cannot be written is named in the text, healthy or not: the
    // station still shows its pictures.
    Health health() const override;

    class Histogram
    {
      public:
        explicit Histogram(QList<double> bounds);
        void observe(double value);
        void write(QByteArray &out, const char *name) const;

      private:
        QList<double> m_bounds;
        QList<QByteArray> m_boundLabels; // le="...", formatted once
        QList<quint64> m_counts;         // per bound, not cumulative
        quint64 m_count = 0;
        double m_sum = 0;
    };

  private:
    Health linkHealth() const;

    Clock m_clock;
    double m_startSeconds = 0;
    quint64 m_readsOk = 0;
    quint64 m_readsFailed = 0;
    QMap<qint32, quint64> m_failures; // by code
    Histogram m_readDuration;
    std::optional<qint64> m_lastSuccessMs;    // monotonic
    std::optional<double> m_lastSuccessEpoch; // seconds
    QMap<ConnectCause, quint64> m_connectFailures;
    std::optional<qint32> m_lastFailure; // the code of the last read, if it failed
    ConnectCause m_lastCause{};          // and why, if its connect failed
    bool m_polling = false;
    int m_intervalMs = 1000;
    quint64 m_picturesShown = 0;
    std::optional<qint32> m_pictureNumber;
    QMap<QByteArray, quint64> m_unshowable; // by reason
    Histogram m_decodeDuration;
    quint64 m_cacheHits = 0;
    quint64 m_preloaded = 0;
    qint64 m_preloadBytes = 0;
    QMap<QByteArray, quint64> m_preloadRefused; // by reason
    // By role and result, every pair present from the start.
    QMap<std::pair<QByteArray, QByteArray>, quint64> m_writes;
    quint64 m_acknowledgements = 0;
    std::function<HistoryCounts()> m_history;
};
