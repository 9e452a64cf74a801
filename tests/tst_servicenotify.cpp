// What a service manager hears through its notification socket: readiness with the status,
// status changes from the station, the stop, and watchdog pings that come from the window
// thread's event loop and so stop while that thread is blocked; and a manager that stops reading,
// which must hold up neither the station nor its exit.

#include "HttpProbe.h"
#include "NotifySocket.h"
#include "PlcSimProcess.h"
#include "ProcessStop.h"
#include "StationMonitoring.h"
#include "StationProcess.h"
#include "StationRig.h"
#include "SystemdNotify.h"

#include <QElapsedTimer>
#include <QTest>
#include <chrono>

Q_DECLARE_METATYPE(NotifySocket::Name)

namespace {

using namespace std::chrono_literals;

const QByteArray kReadFailed = QStringLiteral("デバイスデータの読み込みに失敗しました。").toUtf8();

StationOptions unattended()
{
    StationOptions options;
    options.unattended = true;
    return options;
}

// Points NOTIFY_SOCKET at the test's socket for the lifetime of the object.
struct NotifyEnvironment {
    explicit NotifyEnvironment(const NotifySocket &socket)
    {
        qputenv("NOTIFY_SOCKET", socket.path().toLocal8Bit());
    }
    ~NotifyEnvironment() { qunsetenv("NOTIFY_SOCKET"); }
};

QList<qint64> gaps(const QList<NotifySocket::Message> &pings)
{
    QList<qint64> list;
    for (qsizetype i = 1; i < pings.size(); ++i)
        list.append(pings[i].atMs - pings[i - 1].atMs);
    return list;
}

QList<NotifySocket::Message> only(const QList<NotifySocket::Message> &messages,
                                  const QByteArray &text)
{
    QList<NotifySocket::Message> list;
    for (const NotifySocket::Message &m : messages)
        if (m.text == text)
            list.append(m);
    return list;
}

} // namespace

class TestServiceNotify : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void sentToTheSocketNotifySocketNames_data();
    void sentToTheSocketNotifySocketNames();
    void aFullQueueDropsWithoutWaiting();
    void statusFollowsTheStation_data();
    void statusFollowsTheStation();
    void watchdogPacedAndStoppedByABlockedThread();
    void theProgramUnderAServiceManager();
    void aManagerThatStopsReadingFreezesNothing();
};

void TestServiceNotify::initTestCase()
{
#ifndef PICTLINK_SYSTEMD
    QSKIP("built without systemd notification");
#endif
}

void TestServiceNotify::sentToTheSocketNotifySocketNames_data()
{
    QTest::addColumn<NotifySocket::Name>("kind");
    QTest::addColumn<QByteArray>("named"); // empty: the socket's own name
    QTest::addColumn<bool>("sent");
    QTest::newRow("a path") << NotifySocket::Name::Path << QByteArray() << true;
    QTest::newRow("an abstract name") << NotifySocket::Name::Abstract << QByteArray() << true;
    QTest::newRow("not set") << NotifySocket::Name::Path << QByteArray("-") << false;
    QTest::newRow("a relative path") << NotifySocket::Name::Path << QByteArray("notify") << false;
    QTest::newRow("'@' alone") << NotifySocket::Name::Abstract << QByteArray("@") << false;
    QTest::newRow("a path too long for the address")
        << NotifySocket::Name::Path << '/' + QByteArray(200, 'a') << false;
}

void TestServiceNotify::sentToTheSocketNotifySocketNames()
{
    QFETCH(NotifySocket::Name, kind);
    QFETCH(QByteArray, named);
    QFETCH(bool, sent);
    NotifySocket socket(kind);
    QVERIFY(socket.isValid());
    if (named.isEmpty())
        qputenv("NOTIFY_SOCKET", socket.path().toLocal8Bit());
    else if (named != "-")
        qputenv("NOTIFY_SOCKET", named);
    const bool result = notifyServiceManager("READY=1\nSTATUS=idle");
    qunsetenv("NOTIFY_SOCKET");
    QCOMPARE(result, sent);
    QCOMPARE(texts(socket.take()),
             sent ? QByteArrayList{"READY=1\nSTATUS=idle"} : QByteArrayList{});
}

// A send to a queue that is full returns at once, the message dropped; once the reader takes
// what is queued, sends go through again.
void TestServiceNotify::aFullQueueDropsWithoutWaiting()
{
    NotifySocket socket;
    QVERIFY(socket.isValid());
    NotifyEnvironment environment(socket);
    int delivered = 0;
    while (notifyServiceManager("WATCHDOG=1") && delivered < 10000)
        ++delivered;
    QVERIFY2(delivered > 0 && delivered < 10000, qPrintable(QString::number(delivered)));
    QCOMPARE(texts(socket.take()).size(), delivered);
    QVERIFY(notifyServiceManager("STOPPING=1"));
    QCOMPARE(texts(socket.take()), QByteArrayList{"STOPPING=1"});
}

void TestServiceNotify::statusFollowsTheStation_data()
{
    QTest::addColumn<StationOptions>("options");
    QTest::newRow("unattended") << unattended();
    QTest::newRow("attended: the box, then idle") << StationOptions{};
}

void TestServiceNotify::statusFollowsTheStation()
{
    QFETCH(StationOptions, options);
    NotifySocket socket;
    QVERIFY(socket.isValid());
    NotifyEnvironment environment(socket);
    StationRig rig(options);
    QVERIFY(rig.loadQuietly());
    rig.peer.answerByDevice();
    auto monitoring = std::make_unique<StationMonitoring>(
        rig.station, std::nullopt, StationMonitoring::Parts{{}, {}, 0us, {}});
    QVERIFY(socket.take().isEmpty()); // nothing before the station is up
    rig.start();
    monitoring->ready();
    // Whether the tick asks the window for the failure's box.
    const auto boxes = [&](const QByteArray &trigger) {
        rig.peer.replies = {{"MR10000", trigger}};
        return rig.tick().failureToShow;
    };
    QVERIFY(!boxes("0"));
    QVERIFY(!boxes("0")); // unchanged: nothing sent
    const bool failureBoxed = boxes("E1");
    QByteArrayList expected{"READY=1\nSTATUS=polling", "STATUS=" + kReadFailed + "(772)"};
    if (options.unattended) {
        QVERIFY(!failureBoxed);
        QVERIFY(!boxes("E1")); // the same failure again: nothing sent
        QVERIFY(!boxes("0"));
        expected += "STATUS=polling";
    } else {
        QVERIFY(failureBoxed);
    }
    // Stop, or in attended mode what the window does once the box is dismissed.
    rig.station.stopPolling();
    expected += "STATUS=idle";
    monitoring.reset();
    expected += "STOPPING=1";
    QCOMPARE(texts(socket.take()), expected);
}

void TestServiceNotify::watchdogPacedAndStoppedByABlockedThread()
{
    NotifySocket socket;
    QVERIFY(socket.isValid());
    NotifyEnvironment environment(socket);
    constexpr int kPeriodMs = 200; // pings every 100 ms
    qputenv("WATCHDOG_USEC", QByteArray::number(kPeriodMs * 1000));
    const std::chrono::microseconds period = serviceWatchdogPeriod();
    qunsetenv("WATCHDOG_USEC");
    QCOMPARE(period, std::chrono::microseconds(kPeriodMs * 1000));

    ServiceNotifier notifier({}, period);
    QTest::qWait(3 * kPeriodMs);
    QCOMPARE(texts(socket.take()), QByteArrayList{}); // no pings before ready
    notifier.ready(QStringLiteral("idle"));
    QCOMPARE(texts(socket.take()), QByteArrayList{"READY=1\nSTATUS=idle"});

    int seen = 0;
    const QList<NotifySocket::Message> running = socket.collectUntil(
        [&](const NotifySocket::Message &m) { return m.text == "WATCHDOG=1" && ++seen == 10; },
        20 * kPeriodMs);
    const QList<NotifySocket::Message> pings = only(running, "WATCHDOG=1");
    QCOMPARE(pings.size(), running.size());
    QCOMPARE(pings.size(), 10);
    // Half the period apart on average (one late ping is followed by an early one: the timer
    // keeps its phase); none as late as the period itself, which would have the process killed.
    const double mean = double(pings.last().atMs - pings.first().atMs) / double(pings.size() - 1);
    QVERIFY2(mean >= kPeriodMs / 2 - 15 && mean <= kPeriodMs / 2 + 25,
             qPrintable(QString::number(mean)));
    for (const qint64 gap : gaps(pings))
        QVERIFY2(gap < kPeriodMs, qPrintable(QString::number(gap)));

    // The window thread is blocked: it runs no events, so no ping is sent, however long.
    QCOMPARE(texts(socket.blockAndCollect(3 * kPeriodMs)), QByteArrayList{});

    // Running again, it pings again at once (the timer is overdue).
    const QList<NotifySocket::Message> after = socket.collectUntil(
        [](const NotifySocket::Message &m) { return m.text == "WATCHDOG=1"; }, kPeriodMs);
    QVERIFY(!only(after, "WATCHDOG=1").isEmpty());
}

// The executable as systemd starts it (Type=notify, a watchdog), polling the simulator through
// an outage and stopped with SIGTERM.
void TestServiceNotify::theProgramUnderAServiceManager()
{
    NotifySocket socket;
    QVERIFY(socket.isValid());
    PlcSimProcess plc;
    QVERIFY2(plc.start({"--quiet", "--set", "MR10000=0", "--outage", "2,2"}),
             qPrintable(plc.error()));
    StationProcess station;
    station.setEnvironment(QStringLiteral("NOTIFY_SOCKET"), socket.path());
    station.setEnvironment(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
    QVERIFY(station.start({"--host", "127.0.0.1", "--port", QString::number(plc.port()), "--start",
                           "--unattended", "--trace", "none"}));
    const auto isStatus = [](const QByteArray &text) {
        return [text](const NotifySocket::Message &m) { return m.text == text; };
    };
    QList<NotifySocket::Message> heard =
        socket.collectUntil(isStatus("READY=1\nSTATUS=polling"), StationProcess::kTimeoutMs);
    // The outage's failures, then polling again.
    heard += socket.collectUntil(isStatus("STATUS=polling"), 8000);
    QVERIFY(station.stop());
    heard += socket.collectUntil(isStatus("STOPPING=1"), 2000);

    QByteArrayList states;
    for (const QByteArray &text : texts(heard))
        if (text != "WATCHDOG=1")
            states.append(text);
    // The failures' codes may change during the outage (a dropped connection, a refused one):
    // one status per change.
    QVERIFY2(states.size() >= 5, qPrintable(QString::number(states.size())));
    QCOMPARE(states.first(), QByteArray("READY=1\nSTATUS=polling"));
    for (qsizetype i = 1; i < states.size() - 3; ++i)
        QVERIFY2(states[i].startsWith("STATUS=" + kReadFailed + "(51"), states[i].constData());
    QCOMPARE(states.mid(states.size() - 3),
             (QByteArrayList{"STATUS=polling", "STATUS=idle", "STOPPING=1"})); // SIGTERM: idle
    QCOMPARE(heard.last().text, QByteArray("STOPPING=1"));
    // Pings every 200 ms from READY on, through the outage's waits.
    const QList<NotifySocket::Message> pings = only(heard, "WATCHDOG=1");
    QVERIFY2(pings.size() >= 15, qPrintable(QString::number(pings.size())));
    QVERIFY(heard.first().text.startsWith("READY=1"));
    for (const qint64 gap : gaps(pings))
        QVERIFY2(gap < 400, qPrintable(QString::number(gap)));
    QVERIFY(plc.stop());
}

// A service manager whose reader has stopped: its queue fills within half a second of pings, and
// every later message finds it full. The station neither waits for it while polling and serving
// nor at its exit.
void TestServiceNotify::aManagerThatStopsReadingFreezesNothing()
{
    NotifySocket socket; // never read until the end
    QVERIFY(socket.isValid());
    PlcSimProcess plc;
    QVERIFY2(plc.start({"--quiet", "--set", "MR10000=0"}), qPrintable(plc.error()));
    StationProcess station;
    station.setEnvironment(QStringLiteral("NOTIFY_SOCKET"), socket.path());
    station.setEnvironment(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("100000"));
    const quint16 metricsPort = freeLoopbackPort();
    QVERIFY(station.start({"--host", "127.0.0.1", "--port", QString::number(plc.port()), "--start",
                           "--unattended", "--trace", "none", "--interval", "100", "--metrics",
                           QStringLiteral("127.0.0.1:%1").arg(metricsPort)}));
    QVERIFY2(station.waitForEndpoint(metricsPort), qPrintable(station.error()));
    const QUrl metrics(QStringLiteral("http://127.0.0.1:%1/metrics").arg(metricsPort));
    const QString ok = QStringLiteral("pictlink_reads_total{result=\"ok\"}");
    // 3 s at 10 reads a second: long after the queue is full, polling goes on.
    double reads = 0;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     reads = exposedSamples(httpRequest(metrics, "GET", 1000).body).value(ok);
                     return reads >= 30;
                 },
                 StationProcess::kTimeoutMs),
             qPrintable(QString::number(reads)));
    const HttpResult health =
        httpRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(metricsPort)));
    QCOMPARE(health.status, 200);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(stopAsServiceManager(station.process(), 2000));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    // The queue was full: of some 60 pings and the stop, it holds only what fitted before.
    const QByteArrayList heard = texts(socket.take());
    QVERIFY2(!heard.isEmpty() && heard.size() < 30, qPrintable(QString::number(heard.size())));
    QCOMPARE(heard.first(), QByteArray("READY=1\nSTATUS=polling"));
    QVERIFY(!heard.contains("STOPPING=1"));
    QVERIFY(plc.stop());
}

QTEST_MAIN(TestServiceNotify)
#include "tst_servicenotify.moc"
