/*
 * Reads nine devices from a simulator process over and over through one host link, checks each
 * value, then checks that the run left neither memory nor descriptors behind. One device list
 * feeds both the simulator's arguments and the expected values. Baselines are taken after a
 * warm-up and compared after the timed loop, while the simulator still runs.
 */
#include "DebugTools.h"
#include "PLCHostLink.h"
#include "PlcSimProcess.h"
#include "ProcessMeasures.h"
#include "QtSocketControl.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

// Reads as fast as they go against the simulator, over the shipped socket, pump and clock.
class TestSoak : public QObject
{
    Q_OBJECT
  private slots:
    void manyReads();
};

void TestSoak::manyReads()
{
    constexpr int reads = 100000;
    struct Device {
        QString name;
        qint32 value;
    };
    const QList<Device> devices{{"DM0", 0},
                                {"DM1", 1},
                                {"DM2", 4662},
                                {"DM3", 65535},
                                {"DM10.L", -5},
                                {"DM12.L", 2147483647},
                                {"DM14.L", -2147483647 - 1},
                                {"MR100", 1},
                                {"MR101", 0}};
    QStringList arguments{QStringLiteral("--quiet")};
    for (const Device &d : devices)
        arguments << QStringLiteral("--set") << d.name + u'=' + QString::number(d.value);
    PlcSimProcess plc;
    QVERIFY2(plc.start(arguments), qPrintable(plc.error()));

    QtSocketControl socket;
    QtEventPump pump;
    QtTickCounter ticks;
    DebugTools debug;
    qint64 traceLines = 0;
    // Counts the lines instead of keeping them, so the trace does not add to the memory being
    // measured.
    debug.setSink([&](const QString &) { ++traceLines; });
    PLCHostLink link(debug, pump, ticks);
    QCOMPARE(link.hlInit(&socket), HL_OK);
    socket.setRemoteHost(QStringLiteral("127.0.0.1"));
    socket.setRemotePort(plc.port());

    // Returns a bool because a QVERIFY in here would leave only the lambda; the callers' QVERIFY
    // ends the test at the first bad read. The first timed read has i = 2000, and 2000 % 9 = 2
    // picks DM2, expecting 4662.
    const auto readOne = [&](int i) {
        const Device &d = devices[i % devices.size()];
        // No device holds -1, so a read that reports HL_OK without storing a value is caught.
        qint32 value = -1;
        if (link.hlReadDevice(d.name, value) != HL_OK || value != d.value) {
            qWarning("read %d of %s: result code %d, value %d, expected %d", i, qPrintable(d.name),
                     link.linkLastError(), value, d.value);
            return false;
        }
        return true;
    };
    // Warm-up: the allocator's and Qt's first-use growth is not a leak.
    constexpr int warmUp = 2000;
    for (int i = 0; i < warmUp; ++i)
        QVERIFY(readOne(i));
    const qint64 rssBefore = residentBytes();
    const qsizetype fdsBefore = openDescriptors();
    QElapsedTimer wall;
    wall.start();
    for (int i = warmUp; i < reads; ++i)
        QVERIFY(readOne(i));
    const qint64 rssGrowth = residentBytes() - rssBefore;
    const qsizetype fdsAfter = openDescriptors();
    qInfo("%d reads in %lld ms (%.1f us each), resident memory %+lld KiB, open descriptors %lld "
          "-> %lld, %lld trace lines",
          reads - warmUp, wall.elapsed(), wall.elapsed() * 1000.0 / (reads - warmUp),
          rssGrowth / 1024, qlonglong(fdsBefore), qlonglong(fdsAfter), traceLines);
    QCOMPARE(debug.callDepth(), 0);
    QVERIFY(!link.linkBusy());
    QVERIFY2(fdsAfter <= fdsBefore + 2, "descriptors leak");
    QVERIFY2(plc.stop(), "the simulator did not end cleanly");
    // QSKIP leaves the function, so the checks that do not depend on resident memory come before
    // it.
    if (kAddressSanitizer)
        QSKIP("the address sanitizer keeps freed memory, so resident memory says nothing here");
    // 4 << 20 is 4194304 bytes; over 98000 timed reads, a steady leak of about 43 bytes each
    // reaches it.
    QVERIFY2(rssGrowth < 4 << 20, qPrintable(QString::number(rssGrowth)));
}

QTEST_GUILESS_MAIN(TestSoak)
#include "tst_soak.moc"
