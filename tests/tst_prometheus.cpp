// The fleet examples tried with a real Prometheus: on a loopback port with temporary storage, a
// 1 s scrape and evaluation interval and the example alert rules with their "for" shortened, it
// scrapes the real viewer polling the simulator, and its HTTP API shows the link-down alert firing
// during the simulator's outage and resolved after it.

#include "HttpProbe.h"
#include "PlcSimProcess.h"
#include "StationProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The states ("pending", "firing") of the alerts named, by Prometheus's API.
QMap<QString, QString> alertStates(quint16 port)
{
    const HttpResult result =
        httpRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/alerts").arg(port)));
    QMap<QString, QString> states;
    const QJsonArray alerts =
        QJsonDocument::fromJson(result.body).object()["data"].toObject()["alerts"].toArray();
    for (const QJsonValue &alert : alerts)
        states.insert(alert["labels"]["alertname"].toString(), alert["state"].toString());
    return states;
}

// The value of an instant query's first sample, or NaN.
double query(quint16 port, const QString &expression)
{
    QUrl url(QStringLiteral("http://127.0.0.1:%1/api/v1/query").arg(port));
    QUrlQuery parameters;
    parameters.addQueryItem(QStringLiteral("query"), expression);
    url.setQuery(parameters);
    const QJsonArray samples = QJsonDocument::fromJson(httpRequest(url).body)
                                   .object()["data"]
                                   .toObject()["result"]
                                   .toArray();
    if (samples.isEmpty())
        return qQNaN();
    return samples[0]["value"][1].toString().toDouble();
}

} // namespace

class TestPrometheus : public QObject
{
    Q_OBJECT
  private slots:
    void linkDownAlertFiresAndResolves();
};

void TestPrometheus::linkDownAlertFiresAndResolves()
{
    const QString prometheus = QStandardPaths::findExecutable(QStringLiteral("prometheus"));
    if (prometheus.isEmpty())
        QSKIP("prometheus is not installed (scripts/deps installs it)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // The example rules as shipped, with every "for" a few seconds.
    QByteArray rules = readFile(QStringLiteral(FLEET_EXAMPLES "/alerts.yml"));
    QVERIFY(rules.contains("alert: PictLinkLinkDown"));
    const QString shortened = QString::fromUtf8(rules).replace(
        QRegularExpression(QStringLiteral("(\\n\\s+for: )[0-9]+[smh]")), QStringLiteral("\\12s"));
    QVERIFY(shortened.count(QStringLiteral("for: 2s")) == 4);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("alerts.yml")), shortened.toUtf8()));

    PlcSimProcess plc;
    // The outage begins once Prometheus has seen the link up, and lasts long enough for the
    // alert to pass its "for".
    constexpr int kOutageFromMs = 8000; // time enough for Prometheus to start and scrape
    constexpr int kOutageEndsMs = kOutageFromMs + 8000;
    QVERIFY2(plc.start({"--quiet", "--set", "MR10000=0", "--outage",
                        QStringLiteral("%1,%2")
                            .arg(kOutageFromMs / 1000)
                            .arg((kOutageEndsMs - kOutageFromMs) / 1000)}),
             qPrintable(plc.error()));
    QElapsedTimer sincePlc;
    sincePlc.start();
    StationProcess station;
    const quint16 metricsPort = freeLoopbackPort();
    QVERIFY(station.start({"--host", "127.0.0.1", "--port", QString::number(plc.port()), "--start",
                           "--unattended", "--trace", "none", "--metrics",
                           QStringLiteral("127.0.0.1:%1").arg(metricsPort)}));
    QVERIFY2(station.waitForEndpoint(metricsPort), qPrintable(station.error()));

    const QByteArray config = QStringLiteral("global:\n"
                                             "  scrape_interval: 1s\n"
                                             "  evaluation_interval: 1s\n"
                                             "rule_files:\n"
                                             "  - alerts.yml\n"
                                             "scrape_configs:\n"
                                             "  - job_name: pictlink\n"
                                             "    scrape_timeout: 1s\n"
                                             "    static_configs:\n"
                                             "      - targets: ['127.0.0.1:%1']\n")
                                  .arg(metricsPort)
                                  .toUtf8();
    QVERIFY(writeFile(dir.filePath(QStringLiteral("prometheus.yml")), config));
    const quint16 apiPort = freeLoopbackPort();
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(prometheus, {"--config.file=" + dir.filePath(QStringLiteral("prometheus.yml")),
                              "--storage.tsdb.path=" + dir.filePath(QStringLiteral("data")),
                              QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(apiPort),
                              "--log.level=warn"});
    QVERIFY(server.waitForStarted(5000));
    const auto serverLog = [&] { return QString::fromUtf8(server.readAll()); };
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return httpRequest(
                                QUrl(QStringLiteral("http://127.0.0.1:%1/-/ready").arg(apiPort)),
                                "GET", 500)
                                .status == 200;
                 },
                 10000),
             qPrintable(serverLog()));

    // Scraped and up before the outage.
    QVERIFY2(
        QTest::qWaitFor([&] { return query(apiPort, "pictlink_link_up") == 1; }, kOutageFromMs),
        qPrintable(serverLog()));
    QCOMPARE(query(apiPort, "up"), 1.0);
    QVERIFY2(sincePlc.elapsed() < kOutageFromMs,
             "the outage began before Prometheus saw the link up");
    QVERIFY(alertStates(apiPort).isEmpty());

    QMap<QString, QString> states;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     states = alertStates(apiPort);
                     return states.value("PictLinkLinkDown") == u"firing";
                 },
                 12000),
             qPrintable(serverLog()));
    QVERIFY2(sincePlc.elapsed() < kOutageEndsMs, "fired only after the outage");
    // Nothing else: every other rule's condition takes minutes.
    QCOMPARE(states.keys(), QStringList{"PictLinkLinkDown"});

    QVERIFY2(QTest::qWaitFor([&] { return alertStates(apiPort).isEmpty(); }, 12000),
             qPrintable(serverLog()));
    QVERIFY(sincePlc.elapsed() >= kOutageEndsMs);
    QCOMPARE(query(apiPort, "pictlink_link_up"), 1.0);
    QVERIFY(query(apiPort, "sum(pictlink_read_failures_total)") > 0); // the outage's codes

    server.terminate();
    QVERIFY(server.waitForFinished(10000));
    QVERIFY(station.stop());
    QVERIFY(plc.stop());
}

QTEST_MAIN(TestPrometheus)
#include "tst_prometheus.moc"
