// The real viewer polling the simulator with --metrics, scraped over HTTP as a plant's monitoring
// would: the counts after a scripted run of reads and pictures, the exposition checked by
// Prometheus's own tool, /health through an outage, the connection limits while polling goes on,
// a port that cannot be opened, and Qt HTTP Server loaded only when the endpoint is asked for.

#include "HttpProbe.h"
#include "PlcSimProcess.h"
#include "StationProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Samples = QMap<QString, double>;

// A station polling a fresh simulator, with its endpoint on a free loopback port.
struct Fleet {
    PlcSimProcess plc;
    StationProcess station;
    quint16 metricsPort = 0;
    QTemporaryDir pictures;

    bool start(const QStringList &plcArguments, QString &error)
    {
        for (const int n : {3, 5}) {
            QImage image(64, 48, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(n * 40, 200, 200));
            if (!QImageWriter(pictures.filePath(QStringLiteral("%1.jpg").arg(n)), "jpeg")
                     .write(image)) {
                error = QStringLiteral("cannot write the pictures");
                return false;
            }
        }
        if (!plc.start(QStringList{"--quiet"} + plcArguments)) {
            error = plc.error();
            return false;
        }
        metricsPort = freeLoopbackPort();
        if (!station.start({"--host", "127.0.0.1", "--port", QString::number(plc.port()), "--start",
                            "--unattended", "--trace", "none", "--dir", pictures.path(),
                            "--metrics", QStringLiteral("127.0.0.1:%1").arg(metricsPort)}) ||
            !station.waitForEndpoint(metricsPort)) {
            error = station.error();
            return false;
        }
        return true;
    }

    QUrl url(const char *path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(metricsPort).arg(path));
    }
    Samples scrape() const { return exposedSamples(httpRequest(url("/metrics")).body); }
    // Scrapes until `done` holds, or the time-out passes; the last samples either way.
    Samples scrapeUntil(const std::function<bool(const Samples &)> &done, int timeoutMs) const
    {
        Samples samples;
        (void)QTest::qWaitFor(
            [&] {
                samples = scrape();
                return done(samples);
            },
            timeoutMs);
        return samples;
    }

    bool write(const char *device, int value) { return plc.write(device, value); }
};

const QString ok = QStringLiteral("pictlink_reads_total{result=\"ok\"}");
const QString failed = QStringLiteral("pictlink_reads_total{result=\"failed\"}");

} // namespace

class TestFleet : public QObject
{
    Q_OBJECT
  private slots:
    void countsAfterAScriptedRun();
    void expositionPassesPromtool();
    void healthThroughAnOutage();
    void idleConnectionsCutWhilePollingGoesOn();
    void portInUseEndsStartUp();
    void httpServerLoadedOnlyWithMetrics_data();
    void httpServerLoadedOnlyWithMetrics();
};

void TestFleet::countsAfterAScriptedRun()
{
    Fleet fleet;
    QString error;
    QVERIFY2(fleet.start({"--set", "MR10000=0", "--set", "DM1000=0"}, error), qPrintable(error));
    // Each picture is a rising edge: the trigger seen at 0 by a read, then raised.
    const auto show = [&](int number, int shownBefore) -> Samples {
        const double readsBefore = fleet.scrape().value(ok);
        if (!fleet.write("MR10000", 0))
            return {};
        (void)fleet.scrapeUntil([&](const Samples &s) { return s.value(ok) >= readsBefore + 2; },
                                5000);
        if (!fleet.write("DM1000", number) || !fleet.write("MR10000", 1))
            return {};
        return fleet.scrapeUntil(
            [&](const Samples &s) {
                return s.value("pictlink_pictures_shown_total") +
                           s.value("pictlink_pictures_unshowable_total{reason=\"missing\"}") >
                       shownBefore;
            },
            5000);
    };
    Samples s = show(3, 0);
    QCOMPARE(s.value("pictlink_pictures_shown_total"), 1.0);
    QCOMPARE(s.value("pictlink_picture_number"), 3.0);
    s = show(5, 1);
    QCOMPARE(s.value("pictlink_pictures_shown_total"), 2.0);
    QCOMPARE(s.value("pictlink_picture_number"), 5.0);
    s = show(99, 2); // no such file
    QCOMPARE(s.value("pictlink_pictures_unshowable_total{reason=\"missing\"}"), 1.0);
    QCOMPARE(s.value("pictlink_pictures_shown_total"), 2.0);
    QCOMPARE(s.value("pictlink_picture_number"), 5.0); // the number last shown
    s = show(3, 3); // unchanged since it was shown: from the cache
    QCOMPARE(s.value("pictlink_pictures_shown_total"), 3.0);
    QCOMPARE(s.value("pictlink_picture_number"), 3.0);
    QCOMPARE(s.value("pictlink_picture_cache_hits_total"), 1.0);
    // 3, 5 and the missing 99 went through the decoder; the cache hit did not.
    QCOMPARE(s.value("pictlink_picture_decode_duration_seconds_count"), 3.0);

    QCOMPARE(s.value(failed), 0.0);
    QVERIFY(s.value(ok) >= 8);
    QCOMPARE(s.value("pictlink_read_duration_seconds_count"), s.value(ok) + s.value(failed));
    QCOMPARE(s.value("pictlink_read_duration_seconds_bucket{le=\"+Inf\"}"),
             s.value("pictlink_read_duration_seconds_count"));
    QCOMPARE(s.value("pictlink_link_up"), 1.0);
    QCOMPARE(s.value("pictlink_polling"), 1.0);
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    const double start = s.value("process_start_time_seconds");
    const double last = s.value("pictlink_last_successful_read_timestamp_seconds");
    QVERIFY2(start > now - 60 && start <= last && last <= now + 1,
             qPrintable(
                 QStringLiteral("%1 %2 %3").arg(start, 0, 'f').arg(last, 0, 'f').arg(now, 0, 'f')));
    QVERIFY(fleet.station.stop());
    QVERIFY(fleet.plc.stop());
}

void TestFleet::expositionPassesPromtool()
{
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        QSKIP("promtool is not installed (scripts/deps installs it)");
    Fleet fleet;
    QString error;
    QVERIFY2(fleet.start({"--set", "MR10000=1", "--set", "DM1000=3"}, error), qPrintable(error));
    (void)fleet.scrapeUntil(
        [](const Samples &s) { return s.value("pictlink_pictures_shown_total") >= 1; }, 5000);
    const HttpResult result = httpRequest(fleet.url("/metrics"));
    QCOMPARE(result.status, 200);
    QVERIFY(result.body.contains("pictlink_picture_number 3\n"));
    QProcess check;
    check.start(promtool, {"check", "metrics"});
    check.write(result.body);
    check.closeWriteChannel();
    QVERIFY(check.waitForFinished(10000));
    const QByteArray said = check.readAllStandardOutput() + check.readAllStandardError();
    // Lint remarks (a counter without _total, say) make it say something and end with 3.
    QVERIFY2(check.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());
    QVERIFY(fleet.station.stop());
    QVERIFY(fleet.plc.stop());
}

// Unhealthy only once the last successful read is older than three poll intervals plus 10 s,
// healthy again with the first read after the outage.
void TestFleet::healthThroughAnOutage()
{
    Fleet fleet;
    QString error;
    QVERIFY2(fleet.start({"--set", "MR10000=0", "--outage", "1.5,16"}, error), qPrintable(error));
    QVERIFY(QTest::qWaitFor([&] { return httpRequest(fleet.url("/health")).status == 200; }, 3000));
    QElapsedTimer clock;
    clock.start();
    HttpResult health;
    QVERIFY(QTest::qWaitFor(
        [&] {
            health = httpRequest(fleet.url("/health"));
            return health.status == 503;
        },
        20000));
    // At least 13 s after the last success, which came before the outage began at 1.5 s.
    QVERIFY2(clock.elapsed() >= 13000 - 1500, qPrintable(QString::number(clock.elapsed())));
    static const QRegularExpression why(
        QStringLiteral("^last successful read (1[3-9]) s ago \\((51[2-9])\\)\n$"));
    const QRegularExpressionMatch match = why.match(QString::fromUtf8(health.body));
    QVERIFY2(match.hasMatch(), health.body.constData());
    const Samples during = fleet.scrape();
    QCOMPARE(during.value("pictlink_link_up"), 0.0);
    QCOMPARE(during.value("pictlink_polling"), 1.0);
    QVERIFY(during.value(failed) >= 10);
    QVERIFY(during.value(QStringLiteral("pictlink_read_failures_total{code=\"%1\"}")
                             .arg(match.captured(2))) > 0);
    QVERIFY(QTest::qWaitFor(
        [&] {
            health = httpRequest(fleet.url("/health"));
            return health.status == 200;
        },
        10000));
    QCOMPARE(health.body, QByteArray("ok\n"));
    QCOMPARE(fleet.scrape().value("pictlink_link_up"), 1.0);
    QVERIFY(fleet.station.stop());
    QVERIFY(fleet.plc.stop());
}

// Sixteen idle connections from one address leave the monitoring its scrapes from another; the
// idle ones are cut when their request line does not come within a second, and polling goes on.
void TestFleet::idleConnectionsCutWhilePollingGoesOn()
{
    Fleet fleet;
    QString error;
    QVERIFY2(fleet.start({"--set", "MR10000=0"}, error), qPrintable(error));
    const double readsBefore = fleet.scrape().value(ok);
    const auto loopback = [](int n) { return QHostAddress(QStringLiteral("127.0.0.%1").arg(n)); };
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        QVERIFY(connectFrom(*idle.back(), loopback(1), fleet.metricsPort));
    }
    const auto closedByPeer = [&] {
        return std::count_if(idle.begin(), idle.end(), [](auto &socket) {
            socket->readAll();
            return socket->state() == QAbstractSocket::UnconnectedState;
        });
    };
    // All but four closed at once; a scrape from elsewhere answered meanwhile.
    QVERIFY(QTest::qWaitFor([&] { return closedByPeer() >= 12; }, 2000));
    bool closed = false;
    const QByteArray scrape =
        rawExchange(fleet.metricsPort, "GET /metrics HTTP/1.0\r\n\r\n", closed, 2000, loopback(2));
    QVERIFY2(scrape.startsWith("HTTP/1.1 200 "), scrape.left(100).constData());
    // Answered while the four still held their places, so before their second was over.
    QCOMPARE(closedByPeer(), 12);
    // The four left have sent no request line: cut at a second, long before the 5 s deadline.
    QVERIFY(QTest::qWaitFor([&] { return closedByPeer() == 16; }, 4000));
    QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() < 3000,
             qPrintable(QString::number(clock.elapsed())));
    // The sixteen in all: four addresses at four each, and a fifth address finds no room.
    std::vector<std::unique_ptr<QTcpSocket>> full;
    for (int n = 1; n <= 4; ++n)
        for (int i = 0; i < 4; ++i) {
            full.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(connectFrom(*full.back(), loopback(n), fleet.metricsPort));
        }
    QTcpSocket extra;
    QVERIFY(connectFrom(extra, loopback(5), fleet.metricsPort));
    QVERIFY(waitClosedByPeer(extra, 900));
    for (auto &socket : full)
        QVERIFY(waitClosedByPeer(*socket, 4000));
    // Polling went on, one read a second: the reads go on rising after it all.
    const Samples after = fleet.scrapeUntil(
        [&](const Samples &samples) { return samples.value(ok) >= readsBefore + 3; }, 4000);
    QVERIFY2(after.value(ok) >= readsBefore + 3,
             qPrintable(QStringLiteral("%1 -> %2").arg(readsBefore).arg(after.value(ok))));
    QCOMPARE(after.value(failed), 0.0);
    QVERIFY(fleet.station.stop());
    QVERIFY(fleet.plc.stop());
}

void TestFleet::portInUseEndsStartUp()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(
        QStringLiteral(PICTLINK_PATH),
        {"--start", "--metrics", QStringLiteral("127.0.0.1:%1").arg(holder.serverPort())});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    const QStringList lines =
        err.split(u'\n', Qt::SkipEmptyParts).filter(QStringLiteral("pictlink:"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("pictlink: Cannot serve metrics at 127.0.0.1:%1 (")
                                     .arg(holder.serverPort())),
             qPrintable(lines[0]));
    // Ended before the PLC was ever polled: no trace of a connection attempt.
    QVERIFY2(!err.contains(QStringLiteral("接続開始")), qPrintable(err));
}

void TestFleet::httpServerLoadedOnlyWithMetrics_data()
{
    QTest::addColumn<bool>("metrics");
    QTest::newRow("without --metrics") << false;
    QTest::newRow("with --metrics") << true;
}

// The endpoint's module, and with it Qt HTTP Server, is mapped into the process only when the
// endpoint is asked for: looked at once the station polls.
void TestFleet::httpServerLoadedOnlyWithMetrics()
{
    QFETCH(bool, metrics);
    if (!QFile::exists(QStringLiteral("/proc/self/maps")))
        QSKIP("no /proc here");
    PlcSimProcess plc;
    QVERIFY2(plc.start({"--set", "MR10000=0"}), qPrintable(plc.error()));
    StationProcess station;
    QStringList arguments{"--host",     "127.0.0.1",    "--port",  QString::number(plc.port()),
                          "--start",    "--unattended", "--trace", "none",
                          "--interval", "100"};
    const quint16 metricsPort = freeLoopbackPort();
    if (metrics)
        arguments << "--metrics" << QStringLiteral("127.0.0.1:%1").arg(metricsPort);
    QVERIFY(station.start(arguments));
    if (metrics)
        QVERIFY2(station.waitForEndpoint(metricsPort), qPrintable(station.error()));
    const QStringList log = plc.logUntil([](const QStringList &lines) {
        return lines.filter(QStringLiteral("< RD MR10000")).size() >= 2;
    });
    QVERIFY2(log.filter(QStringLiteral("< RD MR10000")).size() >= 2, qPrintable(log.join(u'\n')));
    QFile maps(QStringLiteral("/proc/%1/maps").arg(station.process().processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    QVERIFY(mapped.contains("libQt6Widgets")); // the file is the station's
    QCOMPARE(mapped.contains("libQt6HttpServer"), metrics);
    QCOMPARE(mapped.contains("libQt6WebSockets"), metrics);
    QCOMPARE(mapped.contains("pictlink-metrics"), metrics);
    QVERIFY(station.stop());
    QVERIFY(plc.stop());
}

QTEST_MAIN(TestFleet)
#include "tst_fleet.moc"
