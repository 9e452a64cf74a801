/*
 * Counts what the station reports and renders it on demand as Prometheus text, plus a one-line
 * health verdict. The event methods update counters, gauges and two histograms; exposition() and
 * health() read them, and the history's figures are pulled through a callback at that moment.
 * Where label values are known beforehand their entries start at 0, so the series exist before the
 * first event. Nothing here locks, so events and scrapes have to run on one thread.
 */
#include "StationMetrics.h"

#include "HostLinkCodes.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <cmath>

// The header only forward-declares the enum, and its default argument and m_lastCause{} rely on
// the zero value being None; a reordered enum stops the build here.
static_assert(ConnectCause{} == ConnectCause::None);

namespace {

// Whole reads: a loopback answer takes about a millisecond, a refused connect a few, a silent
// PLC the 1 s connect limit or the 10 s response limit.
const QList<double> kReadBounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                0.5,   1,      2.5,   5,    10,    15,   30};
// The visible part of a picture: milliseconds for most, most of a second for a large
// progressive one.
const QList<double> kDecodeBounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                  0.25,  0.5,    1,     2.5,  5,     10};

QByteArray number(double value)
{
    // The exposition format spells infinities +Inf and -Inf, which QByteArray::number does not.
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // Fifteen significant digits hide binary rounding: 0.1 prints as 0.1, so the le labels stay
    // short and stable.
    return QByteArray::number(value, 'g', 15);
}

// The format wants these two lines before the family's samples and the samples kept together, so a
// caller writes all of them before it starts the next family.
void family(QByteArray &out, const char *name, const char *type, const char *help)
{
    out += QByteArray("# HELP ") + name + ' ' + help + '\n';
    out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
}

// labels is the finished text between the braces, pairs from label() joined by commas; when it is
// empty the braces are left out.
void sample(QByteArray &out, const char *name, const QByteArray &labels, const QByteArray &value)
{
    out += name;
    if (!labels.isEmpty())
        out += '{' + labels + '}';
    out += ' ' + value + '\n';
}

// A family with one sample and no labels.
void single(QByteArray &out, const char *name, const char *type, const char *help,
            const QByteArray &value)
{
    family(out, name, type, help);
    sample(out, name, {}, value);
}

// The value is written unescaped, so it must hold no double quote, backslash or newline.
QByteArray label(const char *name, const QByteArray &value)
{
    return QByteArray(name) + "=\"" + value + '"';
}

// Each function is filled in by itself, so a caller may give one and leave the other to the
// system. The system's monotonic time counts from this call, so only differences between two
// readings mean anything.
StationMetrics::Clock systemClock(StationMetrics::Clock clock)
{
    if (!clock.monotonicMs) {
        // Shared, so that copies of the clock read the same timer, which lives as long as the last
        // of them.
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        clock.monotonicMs = [timer] { return timer->elapsed(); };
    }
    if (!clock.epochMs)
        clock.epochMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    return clock;
}

} // namespace

// The bounds must ascend: observe() stops at the first that fits and write() adds up from the
// lowest. m_bounds is declared before m_counts, so its size is known when the zeros are made.
StationMetrics::Histogram::Histogram(QList<double> bounds)
    : m_bounds(std::move(bounds)), m_counts(m_bounds.size(), 0)
{
    // Formatting a double is most of what a scrape costs; the bounds never change.
    for (const double bound : m_bounds)
        m_boundLabels.append(label("le", number(bound)));
}

void StationMetrics::Histogram::observe(double value)
{
    // A value is counted in one bucket at most, the lowest whose bound is not below it: 0.003 goes
    // to 0.005, and so does 0.005 itself. A read of 40 s is above the last bound, 30, and shows
    // only in m_count and m_sum.
    for (qsizetype i = 0; i < m_bounds.size(); ++i) {
        if (value <= m_bounds[i]) {
            ++m_counts[i];
            break;
        }
    }
    ++m_count;
    m_sum += value;
}

void StationMetrics::Histogram::write(QByteArray &out, const char *name) const
{
    const QByteArray bucket = QByteArray(name) + "_bucket";
    // The format's buckets are cumulative, so they are summed here: counts of 2, 0 and 3 go out as
    // 2, 2 and 5. The +Inf bucket is m_count, which also holds the values above the last bound.
    quint64 cumulative = 0;
    for (qsizetype i = 0; i < m_bounds.size(); ++i) {
        cumulative += m_counts[i];
        sample(out, bucket, m_boundLabels[i], QByteArray::number(cumulative));
    }
    sample(out, bucket, label("le", "+Inf"), QByteArray::number(m_count));
    sample(out, QByteArray(name) + "_sum", {}, number(m_sum));
    sample(out, QByteArray(name) + "_count", {}, QByteArray::number(m_count));
}

StationMetrics::StationMetrics(Clock clock)
    : m_clock(systemClock(std::move(clock))), m_readDuration(kReadBounds),
      m_decodeDuration(kDecodeBounds)
{
    // Taken when this object is built but served as the process's start time, so it belongs early
    // in the start-up.
    m_startSeconds = double(m_clock.epochMs()) / 1000;
    // A code outside this list still gets its series, when readFinished() first counts it.
    for (const qint32 code : kReadFailureCodes)
        m_failures.insert(code, 0);
    for (const ConnectCauseTexts &cause : kConnectCauses)
        m_connectFailures.insert(cause.cause, 0);
    for (const char *role : {"shown", "ack"})
        for (const char *result : {"ok", "failed", "out_of_range"})
            m_writes.insert({role, result}, 0);
}

void StationMetrics::plcWrite(const QByteArray &role, qint32 code)
{
    const QByteArray result = code == HL_OK ? "ok" : code < 0 ? "out_of_range" : "failed";
    // find() rather than operator[], so a role other than the two made in the constructor is
    // ignored instead of adding a series.
    const auto it = m_writes.find({role, result});
    if (it != m_writes.end())
        ++*it;
}

void StationMetrics::acknowledgementTaken()
{
    ++m_acknowledgements;
}

void StationMetrics::readFinished(qint32 code, qint64 durationNs, ConnectCause cause)
{
    // Failed reads are timed too, so the histogram's count equals the ok and failed reads
    // together.
    m_readDuration.observe(double(durationNs) / 1e9);
    if (code == HL_OK) {
        ++m_readsOk;
        // linkHealth() works out the age from the monotonic time, which a change of the wall clock
        // cannot disturb; the epoch time is only for the served timestamp.
        m_lastSuccessMs = m_clock.monotonicMs();
        m_lastSuccessEpoch = double(m_clock.epochMs()) / 1000;
        // Turns pictlink_link_up back to 1; the counters of past failures stay.
        m_lastFailure.reset();
    } else {
        ++m_readsFailed;
        ++m_failures[code];
        m_lastFailure = code;
        // Cleared first, so that the cause of an earlier failed connect does not cling to a later
        // failure of another kind.
        m_lastCause = ConnectCause::None;
        if (code == HLE_CONNECT || code == HLE_CONNECT_TIMEOUT) {
            // A failed connect without a cause counts as Other, so the causes add up to the
            // failures counted under the two connect codes.
            m_lastCause = cause == ConnectCause::None ? ConnectCause::Other : cause;
            ++m_connectFailures[m_lastCause];
        }
    }
}

void StationMetrics::pollingChanged(bool polling, int intervalMs)
{
    m_polling = polling;
    m_intervalMs = intervalMs;
}

void StationMetrics::pictureShown(qint32 number, std::optional<double> decodeSeconds)
{
    ++m_picturesShown;
    m_pictureNumber = number;
    // The empty optional, not a time of 0, marks a cache hit: each picture shown adds to the
    // decode histogram or to the cache hits, not to both.
    if (decodeSeconds)
        m_decodeDuration.observe(*decodeSeconds);
    else
        ++m_cacheHits;
}

void StationMetrics::pictureUnshowable(const QByteArray &reason,
                                       std::optional<double> decodeSeconds)
{
    // A reason outside the set would be a fault of the caller; counting it as "other" keeps it
    // visible without letting the label set grow.
    if (m_unshowable.contains(reason))
        ++m_unshowable[reason];
    else
        ++m_unshowable["other"];
    // An empty time adds nothing here, as the cache hits count only pictures that were shown.
    if (decodeSeconds)
        m_decodeDuration.observe(*decodeSeconds);
}

void StationMetrics::setUnshowableReasons(const QList<QByteArray> &reasons)
{
    // Counts kept so far are dropped, so the reasons have to be set before the first picture is
    // reported.
    m_unshowable.clear();
    m_preloadRefused.clear();
    for (const QByteArray &reason : reasons) {
        m_unshowable.insert(reason, 0);
        m_preloadRefused.insert(reason, 0);
    }
}

void StationMetrics::picturePreloaded(bool held, const QByteArray &refusal, qint64 bytesHeld)
{
    // A gauge: the new total replaces the old one, even when this picture was not held.
    m_preloadBytes = bytesHeld;
    if (held)
        ++m_preloaded;
    // held and refusal are separate answers. A picture that decoded but was not held comes with an
    // empty refusal and adds to neither counter.
    if (refusal.isEmpty())
        return;
    if (m_preloadRefused.contains(refusal))
        ++m_preloadRefused[refusal];
    else
        ++m_preloadRefused["other"];
}

void StationMetrics::setHistorySource(std::function<HistoryCounts()> source)
{
    m_history = std::move(source);
}

QByteArray StationMetrics::exposition() const
{
    QByteArray out;
    out.reserve(8192); // the whole text is about 5 KB
    family(out, "pictlink_reads_total", "counter", "Device reads by result.");
    sample(out, "pictlink_reads_total", label("result", "ok"), QByteArray::number(m_readsOk));
    sample(out, "pictlink_reads_total", label("result", "failed"),
           QByteArray::number(m_readsFailed));
    family(out, "pictlink_read_failures_total", "counter", "Failed device reads by link code.");
    for (auto it = m_failures.cbegin(); it != m_failures.cend(); ++it)
        sample(out, "pictlink_read_failures_total", label("code", QByteArray::number(it.key())),
               QByteArray::number(it.value()));
    family(out, "pictlink_connect_failures_total", "counter",
           "Failed connects (codes 512 and 513) by cause.");
    for (auto it = m_connectFailures.cbegin(); it != m_connectFailures.cend(); ++it)
        sample(out, "pictlink_connect_failures_total",
               label("cause", connectCauseTexts(it.key())->label), QByteArray::number(it.value()));
    family(out, "pictlink_read_duration_seconds", "histogram",
           "Whole device reads, from connect to result.");
    m_readDuration.write(out, "pictlink_read_duration_seconds");
    // Fixed notation with three decimals keeps the milliseconds: 1700000000123 ms is served as
    // 1700000000.123.
    single(out, "pictlink_last_successful_read_timestamp_seconds", "gauge",
           "When the last successful read ended, in seconds since the epoch; 0 before the first.",
           QByteArray::number(m_lastSuccessEpoch.value_or(0), 'f', 3));
    // Both are needed: the last success stays set after a later failure, and the last failure is
    // also empty before the first read.
    single(out, "pictlink_link_up", "gauge",
           "1 after a successful read, 0 after a failed one or before any.",
           m_lastSuccessMs && !m_lastFailure ? "1" : "0");

    single(out, "pictlink_pictures_shown_total", "counter", "Pictures put on screen.",
           QByteArray::number(m_picturesShown));
    // Left out until a picture has been shown, since a 0 could be read as a picture's number.
    if (m_pictureNumber)
        single(out, "pictlink_picture_number", "gauge", "The number of the picture last shown.",
               QByteArray::number(*m_pictureNumber));
    family(out, "pictlink_pictures_unshowable_total", "counter",
           "Pictures that could not be shown, by reason.");
    for (auto it = m_unshowable.cbegin(); it != m_unshowable.cend(); ++it)
        sample(out, "pictlink_pictures_unshowable_total", label("reason", it.key()),
               QByteArray::number(it.value()));
    family(out, "pictlink_picture_decode_duration_seconds", "histogram",
           "Decoding the visible part of a picture, shown or refused.");
    m_decodeDuration.write(out, "pictlink_picture_decode_duration_seconds");
    single(out, "pictlink_picture_cache_hits_total", "counter",
           "Pictures shown from the cache without decoding.", QByteArray::number(m_cacheHits));
    single(out, "pictlink_pictures_preloaded_total", "counter",
           "Pictures decoded ahead of their triggers and held in the cache (--preload).",
           QByteArray::number(m_preloaded));
    single(out, "pictlink_preloaded_bytes", "gauge",
           "The memory the preloaded pictures take in the cache.",
           QByteArray::number(m_preloadBytes));
    family(out, "pictlink_preloads_refused_total", "counter",
           "Pictures of the folder that could not be preloaded, by reason.");
    for (auto it = m_preloadRefused.cbegin(); it != m_preloadRefused.cend(); ++it)
        sample(out, "pictlink_preloads_refused_total", label("reason", it.key()),
               QByteArray::number(it.value()));

    family(out, "pictlink_plc_writes_total", "counter",
           "Writes to the PLC by device (shown: the picture on the screen; ack: the operator's "
           "acknowledgement) and result (out_of_range: a value the device's format cannot hold, "
           "not sent).");
    for (auto it = m_writes.cbegin(); it != m_writes.cend(); ++it)
        sample(out, "pictlink_plc_writes_total",
               label("device", it.key().first) + ',' + label("result", it.key().second),
               QByteArray::number(it.value()));
    single(out, "pictlink_acknowledgements_total", "counter", "Pictures the operator acknowledged.",
           QByteArray::number(m_acknowledgements));

    // Fetched once, so the three figures below come from the same call.
    const HistoryCounts history = m_history ? m_history() : HistoryCounts{};
    family(out, "pictlink_history_records_total", "counter",
           "History records by result: written to the file, or dropped while writing failed.");
    sample(out, "pictlink_history_records_total", label("result", "written"),
           QByteArray::number(history.written));
    sample(out, "pictlink_history_records_total", label("result", "dropped"),
           QByteArray::number(history.dropped));
    single(out, "pictlink_history_write_failures_total", "counter",
           "Writes of the history file that failed, each try counted.",
           QByteArray::number(history.failures));

    single(out, "pictlink_polling", "gauge", "1 while polling the PLC.", m_polling ? "1" : "0");
    family(out, "pictlink_build_info", "gauge", "The program's version.");
    sample(out, "pictlink_build_info", label("version", PICTLINK_VERSION), "1");
    single(out, "process_start_time_seconds", "gauge",
           "Start time of the process since the epoch in seconds.",
           QByteArray::number(m_startSeconds, 'f', 3));
    return out;
}

StationMetrics::Health StationMetrics::health() const
{
    Health verdict = linkHealth();
    const QByteArray failing = m_history ? m_history().failing : QByteArray();
    // Only the text changes, not the verdict: a healthy station then answers "ok; history not
    // written: " and the reason, with ok still true.
    if (!failing.isEmpty())
        verdict.text += "; history not written: " + failing;
    return verdict;
}

StationMetrics::Health StationMetrics::linkHealth() const
{
    if (!m_polling)
        return {false, "not polling"};
    // As the station's screen says it: a refused or failed connect with its cause.
    const ConnectCauseTexts *cause =
        m_lastFailure == HLE_CONNECT ? connectCauseTexts(m_lastCause) : nullptr;
    // Empty after a successful read, else a space and the code in brackets. Only HLE_CONNECT adds
    // the cause's text; a connect timeout shows its code alone.
    const QByteArray code = m_lastFailure
                                ? " (" + QByteArray::number(*m_lastFailure) +
                                      (cause ? ' ' + QByteArray(cause->english) : "") + ')'
                                : QByteArray();
    if (!m_lastSuccessMs)
        return {false, "no successful read yet" + code};
    const qint64 ago = m_clock.monotonicMs() - *m_lastSuccessMs;
    // At an interval of 1000 ms the limit is 13000 ms: an age of 13000 is still ok, while 13001
    // fails and reads "13 s ago". A failed last read does not matter within the limit. The cast
    // comes before the multiplication, so a long interval cannot overflow int.
    if (ago <= 3 * qint64(m_intervalMs) + 10000)
        return {true, "ok"};
    return {false, "last successful read " + QByteArray::number(ago / 1000) + " s ago" + code};
}
