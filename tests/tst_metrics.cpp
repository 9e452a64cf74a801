// The station's counts and their text exposition, /health's verdict, and the endpoint's HTTP
// behaviour and limits, in-process over loopback with the limits shortened.

#include "HostLinkCodes.h"
#include "HttpProbe.h"
#include "MetricsEndpoint.h"
#include "StationMetrics.h"
#include "StationMonitoring.h"
#include "StationRig.h"

#include <QElapsedTimer>
#include <QImageWriter>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// The two clocks the counts read, moved by the test.
struct FakeTime {
    // The two values differ in scale and start, so a count that read the wrong clock would show
    // it: the epoch value is exposed in seconds, 1'798'000'000'000 ms becoming 1'798'000'000.
    qint64 monotonicMs = 500;
    qint64 epochMs = 1'798'000'000'000;
    void advance(qint64 ms)
    {
        // Both clocks take the same step, as in a run where nobody sets the system time. Advancing
        // by 2500 moves an exposed timestamp by 2.5 s and an age by 2500 ms.
        monotonicMs += ms;
        epochMs += ms;
    }
    // The two callables capture this object by address, so a later advance() is seen at once by
    // whatever holds the clock. The FakeTime must therefore outlive that holder and stay where it
    // is; the users here declare it before their StationMetrics.
    StationMetrics::Clock clock()
    {
        return {[this] { return monotonicMs; }, [this] { return epochMs; }};
    }
};

// Read durations go in as nanoseconds and are exposed in seconds: 3 * kMs is 3'000'000 ns and adds
// 0.003 to the sum.
constexpr qint64 kMs = 1'000'000; // in nanoseconds

// A station over the fakes (unattended unless told otherwise), started up, with its counts wired
// as the program wires them (no endpoint; notifications go nowhere).
struct MonitoredStation {
    static StationOptions unattended()
    {
        StationOptions options;
        options.unattended = true;
        return options;
    }

    explicit MonitoredStation(const StationOptions &options = unattended()) : rig(options) {}

    // The order of these members matters: each is built in the order declared, and monitoring
    // needs both the station inside rig and the clock of time. It is also destroyed first, while
    // both still exist.
    StationRig rig;
    // Loading happens during construction and its result is kept, because only the test function
    // can report a failure. Each test checks it before it uses the rig.
    bool loaded = rig.loadQuietly();
    FakeTime time;
    StationMonitoring monitoring{
        rig.station,
        std::nullopt,
        {time.clock(), [](const QByteArray &) { return true; }, std::chrono::microseconds(0), {}}};
};

using Events = std::function<void(StationMetrics &, FakeTime &)>;
using Samples = QMap<QString, double>;

} // namespace

// Lets the function type travel through a QVariant, which the test data table uses for its
// columns. It stands at global scope because the macro specialises a Qt template. Samples needs no
// such line, as Qt declares QMap of known types itself.
Q_DECLARE_METATYPE(Events)

class TestMetrics : public QObject
{
    Q_OBJECT
  private slots:
    // Qt Test pairs a slot with its table by name: the one ending in _data runs first, then its
    // partner runs once for each row. Renaming one without the other leaves the test without its
    // columns.
    void samplesAfterEvents_data();
    void samplesAfterEvents();
    void everyReadCodeServedFromTheStart();
    void histogramBuckets();
    void stationEventsReachTheCounts();
    void stationWritesReachTheCounts();
    void connectCauseReachesTheCounts();
    void health_data();
    void health();
    void routes_data();
    void routes();
    void keepAliveIsAnsweredWithClose();
    void connectionLimit();
    void onePeerCannotTakeEveryConnection();
    void requestLineLimit();
    void deadlineFromAcceptEvenForATricklingClient();
    void oversizedHeadersAreNotBuffered();
};

void TestMetrics::samplesAfterEvents_data()
{
    // Each row carries its events as a function that samplesAfterEvents runs later on fresh
    // counts, after this function has returned. A row must therefore capture nothing local by
    // reference, and its values must follow the order of the columns.
    QTest::addColumn<Events>("events");
    QTest::addColumn<Samples>("expected"); // a subset of the samples
    QTest::addColumn<QStringList>("absent");

    // FakeTime's starting epochMs in seconds; the two have to be changed together, or the
    // timestamp rows fail.
    const double startEpoch = 1'798'000'000.0;
    // Counters and the two flags exist at 0 before anything happens. The picture number is left
    // out instead, since 0 could be taken for a picture that was shown.
    QTest::newRow("nothing yet")
        << Events([](StationMetrics &, FakeTime &) {})
        << QMap<QString, double>{{"pictlink_reads_total{result=\"ok\"}", 0},
                                 {"pictlink_reads_total{result=\"failed\"}", 0},
                                 {"pictlink_link_up", 0},
                                 {"pictlink_polling", 0},
                                 {"pictlink_last_successful_read_timestamp_seconds", 0},
                                 {"pictlink_pictures_shown_total", 0},
                                 {"pictlink_history_records_total{result=\"written\"}", 0},
                                 {"pictlink_history_records_total{result=\"dropped\"}", 0},
                                 {"pictlink_history_write_failures_total", 0},
                                 {"pictlink_build_info{version=\"" PICTLINK_VERSION "\"}", 1},
                                 {"process_start_time_seconds", startEpoch}}
        << QStringList{"pictlink_picture_number"};
    // The last read's time is that of the read, 2.5 s after the start, while the process start
    // time stays where it was when the counts were constructed.
    QTest::newRow("a success")
        << Events([](StationMetrics &m, FakeTime &t) {
               m.pollingChanged(true, 1000);
               t.advance(2500);
               m.readFinished(HL_OK, 3 * kMs);
           })
        << QMap<QString, double>{{"pictlink_reads_total{result=\"ok\"}", 1},
                                 {"pictlink_link_up", 1},
                                 {"pictlink_polling", 1},
                                 {"pictlink_last_successful_read_timestamp_seconds",
                                  startEpoch + 2.5},
                                 {"pictlink_read_duration_seconds_count", 1},
                                 {"pictlink_read_duration_seconds_sum", 0.003},
                                 {"process_start_time_seconds", startEpoch}}
        << QStringList{};
    // Each read enters the duration histogram whether it succeeded or not: one success and three
    // failures give a count of 4. The two timeouts are code 517 and the failed connect is 512. The
    // success came before the clock moved, so its timestamp is still startEpoch.
    QTest::newRow("a failure after a success: link down, the code counted, the time kept")
        << Events([](StationMetrics &m, FakeTime &t) {
               m.readFinished(HL_OK, 1 * kMs);
               t.advance(1000);
               m.readFinished(HLE_RESPONSE_TIMEOUT, 10000 * kMs);
               m.readFinished(HLE_RESPONSE_TIMEOUT, 10000 * kMs);
               m.readFinished(HLE_CONNECT, 2 * kMs);
           })
        << QMap<QString, double>{{"pictlink_reads_total{result=\"ok\"}", 1},
                                 {"pictlink_reads_total{result=\"failed\"}", 3},
                                 {"pictlink_read_failures_total{code=\"517\"}", 2},
                                 {"pictlink_read_failures_total{code=\"512\"}", 1},
                                 {"pictlink_read_failures_total{code=\"513\"}", 0},
                                 {"pictlink_link_up", 0},
                                 {"pictlink_last_successful_read_timestamp_seconds", startEpoch},
                                 {"pictlink_read_duration_seconds_count", 4}}
        << QStringList{};
    // The link's state follows the latest read alone, whereas the failure counter keeps its 1
    // after the success.
    QTest::newRow("a success after failures: link up again")
        << Events([](StationMetrics &m, FakeTime &) {
               m.readFinished(HLE_CONNECT, 2 * kMs);
               m.readFinished(HL_OK, 1 * kMs);
           })
        << QMap<QString, double>{{"pictlink_link_up", 1},
                                 {"pictlink_reads_total{result=\"failed\"}", 1}}
        << QStringList{};
    // Causes are kept for the codes 512 and 513 only. Six reads fail but the causes add up to
    // five: two refused, one host not found, one timed out and one other. The lost connection,
    // 516, is counted by its code and by no cause.
    QTest::newRow("failed connects by cause; other failures not among them")
        << Events([](StationMetrics &m, FakeTime &) {
               m.readFinished(HLE_CONNECT, 2 * kMs, ConnectCause::ConnectionRefused);
               m.readFinished(HLE_CONNECT, 2 * kMs, ConnectCause::ConnectionRefused);
               m.readFinished(HLE_CONNECT, 2 * kMs, ConnectCause::HostNotFound);
               m.readFinished(HLE_CONNECT_TIMEOUT, 1000 * kMs, ConnectCause::TimedOut);
               m.readFinished(HLE_CONNECT, 2 * kMs); // no cause given: other
               m.readFinished(HLE_CONNECTION_LOST, 2 * kMs);
           })
        << QMap<QString, double>{{"pictlink_connect_failures_total{cause=\"connection_refused\"}",
                                  2},
                                 {"pictlink_connect_failures_total{cause=\"host_not_found\"}", 1},
                                 {"pictlink_connect_failures_total{cause=\"network_unreachable\"}",
                                  0},
                                 {"pictlink_connect_failures_total{cause=\"timed_out\"}", 1},
                                 {"pictlink_connect_failures_total{cause=\"other\"}", 1},
                                 {"pictlink_read_failures_total{code=\"512\"}", 4},
                                 {"pictlink_read_failures_total{code=\"513\"}", 1},
                                 {"pictlink_read_failures_total{code=\"516\"}", 1},
                                 {"pictlink_reads_total{result=\"failed\"}", 6}}
        << QStringList{"pictlink_connect_failures_total{cause=\"none\"}"};
    // A missing decode time stands for a picture from the cache: it raises the cache hits and
    // leaves the histogram alone, so three pictures give two decode times, 0.02 + 0.5 = 0.52. The
    // number is simply the last one shown, and a negative one is kept as it is.
    QTest::newRow("pictures: decoded, from the cache, the number last shown")
        << Events([](StationMetrics &m, FakeTime &) {
               m.pictureShown(3, 0.02);
               m.pictureShown(7, std::nullopt);
               m.pictureShown(-5, 0.5);
           })
        << QMap<QString, double>{{"pictlink_pictures_shown_total", 3},
                                 {"pictlink_picture_cache_hits_total", 1},
                                 {"pictlink_picture_number", -5},
                                 {"pictlink_picture_decode_duration_seconds_count", 2},
                                 {"pictlink_picture_decode_duration_seconds_sum", 0.52}}
        << QStringList{};
    // The reasons are registered before the first event, so each has a sample at 0 and no other
    // text can become a label. A path given as a reason is counted under "other", which keeps file
    // names out of the exposition and the number of series bounded. A decode that took time and
    // failed is still timed, hence the decode count of 1.
    QTest::newRow("unshowable pictures by reason; an unknown one is 'other'")
        << Events([](StationMetrics &m, FakeTime &) {
               m.setUnshowableReasons({"not_found", "too_large"});
               m.pictureUnshowable("not_found", std::nullopt);
               m.pictureUnshowable("not_found", std::nullopt);
               m.pictureUnshowable("/srv/pictures/12.jpg", 0.001);
           })
        << QMap<QString, double>{{"pictlink_pictures_unshowable_total{reason=\"not_found\"}", 2},
                                 {"pictlink_pictures_unshowable_total{reason=\"too_large\"}", 0},
                                 {"pictlink_pictures_unshowable_total{reason=\"other\"}", 1},
                                 {"pictlink_picture_decode_duration_seconds_count", 1},
                                 {"pictlink_pictures_shown_total", 0}}
        << QStringList{"pictlink_pictures_unshowable_total{reason=\"/srv/pictures/12.jpg\"}"};
    // The source is a function the counts call when they are read, not a value copied in at this
    // point. The fourth field, the error's text, has no sample; the health verdict uses it.
    QTest::newRow("the history's writer, as it is at the scrape")
        << Events([](StationMetrics &m, FakeTime &) {
               m.setHistorySource([] {
                   return StationMetrics::HistoryCounts{12, 3, 5, "No space left on device"};
               });
           })
        << QMap<QString, double>{{"pictlink_history_records_total{result=\"written\"}", 12},
                                 {"pictlink_history_records_total{result=\"dropped\"}", 3},
                                 {"pictlink_history_write_failures_total", 5}}
        << QStringList{};
    // The last argument is the total held after the event, so the bytes are a gauge that takes the
    // latest value, not a sum. The third call has neither a place nor a reason and adds to no
    // counter, which leaves two held and two refused. Refused preloads stay apart from the
    // unshowable pictures, although both use the same registered reasons.
    QTest::newRow("preloads: held, not held, refused by reason, the bytes held")
        << Events([](StationMetrics &m, FakeTime &) {
               m.setUnshowableReasons({"damaged", "over_budget"});
               m.picturePreloaded(true, {}, 8294400);
               m.picturePreloaded(true, {}, 16588800);
               m.picturePreloaded(false, {}, 16588800); // decoded, no room left
               m.picturePreloaded(false, "damaged", 16588800);
               m.picturePreloaded(false, "/srv/pictures/9.jpg", 16588800);
           })
        << QMap<QString, double>{{"pictlink_pictures_preloaded_total", 2},
                                 {"pictlink_preloaded_bytes", 16588800},
                                 {"pictlink_preloads_refused_total{reason=\"damaged\"}", 1},
                                 {"pictlink_preloads_refused_total{reason=\"over_budget\"}", 0},
                                 {"pictlink_preloads_refused_total{reason=\"other\"}", 1},
                                 {"pictlink_pictures_unshowable_total{reason=\"damaged\"}", 0}}
        << QStringList{"pictlink_preloads_refused_total{reason=\"/srv/pictures/9.jpg\"}"};
    // Two devices with three results each make six series, plus the acknowledgements. They are all
    // expected at 0, so that a rate can be computed from the first write on.
    QMap<QString, double> noWrites{{"pictlink_acknowledgements_total", 0}};
    for (const char *device : {"shown", "ack"})
        for (const char *result : {"ok", "failed", "out_of_range"})
            noWrites.insert(QStringLiteral("pictlink_plc_writes_total{device=\"%1\",result=\"%2\"}")
                                .arg(QLatin1String(device), QLatin1String(result)),
                            0);
    QTest::newRow("writes: every device and result served at 0 from the start")
        << Events([](StationMetrics &, FakeTime &) {}) << noWrites << QStringList{};
    // The results are told apart by code: HL_OK is ok, -1 is a value that did not fit its device,
    // and the other codes given here are failures, an error answer from the PLC included. Writes
    // leave the read counters alone, as the last expected sample checks.
    QTest::newRow("writes by device and result, acknowledgements")
        << Events([](StationMetrics &m, FakeTime &) {
               m.plcWrite("shown", HL_OK);
               m.plcWrite("shown", HL_OK);
               m.plcWrite("shown", HLE_CONNECT);
               m.plcWrite("shown", -1);
               m.acknowledgementTaken();
               m.plcWrite("ack", HLE_ERROR_RESPONSE + 4);
               m.plcWrite("ack", HL_OK);
           })
        << QMap<QString, double>{{"pictlink_plc_writes_total{device=\"shown\",result=\"ok\"}", 2},
                                 {"pictlink_plc_writes_total{device=\"shown\",result=\"failed\"}",
                                  1},
                                 {"pictlink_plc_writes_total{device=\"shown\",result=\"out_of_"
                                  "range\"}",
                                  1},
                                 {"pictlink_plc_writes_total{device=\"ack\",result=\"ok\"}", 1},
                                 {"pictlink_plc_writes_total{device=\"ack\",result=\"failed\"}", 1},
                                 {"pictlink_acknowledgements_total", 1},
                                 {"pictlink_reads_total{result=\"ok\"}", 0}}
        << QStringList{};
    // Stopping brings the flag back to 0; the interval passed along with false plays no part in
    // it.
    QTest::newRow("polling stopped") << Events([](StationMetrics &m, FakeTime &) {
        m.pollingChanged(true, 1000);
        m.pollingChanged(false, 1000);
    }) << QMap<QString, double>{{"pictlink_polling", 0}}
                                     << QStringList{};
}

void TestMetrics::samplesAfterEvents()
{
    QFETCH(Events, events);
    QFETCH(Samples, expected);
    QFETCH(QStringList, absent);
    // Declared before the metrics because their clock reads it on each call and must find it alive
    // until they are gone.
    FakeTime time;
    StationMetrics metrics(time.clock());
    events(metrics, time);
    const QByteArray text = metrics.exposition();
    const QMap<QString, double> samples = exposedSamples(text);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // Presence is checked first because looking up a missing key gives 0.0, which would pass
        // wherever 0 is expected.
        QVERIFY2(samples.contains(it.key()), qPrintable(it.key() + "\n" + text));
        // qFuzzyCompare is relative and of no use against 0, so both sides are shifted by 1 and 0
        // is compared as 1 with 1. For timestamps near 1.8e9 the tolerance is about 2 ms, fine
        // enough to tell startEpoch from startEpoch + 2.5.
        QVERIFY2(qFuzzyCompare(samples[it.key()] + 1, it.value() + 1),
                 qPrintable(QStringLiteral("%1 = %2, expected %3")
                                .arg(it.key())
                                .arg(samples[it.key()], 0, 'f', 6)
                                .arg(it.value(), 0, 'f', 6)));
    }
    for (const QString &name : absent)
        QVERIFY2(!samples.contains(name), qPrintable(name));
    // Every family is announced once, before its samples.
    QStringList families;
    // A line reads "# TYPE name kind", so the third word is the family's name. Collecting the
    // names in a list and comparing its size with that of a set finds a family announced twice.
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("# TYPE "))
            families.append(QString::fromLatin1(line.split(' ').value(2)));
    }
    QCOMPARE(QSet<QString>(families.cbegin(), families.cend()).size(), families.size());
    // The text format wants its last line ended by a line feed too.
    QVERIFY(text.endsWith('\n'));
}

// A failure code that appears only when it first happens has no rate before it: each code a read
// can leave, and each cause of a failed connect, is served at 0 from the start.
void TestMetrics::everyReadCodeServedFromTheStart()
{
    FakeTime time;
    StationMetrics metrics(time.clock());
    const QMap<QString, double> samples = exposedSamples(metrics.exposition());
    for (const qint32 code : kReadFailureCodes) {
        const QString name = QStringLiteral("pictlink_read_failures_total{code=\"%1\"}").arg(code);
        // The default of -1 keeps a missing series from passing as one that is served at 0.
        QVERIFY2(samples.value(name, -1) == 0, qPrintable(name));
    }
    const QStringList causes{"connection_refused", "host_not_found", "network_unreachable",
                             "timed_out", "other"};
    for (const QString &cause : causes) {
        const QString name =
            QStringLiteral("pictlink_connect_failures_total{cause=\"%1\"}").arg(cause);
        QVERIFY2(samples.value(name, -1) == 0, qPrintable(name));
    }
    // The loops above prove that each expected series is there; counting by prefix proves there
    // are no more. Together they pin the exact set, so a code added to the counts but not to
    // kReadFailureCodes is noticed. Each startsWith adds 1 or 0.
    qsizetype served = 0;
    qsizetype causesServed = 0;
    for (const QString &name : samples.keys()) {
        served += name.startsWith(QLatin1String("pictlink_read_failures_total{"));
        causesServed += name.startsWith(QLatin1String("pictlink_connect_failures_total{"));
    }
    QCOMPARE(served, qsizetype(kReadFailureCodes.size()));
    QCOMPARE(causesServed, causes.size());
}

void TestMetrics::histogramBuckets()
{
    // Worked through: 0.0005 and 0.001 fall within the first bound, giving 2; 0.0011 and 0.01
    // bring the second to 4; nothing lies between 0.01 and 1, so the third stays at 4; 2.0 is
    // beyond all bounds and shows only in +Inf, giving 5.
    StationMetrics::Histogram histogram({0.001, 0.01, 1});
    for (const double v : {0.0005, 0.001, 0.0011, 0.01, 2.0})
        histogram.observe(v);
    QByteArray out;
    histogram.write(out, "h");
    const QMap<QString, double> samples = exposedSamples(out);
    // A value on a bound belongs to it; the counts are cumulative.
    QCOMPARE(samples.value("h_bucket{le=\"0.001\"}"), 2.0);
    QCOMPARE(samples.value("h_bucket{le=\"0.01\"}"), 4.0);
    QCOMPARE(samples.value("h_bucket{le=\"1\"}"), 4.0);
    QCOMPARE(samples.value("h_bucket{le=\"+Inf\"}"), 5.0);
    QCOMPARE(samples.value("h_count"), 5.0);
    // 0.0005 + 0.001 + 0.0011 + 0.01 + 2.0 = 2.0126, compared loosely because the binary sum is
    // not exact.
    QVERIFY(qFuzzyCompare(samples.value("h_sum"), 2.0126));
}

// The station's reads, pictures and polling, as the program wires them, over the fakes: each
// event counted once (a picture drawn anew for a new box is not shown again), with the link's own
// code and the picture library's reason.
void TestMetrics::stationEventsReachTheCounts()
{
    // The folder holds just one picture, named by its number: 3 can be shown, while 99 later on
    // finds no file.
    QTemporaryDir dir;
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(QImageWriter(dir.filePath(QStringLiteral("3.jpg")), "jpeg").write(image));
    MonitoredStation station;
    QVERIFY(station.loaded);
    StationRig &rig = station.rig;
    StationMonitoring &monitoring = station.monitoring;
    rig.peer.answerByDevice();
    rig.start();
    // As the window's timer runs a tick: a rising edge asks for its picture from the folder.
    const auto tick = [&](QMap<QByteArray, QByteArray> replies) {
        // The whole set of replies is replaced, so each tick states all that the PLC holds at that
        // moment.
        rig.peer.replies = replies;
        if (const std::optional<qint32> picture = rig.tick().picture)
            rig.station.showPicture(dir.path(), *picture);
        // Brings in the picture's outcome before the next step, so the counts read afterwards
        // include it.
        deliverPostedPictures();
    };
    tick({{"MR10000", "1"}, {"DM1000", "3"}}); // shown
    // A new box size has the same picture decoded again for it. That explains two decode times and
    // no cache hit beside a single picture shown.
    rig.box.size = QSize(320, 240);
    rig.station.boxChanged();
    deliverPostedPictures();
    QCOMPARE(rig.screen.picturesReady, 2); // drawn anew for the new box, shown once
    tick({{"MR10000", "E1"}});             // failed: 772
    // The trigger has to be seen at 0 once more, because only a change from 0 to 1 asks for a
    // picture; without this tick the 1 that follows would be no edge.
    tick({{"MR10000", "0"}});
    tick({{"MR10000", "1"}, {"DM1000", "99"}}); // no such file
    // Taken while polling still runs, since stopping changes the polling flag. The second set
    // shows that change.
    const Samples during = exposedSamples(monitoring.metrics().exposition());
    rig.station.stopPolling();
    const Samples after = exposedSamples(monitoring.metrics().exposition());

    // The five successes are trigger and number at the first edge, the trigger at 0, then trigger
    // and number at the second edge: 2 + 1 + 2. With the one refused read the histogram holds six.
    QCOMPARE(during.value("pictlink_reads_total{result=\"ok\"}"), 5.0);
    QCOMPARE(during.value("pictlink_reads_total{result=\"failed\"}"), 1.0);
    QCOMPARE(during.value("pictlink_read_failures_total{code=\"772\"}"), 1.0);
    QCOMPARE(during.value("pictlink_read_duration_seconds_count"), 6.0);
    QCOMPARE(during.value("pictlink_link_up"), 1.0);
    QCOMPARE(during.value("pictlink_polling"), 1.0);
    QCOMPARE(during.value("pictlink_pictures_shown_total"), 1.0);
    QCOMPARE(during.value("pictlink_picture_number"), 3.0);
    QCOMPARE(during.value("pictlink_pictures_unshowable_total{reason=\"missing\"}"), 1.0);
    QCOMPARE(during.value("pictlink_picture_decode_duration_seconds_count"), 2.0);
    QCOMPARE(during.value("pictlink_picture_cache_hits_total"), 0.0);
    // Every reason of the picture library is served, none under another name.
    for (const char *reason :
         {"missing", "not_regular_file", "unreadable", "over_budget", "too_many_scans",
          "incomplete", "undecodable", "unknown_format", "empty_target"})
        QVERIFY2(
            during.contains(
                QStringLiteral("pictlink_pictures_unshowable_total{reason=\"%1\"}").arg(reason)),
            reason);
    // "none" is no reason a picture can fail for, and an "other" here would mean that the picture
    // library gave a reason that had not been registered with the counts.
    QVERIFY(!during.contains("pictlink_pictures_unshowable_total{reason=\"none\"}"));
    QVERIFY(!during.contains("pictlink_pictures_unshowable_total{reason=\"other\"}"));
    QCOMPARE(after.value("pictlink_polling"), 0.0);
    // Once polling has stopped, the verdict no longer looks at the reads, however recent the last
    // success is.
    QCOMPARE(StationMetrics::Health(monitoring.metrics().health()).text, QByteArray("not polling"));
}

// The station's writes as the program wires them: each outcome under its device, and the
// operator's acknowledgements.
void TestMetrics::stationWritesReachTheCounts()
{
    QTemporaryDir dir;
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // Both pictures exist, so that 40000 can be shown and fails only when its number is to be
    // written.
    for (const char *name : {"3.jpg", "40000.jpg"})
        QVERIFY(QImageWriter(dir.filePath(QLatin1String(name)), "jpeg").write(image));
    // With options of its own the station does not get the unattended defaults, and the two device
    // names turn on the writes this test counts.
    StationOptions options;
    options.shownDevice = QStringLiteral("DM1001.S");
    options.ackDevice = QStringLiteral("MR10001");
    MonitoredStation monitored(options);
    QVERIFY(monitored.loaded);
    StationRig &rig = monitored.rig;
    StationMonitoring &monitoring = monitored.monitoring;
    rig.peer.answerByDevice();
    rig.start();
    rig.peer.replies = {{"MR10000", "0"}};
    // Each round shows a picture, has it painted, acknowledges it and then runs a tick. In the
    // second round the shown number cannot be written and the acknowledgement is refused, so that
    // every result but a failed shown number occurs.
    for (int n : {3, 40000}) { // 40000 does not fit .S
        rig.station.showPicture(dir.path(), n);
        deliverPostedPictures();
        rig.station.picturePainted();
        rig.station.acknowledge();
        // Set before the tick because the acknowledgement's write is answered there: OK in the
        // first round, an error in the second.
        rig.peer.writeAnswer = n == 3 ? "OK" : "E4";
        rig.tick();
    }
    const Samples samples = exposedSamples(monitoring.metrics().exposition());
    // A series that is missing gives -1, so the check for 0 failed writes cannot pass by its
    // absence.
    const auto writes = [&](const char *device, const char *result) {
        return samples.value(
            QStringLiteral("pictlink_plc_writes_total{device=\"%1\",result=\"%2\"}")
                .arg(QLatin1String(device), QLatin1String(result)),
            -1);
    };
    QCOMPARE(writes("shown", "ok"), 1.0);
    // The number that does not fit is counted apart from the failures. Had it gone out in the
    // second round, the error answer would have made it a failure instead.
    QCOMPARE(writes("shown", "out_of_range"), 1.0);
    QCOMPARE(writes("shown", "failed"), 0.0);
    QCOMPARE(writes("ack", "ok"), 1.0);
    QCOMPARE(writes("ack", "failed"), 1.0);
    // Acknowledgements count what the operator did, not whether the PLC took it, so both are here
    // although one write failed.
    QCOMPARE(samples.value("pictlink_acknowledgements_total"), 2.0);
}

// A failed connect's cause, from the station's socket to the counts and /health, as the program
// wires them.
void TestMetrics::connectCauseReachesTheCounts()
{
    MonitoredStation station;
    QVERIFY(station.loaded);
    StationRig &rig = station.rig;
    StationMonitoring &monitoring = station.monitoring;
    rig.start();
    rig.peer.refuseAfter(2, ConnectCause::HostNotFound);
    rig.tick();
    const Samples samples = exposedSamples(monitoring.metrics().exposition());
    QCOMPARE(samples.value("pictlink_connect_failures_total{cause=\"host_not_found\"}"), 1.0);
    // Staying at 0 shows that the cause came through whole; one lost on the way would have been
    // counted here, as a failed connect without a cause is.
    QCOMPARE(samples.value("pictlink_connect_failures_total{cause=\"other\"}"), 0.0);
    QCOMPARE(samples.value("pictlink_read_failures_total{code=\"512\"}"), 1.0);
    // The verdict gives the code and the cause in words, where the label has underscores.
    QCOMPARE(monitoring.metrics().health().text,
             QByteArray("no successful read yet (512 host not found)"));
}

void TestMetrics::health_data()
{
    QTest::addColumn<Events>("events");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("text");
    // Builds the event for a row from its interval. The inner function captures the number by
    // value, since it runs only after this data function has returned.
    const auto polling = [](int intervalMs) {
        return [intervalMs](StationMetrics &m, FakeTime &) { m.pollingChanged(true, intervalMs); };
    };
    QTest::newRow("idle") << Events([](StationMetrics &, FakeTime &) {}) << false
                          << QByteArray("not polling");
    // Not polling outranks a recent success: a station that has stopped reading is not healthy,
    // whatever its last result.
    QTest::newRow("idle after reads") << Events([](StationMetrics &m, FakeTime &) {
        m.pollingChanged(true, 1000);
        m.readFinished(HL_OK, 1 * kMs);
        m.pollingChanged(false, 1000);
    }) << false << QByteArray("not polling");
    QTest::newRow("polling, no read yet")
        << Events(polling(1000)) << false << QByteArray("no successful read yet");
    QTest::newRow("polling, only failures") << Events([](StationMetrics &m, FakeTime &) {
        m.pollingChanged(true, 1000);
        m.readFinished(HLE_CONNECT_TIMEOUT, 1000 * kMs);
    }) << false << QByteArray("no successful read yet (513)");
    QTest::newRow("polling, a refused connect: its cause")
        << Events([](StationMetrics &m, FakeTime &) {
               m.pollingChanged(true, 1000);
               m.readFinished(HLE_CONNECT, 2 * kMs, ConnectCause::ConnectionRefused);
           })
        << false << QByteArray("no successful read yet (512 connection refused)");
    // The age counts from the last success and not from the failure, while the code and cause in
    // brackets are those of the latest read.
    QTest::newRow("failing for 93 s, the PLC's name not found")
        << Events([](StationMetrics &m, FakeTime &t) {
               m.pollingChanged(true, 1000);
               m.readFinished(HL_OK, 1 * kMs);
               t.advance(93000);
               m.readFinished(HLE_CONNECT, 2 * kMs, ConnectCause::HostNotFound);
           })
        << false << QByteArray("last successful read 93 s ago (512 host not found)");
    // The second failure replaces the code and the cause together. If the cause were kept, the
    // verdict would join 516 with a network error that belongs to the read before it.
    QTest::newRow("a connect failure, then another: the latest's code alone")
        << Events([](StationMetrics &m, FakeTime &) {
               m.pollingChanged(true, 1000);
               m.readFinished(HLE_CONNECT, 2 * kMs, ConnectCause::NetworkUnreachable);
               m.readFinished(HLE_CONNECTION_LOST, 2 * kMs);
           })
        << false << QByteArray("no successful read yet (516)");
    // The limit itself still counts as healthy. The limits in these rows fit 10 s plus three
    // polling intervals: 10 + 3 * 1 = 13 here and 10 + 3 * 5 = 25 for the longer interval further
    // down.
    QTest::newRow("success 13 s ago at 1 s: the limit")
        << Events([](StationMetrics &m, FakeTime &t) {
               m.pollingChanged(true, 1000);
               m.readFinished(HL_OK, 1 * kMs);
               t.advance(13000);
           })
        << true << QByteArray("ok");
    // One failed read does not make the station unhealthy; only the age of the last success does.
    QTest::newRow("a failure after a recent success is still healthy")
        << Events([](StationMetrics &m, FakeTime &t) {
               m.pollingChanged(true, 1000);
               m.readFinished(HL_OK, 1 * kMs);
               t.advance(5000);
               m.readFinished(HLE_RESPONSE_TIMEOUT, 1 * kMs);
           })
        << true << QByteArray("ok");
    // One millisecond past the limit is enough. The age is cut to whole seconds, so 13.001 s reads
    // as 13, and with no failure since the success there is no code in brackets.
    QTest::newRow("success 13.001 s ago at 1 s") << Events([](StationMetrics &m, FakeTime &t) {
        m.pollingChanged(true, 1000);
        m.readFinished(HL_OK, 1 * kMs);
        t.advance(13001);
    }) << false << QByteArray("last successful read 13 s ago");
    QTest::newRow("failing for 93 s") << Events([](StationMetrics &m, FakeTime &t) {
        m.pollingChanged(true, 1000);
        m.readFinished(HL_OK, 1 * kMs);
        t.advance(93000);
        m.readFinished(HLE_RESPONSE_TIMEOUT, 10000 * kMs);
    }) << false << QByteArray("last successful read 93 s ago (517)");
    QTest::newRow("a longer interval allows longer: 25 s at 5 s")
        << Events([](StationMetrics &m, FakeTime &t) {
               m.pollingChanged(true, 5000);
               m.readFinished(HL_OK, 1 * kMs);
               t.advance(25000);
           })
        << true << QByteArray("ok");
    QTest::newRow("25.001 s at 5 s") << Events([](StationMetrics &m, FakeTime &t) {
        m.pollingChanged(true, 5000);
        m.readFinished(HL_OK, 1 * kMs);
        t.advance(25001);
    }) << false << QByteArray("last successful read 25 s ago");
    // Two write failures and a current error text. The rows below capture this helper by value,
    // because their events run after this function has ended.
    const auto historyFailing = [](StationMetrics &m) {
        m.setHistorySource([] { return StationMetrics::HistoryCounts{1, 0, 2, "File too large"}; });
    };
    // A history that cannot be written is added to the text but leaves the verdict alone, since
    // the station still reads and shows its pictures.
    QTest::newRow("ok, the history not written: still healthy, and says so")
        << Events([historyFailing](StationMetrics &m, FakeTime &) {
               historyFailing(m);
               m.pollingChanged(true, 1000);
               m.readFinished(HL_OK, 1 * kMs);
           })
        << true << QByteArray("ok; history not written: File too large");
    QTest::newRow("not polling, the history not written")
        << Events([historyFailing](StationMetrics &m, FakeTime &) { historyFailing(m); }) << false
        << QByteArray("not polling; history not written: File too large");
    // The two earlier failures are still counted but the error text is empty. The addition depends
    // on the text, so it goes away when writing works again.
    QTest::newRow("the history written again") << Events([](StationMetrics &m, FakeTime &) {
        m.setHistorySource([] { return StationMetrics::HistoryCounts{3, 0, 2, {}}; });
        m.pollingChanged(true, 1000);
        m.readFinished(HL_OK, 1 * kMs);
    }) << true << QByteArray("ok");
}

void TestMetrics::health()
{
    QFETCH(Events, events);
    QFETCH(bool, ok);
    QFETCH(QByteArray, text);
    FakeTime time;
    StationMetrics metrics(time.clock());
    events(metrics, time);
    const StationMetrics::Health health = metrics.health();
    // The text is compared first: on a mismatch it says more about what went wrong than the flag
    // would.
    QCOMPARE(health.text, text);
    QCOMPARE(health.ok, ok);
}

namespace {

// The limits' timers, fired by the test instead of waiting.
class FakeTimers : public LimitTimers
{
  public:
    QObject *start(QObject *owner, int ms, std::function<void()> expire) override
    {
        // The timer is a bare object owned by the connection's side. Deleting it, or its owner, is
        // what stops the timer, and the QPointer kept here then turns null by itself.
        auto *timer = new QObject(owner);
        m_timers.append({timer, ms, std::move(expire)});
        return timer;
    }
    // Timers of ms started so far, and of those the ones still running.
    int started(int ms) const
    {
        // Entries are never removed from the list, so this also counts the timers that have since
        // been stopped or fired.
        return int(std::count_if(m_timers.cbegin(), m_timers.cend(),
                                 [ms](const Timer &t) { return t.ms == ms; }));
    }
    int running(int ms) const
    {
        return int(std::count_if(m_timers.cbegin(), m_timers.cend(),
                                 [ms](const Timer &t) { return t.ms == ms && t.handle; }));
    }
    // Every running timer of ms expires now.
    void fire(int ms)
    {
        // Goes by index because expire() may start new timers, and appending to the list would
        // invalidate an iterator.
        for (qsizetype i = 0; i < m_timers.size(); ++i) {
            if (m_timers[i].ms != ms || !m_timers[i].handle)
                continue;
            // The handle goes before the callback runs, so the timer no longer counts as running
            // while its expiry is handled, and a second fire() skips it.
            delete m_timers[i].handle.data();
            // Copied out of the list first: if the callback starts a timer, the list may move its
            // entries while the function is still running.
            const std::function<void()> expire = m_timers[i].expire;
            expire();
        }
    }

  private:
    struct Timer {
        QPointer<QObject> handle;
        int ms;
        std::function<void()> expire;
    };
    QList<Timer> m_timers;
};

// The endpoint from the module the program loads, over a fresh set of counts, on a free
// loopback port.
struct Endpoint {
    explicit Endpoint(HttpLimits limits = {}, LimitTimers *timers = nullptr)
    {
        QString error;
        // The limits and the timers are handed to the loaded endpoint. The timers are not owned
        // here, so a test that passes its own declares them before the Endpoint and they outlive
        // it.
        server = loadMetricsEndpoint(metrics, limits, timers, error);
        // Port 0 lets the system pick a free one, which the tests read back with port(). If
        // loading failed there is no server to ask, and listening stays false.
        listening = server && server->listen(QHostAddress::LocalHost, 0, error);
        if (!listening)
            qWarning("cannot listen: %s", qPrintable(error));
    }
    FakeTime time;
    StationMetrics metrics{time.clock()};
    // Declared after the counts it serves, so it is destroyed before them.
    std::unique_ptr<MetricsEndpoint> server;
    bool listening = false;
};

// The status code and the headers of a raw response; the body after them.
struct RawResponse {
    int status = 0;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
};

RawResponse parseRaw(const QByteArray &bytes)
{
    RawResponse response;
    // Without the blank line that ends the headers the response is incomplete. The status then
    // stays 0 and fails any comparison with a real one.
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return response;
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    response.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Splitting at the line feed leaves a carriage return at the end of each line, which
        // trimmed() removes.
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Names are stored in lower case, since their case has no meaning in HTTP. Only the first
        // colon divides the line, so a value may hold more of them.
        response.headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
    }
    response.body = bytes.mid(end + 4);
    return response;
}

} // namespace

void TestMetrics::routes_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("body"); // its start; empty: no body at all
    const QByteArray exposition = "# HELP pictlink_reads_total";
    const QByteArray text = "text/plain; charset=utf-8";
    const QByteArray prometheus = StationMetrics::contentType();
    QTest::newRow("GET /metrics") << QByteArray("GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n") << 200
                                  << prometheus << exposition;
    QTest::newRow("a query is ignored")
        << QByteArray("GET /metrics?name=x HTTP/1.1\r\nHost: a\r\n\r\n") << 200 << prometheus
        << exposition;
    // An HTTP/1.0 request needs no Host header and is answered the same way.
    QTest::newRow("HTTP/1.0") << QByteArray("GET /metrics HTTP/1.0\r\n\r\n") << 200 << prometheus
                              << exposition;
    QTest::newRow("HEAD /metrics: the headers only")
        << QByteArray("HEAD /metrics HTTP/1.1\r\nHost: a\r\n\r\n") << 200 << prometheus
        << QByteArray();
    // Each row has fresh counts that were never polled, so the healthy path's 200 does not occur
    // here and the verdict is 503 with its text and a line feed.
    QTest::newRow("GET /health, idle") << QByteArray("GET /health HTTP/1.1\r\nHost: a\r\n\r\n")
                                       << 503 << text << QByteArray("not polling\n");
    QTest::newRow("HEAD /health") << QByteArray("HEAD /health HTTP/1.1\r\nHost: a\r\n\r\n") << 503
                                  << text << QByteArray();
    QTest::newRow("unknown path") << QByteArray("GET /metrics/x HTTP/1.1\r\nHost: a\r\n\r\n") << 404
                                  << text << QByteArray("not found\n");
    QTest::newRow("root") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n\r\n") << 404 << text
                          << QByteArray("not found\n");
    for (const char *method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"})
        QTest::newRow(method) << QByteArray(method) + " /metrics HTTP/1.1\r\nHost: a\r\n\r\n"
                              << 405 << text << QByteArray("only GET and HEAD\n");
    // The refusal depends on the body and not on the method, so a GET to a known path gets 413.
    QTest::newRow("a body with GET")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc") << 413
        << text << QByteArray("a request body is refused\n");
    // A length of 0 announces no body, so this one passes and gets the usual verdict.
    QTest::newRow("GET /health with an empty body's length")
        << QByteArray("GET /health HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n") << 503 << text
        << QByteArray("not polling\n");
    QTest::newRow("a GET announcing chunks and sending none: refused by its header")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "0\r\n\r\n")
        << 413 << text << QByteArray("a request body is refused\n");
    // Both the method and the body are unwelcome here; the body is judged first, hence 413 and not
    // 405.
    QTest::newRow("a chunked body")
        << QByteArray("POST /health HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "3\r\nabc\r\n0\r\n\r\n")
        << 413 << text << QByteArray("a request body is refused\n");
}

void TestMetrics::routes()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);
    Endpoint endpoint;
    QVERIFY(endpoint.listening);
    bool closed = false;
    const QByteArray bytes = rawExchange(endpoint.server->port(), request, closed);
    QVERIFY2(closed, "the server left the connection open after its response");
    const RawResponse response = parseRaw(bytes);
    QCOMPARE(response.status, status);
    QCOMPARE(response.headers.value("content-type"), type);
    QCOMPARE(response.headers.value("connection"), QByteArray("close"));
    // An empty expectation marks the HEAD rows. The same request is sent again as a GET, and as
    // nothing moves the counts or the fake clock in between, both must announce the same length.
    if (body.isEmpty()) {
        QCOMPARE(response.body, QByteArray());
        // HEAD announces the length GET would send.
        const QByteArray get = "GET " + request.mid(5);
        const RawResponse full = parseRaw(rawExchange(endpoint.server->port(), get, closed));
        QCOMPARE(response.headers.value("content-length"), QByteArray::number(full.body.size()));
    } else {
        QVERIFY2(response.body.startsWith(body), response.body.left(200).constData());
        QCOMPARE(response.headers.value("content-length"),
                 QByteArray::number(response.body.size()));
    }
    // A 405 has to name the methods that are allowed.
    if (status == 405)
        QCOMPARE(response.headers.value("allow"), QByteArray("GET, HEAD"));
}

// A scraper that asks to keep the connection gets Connection: close and a closed connection,
// through Qt's own client too.
void TestMetrics::keepAliveIsAnsweredWithClose()
{
    Endpoint endpoint;
    QVERIFY(endpoint.listening);
    bool closed = false;
    const RawResponse raw = parseRaw(
        rawExchange(endpoint.server->port(),
                    "GET /metrics HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\n\r\n", closed));
    QVERIFY(closed);
    QCOMPARE(raw.status, 200);
    QCOMPARE(raw.headers.value("connection"), QByteArray("close"));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/metrics").arg(endpoint.server->port()));
    // Repeated, so that a client which likes to reuse its connection has to open a new one each
    // time and still gets its answer.
    for (int i = 0; i < 3; ++i) {
        const HttpResult result = httpRequest(url);
        QCOMPARE(result.status, 200);
        QCOMPARE(result.headers.value("connection"), QByteArray("close"));
        QVERIFY(result.body.contains("pictlink_reads_total{result=\"ok\"} 0\n"));
    }
}

void TestMetrics::connectionLimit()
{
    // Four is also what one address may hold by default, so the four idle connections from the
    // same address are all let in before the limit is reached.
    HttpLimits limits;
    limits.maxConnections = 4;
    limits.deadlineMs = 1500;
    Endpoint endpoint(limits);
    QVERIFY(endpoint.listening);
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < limits.maxConnections; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, endpoint.server->port());
        QVERIFY(idle.back()->waitForConnected(1000));
    }
    // A client counts as connected once the kernel has completed the handshake, which can be
    // before the server accepts. Waiting here runs the event loop that both share, until all four
    // are taken in.
    QVERIFY(QTest::qWaitFor([&] { return endpoint.server->openConnections() == 4; }, 1000));
    // One more is closed at once, long before any deadline.
    QElapsedTimer clock;
    clock.start();
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, endpoint.server->port());
    QVERIFY(extra.waitForConnected(1000));
    // Waits for half the deadline at most, so a close caused by the deadline could not pass for a
    // refusal.
    QVERIFY(waitClosedByPeer(extra, limits.deadlineMs / 2));
    QVERIFY2(clock.elapsed() < limits.deadlineMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(endpoint.server->openConnections(), 4);
    for (auto &socket : idle)
        QVERIFY(waitClosedByPeer(*socket, limits.deadlineMs + 2000));
    // The clients may see the close a moment before the server has updated its own count.
    QVERIFY(QTest::qWaitFor([&] { return endpoint.server->openConnections() == 0; }, 1000));
    // Once they are gone a request is served again.
    bool closed = false;
    QCOMPARE(parseRaw(rawExchange(endpoint.server->port(), "GET /metrics HTTP/1.1\r\n\r\n", closed))
                 .status,
             200);
}

// Sixteen idle connections from one address: four are kept, the rest closed at once, and a
// scraper from another address is answered at once. The sixteen in all still hold: with four
// addresses at four each, a fifth address is closed too.
void TestMetrics::onePeerCannotTakeEveryConnection()
{
    FakeTimers timers; // never fired: nothing is cut by a time limit here
    Endpoint endpoint({}, &timers);
    QVERIFY(endpoint.listening);
    const quint16 port = endpoint.server->port();
    // The whole 127 block is loopback, so one machine can act as several peers.
    const auto loopback = [](int n) { return QHostAddress(QStringLiteral("127.0.0.%1").arg(n)); };
    std::vector<std::unique_ptr<QTcpSocket>> attacker;
    for (int i = 0; i < 16; ++i) {
        attacker.push_back(std::make_unique<QTcpSocket>());
        QVERIFY(connectFrom(*attacker.back(), loopback(1), port));
    }
    // Each connection that is kept starts one timer for its request line, and four timers show
    // that the twelve refused ones never got that far.
    QVERIFY(QTest::qWaitFor([&] { return timers.started(1000) == 4; }, 2000));
    // Counts the clients that have been disconnected. Their state changes only while the event
    // loop runs, which qWaitFor does between two calls.
    const auto closedByPeer = [&] {
        return std::count_if(attacker.begin(), attacker.end(), [](auto &socket) {
            socket->readAll();
            return socket->state() == QAbstractSocket::UnconnectedState;
        });
    };
    QVERIFY(QTest::qWaitFor([&] { return closedByPeer() == 12; }, 2000));
    QCOMPARE(endpoint.server->openConnections(), 4);
    bool closed = false;
    const RawResponse scrape = parseRaw(
        rawExchange(port, "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n", closed, 2000, loopback(2)));
    QCOMPARE(scrape.status, 200);
    // The scrape's connection must be gone, because its address opens four more below and may hold
    // no more than that.
    QVERIFY(closed);

    std::vector<std::unique_ptr<QTcpSocket>> others;
    for (int n = 2; n <= 4; ++n)
        for (int i = 0; i < 4; ++i) {
            others.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(connectFrom(*others.back(), loopback(n), port));
        }
    // The four left from the first address and three times four new ones fill the total: 4 + 12 =
    // 16.
    QVERIFY(QTest::qWaitFor([&] { return endpoint.server->openConnections() == 16; }, 2000));
    // This address holds no connection yet, so only the limit on the total can close it.
    QTcpSocket fifth;
    QVERIFY(connectFrom(fifth, loopback(5), port));
    QVERIFY(waitClosedByPeer(fifth, 2000));
    // The four kept from the first address must still be open: new arrivals are turned away, and
    // nobody is dropped to make room.
    for (auto &socket : attacker)
        if (socket->state() == QAbstractSocket::ConnectedState)
            QVERIFY(!waitClosedByPeer(*socket, 0));
    QCOMPARE(endpoint.server->openConnections(), 16);
}

// A connection that has not sent its whole request line within the limit is closed then; one that
// has keeps the rest of the deadline for its headers.
void TestMetrics::requestLineLimit()
{
    FakeTimers timers;
    HttpLimits limits;
    Endpoint endpoint(limits, &timers);
    QVERIFY(endpoint.listening);
    const quint16 port = endpoint.server->port();
    QTcpSocket silent, partLine, wholeLine;
    for (QTcpSocket *socket : {&silent, &partLine, &wholeLine})
        QVERIFY(connectFrom(*socket, QHostAddress::LocalHost, port));
    // The difference is the line end: the first stops short of it, while the second completes its
    // request line and leaves only the headers open by omitting the blank line.
    partLine.write("GET /metrics HTTP/1.1");
    wholeLine.write("GET /metrics HTTP/1.1\r\nHost: a\r\n");
    // The whole line seen, its limit over; the other two still running.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Three started and two running means that the server has read the whole line and
            // stopped that timer. Firing earlier would close the third connection as well.
            return timers.started(limits.requestLineMs) == 3 &&
                   timers.running(limits.requestLineMs) == 2;
        },
        2000));
    timers.fire(limits.requestLineMs);
    QVERIFY(waitClosedByPeer(silent, 2000));
    QVERIFY(waitClosedByPeer(partLine, 2000));
    QCOMPARE(wholeLine.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(endpoint.server->openConnections(), 1);
    // The connection with a complete line still has its deadline running, and that is what ends
    // it, as its headers never finish.
    timers.fire(limits.deadlineMs);
    QVERIFY(waitClosedByPeer(wholeLine, 2000));
    QCOMPARE(endpoint.server->openConnections(), 0);
}

// The deadline runs from accept: a client that sends a byte now and then, never finishing its
// request, cannot keep the connection.
void TestMetrics::deadlineFromAcceptEvenForATricklingClient()
{
    HttpLimits limits;
    limits.deadlineMs = 800;
    Endpoint endpoint(limits);
    QVERIFY(endpoint.listening);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, endpoint.server->port());
    QVERIFY(socket.waitForConnected(1000));
    QElapsedTimer clock;
    clock.start();
    // Some 60 bytes at 20 ms each need about 1.2 s, so the 800 ms are over before the text has run
    // out, and without a blank line the request is never complete.
    const QByteArray request = "GET /metrics HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    qsizetype sent = 0;
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, &socket, [&] {
        if (socket.state() == QAbstractSocket::ConnectedState && sent < request.size())
            socket.write(request.mid(sent++, 1));
    });
    trickle.start(20);
    QVERIFY(waitClosedByPeer(socket, limits.deadlineMs + 3000));
    // The 50 ms cover a coarse Qt timer, which may fire up to 5 % early: 40 ms of 800.
    QVERIFY2(clock.elapsed() >= limits.deadlineMs - 50,
             qPrintable(QString::number(clock.elapsed())));
    QVERIFY(sent > 10); // it was still sending when cut
}

// A header that never ends is not read past the buffer bound: if it were, the whole stream would
// flow into the server's memory within the deadline.
void TestMetrics::oversizedHeadersAreNotBuffered()
{
    HttpLimits limits;
    limits.deadlineMs = 2000;
    Endpoint endpoint(limits);
    QVERIFY(endpoint.listening);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, endpoint.server->port());
    QVERIFY(socket.waitForConnected(1000));
    // Keeps the client's kernel buffer small. What is counted below is what that kernel accepted,
    // so a large buffer would count as sent what the server has not taken.
    socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 64 * 1024);
    // An upper end for the stream, so that the writing stops even if the server keeps reading.
    constexpr qint64 kStream = 256 * 1024 * 1024;
    qint64 accepted = 0;
    // Connected before the writing slot, and Qt calls slots in the order of their connection, so
    // the total is up to date when the other one checks it.
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &socket,
                     [&](qint64 bytes) { accepted += bytes; });
    socket.write("GET /metrics HTTP/1.1\r\nX-Big: ");
    const QByteArray chunk(1024 * 1024, 'a');
    // Written as the socket drains, so the test's own buffer stays small.
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &socket, [&] {
        // The next chunk is added only when less than one is waiting, so the client never holds 2
        // MiB or more of its own.
        if (socket.bytesToWrite() < chunk.size() && accepted < kStream)
            socket.write(chunk);
    });
    socket.write(chunk);
    QVERIFY(waitClosedByPeer(socket, limits.deadlineMs + 3000));
    // What the kernel buffers of both ends hold, about 0.3 MiB; unbounded, the server takes
    // some 9 MiB in that time.
    QVERIFY2(accepted < 2 * 1024 * 1024, qPrintable(QString::number(accepted)));
    // Still serving.
    bool closed = false;
    // The 503 is the verdict of a station that does not poll; that it arrives at all shows that
    // the endpoint still answers.
    QCOMPARE(parseRaw(rawExchange(endpoint.server->port(), "GET /health HTTP/1.1\r\n\r\n", closed))
                 .status,
             503);
}

// Supplies main() with the application object whose event loop the sockets and timers need. The
// moc output is included below because the class with Q_OBJECT is defined in a source file and not
// in a header.
QTEST_MAIN(TestMetrics)
#include "tst_metrics.moc"
