// The station's writes to the PLC with no window, over the host link fakes: the shown device
// after each painted picture, the acknowledgement bit, when they go out (after a tick's reads,
// never inside a read or another write), their retries and what ends them, and change mode.
// The window's part (the taps, keys and the badge) is in tst_acknowledge.

#include "PictureFixtures.h"
#include "StationRig.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

StationOptions writing(const QString &shown = QStringLiteral("DM1001"))
{
    StationOptions options;
    options.shownDevice = shown;
    options.ackDevice = QStringLiteral("MR10001");
    return options;
}

// Every write the station reported, as "code device value".
struct Writes {
    explicit Writes(Station &station)
    {
        QObject::connect(&station, &Station::writeFinished, [this](const PlcWrite &w) {
            seen.append(QStringLiteral("%1 %2 %3").arg(w.code).arg(w.device).arg(w.value));
        });
    }
    QStringList seen;
};

// The window's part of a tick: a picture read is asked for, delivered and painted.
Station::Tick windowTick(StationRig &rig, const QString &folder)
{
    const Station::Tick tick = rig.tick();
    if (tick.picture) {
        rig.station.showPicture(folder, *tick.picture);
        deliverPostedPictures();
        rig.station.picturePainted();
    }
    return tick;
}

bool startPolling(StationRig &rig)
{
    if (!rig.loadQuietly())
        return false;
    rig.peer.answerByDevice();
    rig.start();
    return rig.station.running();
}

// What went to the PLC since the last call.
QList<QByteArray> takeRequests(StationRig &rig)
{
    return std::exchange(rig.peer.requests, {});
}

using Requests = QList<QByteArray>;

} // namespace

Q_DECLARE_METATYPE(AckState)

class TestStationWrites : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void wireSequenceForOnePicture();
    void shownValues_data();
    void shownValues();
    void failedWritesAreTriedAgain_data();
    void failedWritesAreTriedAgain();
    void retriesEndWhenTheyNoLongerApply();
    void newerWriteReplacesOlder();
    void acknowledgementRules();
    void noAcknowledgementUnderTheOfflinePicture();
    void tickDuringAWriteIsSkipped();
    void nestedTickInsideAReadDoesNotWrite();
    void changeModeWritesEachNewPicture();
    void nothingWrittenWithoutTheOptions();

  private:
    QTemporaryDir m_dir;
};

void TestStationWrites::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (int n : {1, 2, 3, 40000, 70000, -5})
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("%1.jpg").arg(n)),
                          qtJpeg(solidImage(colourOf(n % 7), {40, 30}))));
}

// One picture with both devices given: the reads that find it, then at the next tick its reads,
// the shown device and the acknowledgement, in that order, and nothing more after.
void TestStationWrites::wireSequenceForOnePicture()
{
    StationRig rig(writing());
    QVERIFY(startPolling(rig));
    Writes writes(rig.station);
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    QCOMPARE(windowTick(rig, m_dir.path()).picture, std::optional<qint32>(2));
    QCOMPARE(takeRequests(rig), (Requests{"MR10000", "DM1000"}));
    rig.station.acknowledge();
    QCOMPARE(rig.station.ackState(), AckState::Sending);
    QCOMPARE(takeRequests(rig), Requests{}); // not before the next tick

    windowTick(rig, m_dir.path());
    QCOMPARE(takeRequests(rig), (Requests{"MR10000", "WR DM1001 2", "ST MR10001"}));
    QCOMPARE(writes.seen, (QStringList{"0 DM1001 2", "0 MR10001 1"}));
    QCOMPARE(rig.station.ackState(), AckState::Done);

    windowTick(rig, m_dir.path());
    QCOMPARE(takeRequests(rig), Requests{"MR10000"});
}

void TestStationWrites::shownValues_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<qint64>("none");
    QTest::addColumn<QByteArray>("number");  // the picture number the PLC holds
    QTest::addColumn<QByteArray>("request"); // empty: nothing written
    QTest::addColumn<QString>("reported");

    QTest::newRow("shown") << "DM1001" << qint64(0) << QByteArray("3") << QByteArray("WR DM1001 3")
                           << "0 DM1001 3";
    QTest::newRow("missing: the none value")
        << "DM1001" << qint64(0) << QByteArray("9") << QByteArray("WR DM1001 0") << "0 DM1001 0";
    QTest::newRow("missing, signed none") << "DM1001.S" << qint64(-1) << QByteArray("9")
                                          << QByteArray("WR DM1001.S -1") << "0 DM1001.S -1";
    QTest::newRow(".U cannot hold 70000")
        << "DM1001" << qint64(0) << QByteArray("70000") << QByteArray() << "-1 DM1001 70000";
    QTest::newRow(".D holds 70000") << "DM1001.D" << qint64(0) << QByteArray("70000")
                                    << QByteArray("WR DM1001.D 70000") << "0 DM1001.D 70000";
    QTest::newRow(".S cannot hold 40000")
        << "DM1001.S" << qint64(0) << QByteArray("40000") << QByteArray() << "-1 DM1001.S 40000";
    QTest::newRow(".L holds a negative number") << "DM1001.L" << qint64(0) << QByteArray("-5")
                                                << QByteArray("WR DM1001.L -5") << "0 DM1001.L -5";
}

// What the shown device gets once a picture is painted: its number, the none value for one that
// cannot be shown, nothing (reported once) for a value the device's format cannot hold.
void TestStationWrites::shownValues()
{
    QFETCH(QString, device);
    QFETCH(qint64, none);
    QFETCH(QByteArray, number);
    QFETCH(QByteArray, request);
    QFETCH(QString, reported);

    StationOptions options = writing(device);
    options.shownNone = none;
    StationRig rig(options);
    QVERIFY(startPolling(rig));
    Writes writes(rig.station);
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", number}};
    windowTick(rig, m_dir.path());
    takeRequests(rig);
    windowTick(rig, m_dir.path());
    windowTick(rig, m_dir.path());
    Requests expected{"MR10000", "MR10000"};
    if (!request.isEmpty())
        expected.insert(1, request);
    QCOMPARE(takeRequests(rig), expected);
    QCOMPARE(writes.seen, QStringList{reported});
}

void TestStationWrites::failedWritesAreTriedAgain_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("code");
    QTest::newRow("write protected") << QByteArray("E4") << 775;
    QTest::newRow("a value instead of OK") << QByteArray("0") << HLE_RESPONSE_MISMATCH;
    QTest::newRow("silence") << QByteArray() << HLE_RESPONSE_TIMEOUT;
}

// A failed write is reported with its code, leaves the acknowledgement "not sent" and the writes
// after it for the next tick, where they go out again.
void TestStationWrites::failedWritesAreTriedAgain()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, code);

    StationRig rig(writing());
    QVERIFY(startPolling(rig));
    Writes writes(rig.station);
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    windowTick(rig, m_dir.path());
    rig.station.acknowledge();
    takeRequests(rig);
    rig.peer.writeAnswer = answer;
    rig.peer.writeDelayMs = answer.isEmpty() ? 20000 : 5;
    windowTick(rig, m_dir.path());
    QCOMPARE(takeRequests(rig), (Requests{"MR10000", "WR DM1001 2"}));
    QCOMPARE(writes.seen, QStringList{QStringLiteral("%1 DM1001 2").arg(code)});
    QCOMPARE(rig.station.ackState(), AckState::NotSent);

    rig.peer.writeAnswer = "OK";
    rig.peer.writeDelayMs = 5;
    windowTick(rig, m_dir.path());
    QCOMPARE(takeRequests(rig), (Requests{"MR10000", "WR DM1001 2", "ST MR10001"}));
    QCOMPARE(rig.station.ackState(), AckState::Done);
}

// A retry never stands for another picture: the acknowledgement ends when a newer number is
// read, the shown device's write when a newer picture is asked for.
void TestStationWrites::retriesEndWhenTheyNoLongerApply()
{
    StationRig rig(writing());
    QVERIFY(startPolling(rig));
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    windowTick(rig, m_dir.path());
    rig.station.acknowledge();
    rig.peer.writeAnswer = "E4";
    rig.peer.replies = {{"MR10000", "0"}};
    windowTick(rig, m_dir.path()); // the shown write fails, the acknowledgement waits behind it
    QCOMPARE(rig.station.ackState(), AckState::NotSent);
    takeRequests(rig);

    // The trigger rises with picture 3: the reads come first and find it, and nothing of
    // picture 2 goes out any more.
    rig.peer.writeAnswer = "OK";
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "3"}};
    QCOMPARE(rig.tick().picture, std::optional<qint32>(3));
    QCOMPARE(takeRequests(rig), (Requests{"MR10000", "DM1000"}));
    QCOMPARE(rig.station.ackState(), AckState::None);
    rig.station.acknowledge(); // picture 3 is not painted yet
    QCOMPARE(rig.station.ackState(), AckState::None);

    rig.station.showPicture(m_dir.path(), 3);
    deliverPostedPictures();
    rig.station.picturePainted();
    rig.station.acknowledge();
    rig.peer.writeAnswer = "E4";
    rig.tick(); // the shown write for 3 fails
    QCOMPARE(takeRequests(rig), (Requests{"MR10000", "WR DM1001 3"}));
    rig.station.showPicture(m_dir.path(), 1); // asked for, not yet delivered
    rig.peer.writeAnswer = "OK";
    rig.tick(); // 3 is no longer what the PLC is to learn; the acknowledgement still applies
    QCOMPARE(takeRequests(rig), (Requests{"MR10000", "ST MR10001"}));
    QCOMPARE(rig.station.ackState(), AckState::Done);
}

// Two pictures painted before a tick: only the newer one's number goes out.
void TestStationWrites::newerWriteReplacesOlder()
{
    StationRig rig(writing());
    QVERIFY(startPolling(rig));
    rig.peer.replies = {{"MR10000", "0"}};
    for (int n : {1, 2}) {
        rig.station.showPicture(m_dir.path(), n);
        deliverPostedPictures();
        rig.station.picturePainted();
        rig.station.picturePainted(); // a repaint of the same picture writes nothing more
    }
    rig.tick();
    QCOMPARE(takeRequests(rig), (Requests{"MR10000", "WR DM1001 2"}));
    rig.station.boxChanged(); // the same picture made again for a new box is no new picture
    deliverPostedPictures();
    rig.station.picturePainted();
    rig.tick();
    QCOMPARE(takeRequests(rig), Requests{"MR10000"});
}

// Nothing to acknowledge before the first picture, for a picture that cannot be shown, or twice
// for one picture; each picture painted may be acknowledged once.
void TestStationWrites::acknowledgementRules()
{
    StationRig rig(writing());
    QVERIFY(startPolling(rig));
    QList<qint32> taken;
    connect(&rig.station, &Station::acknowledgementTaken, [&](qint32 n) { taken.append(n); });
    rig.peer.replies = {{"MR10000", "0"}};
    rig.station.acknowledge();
    rig.tick();
    QCOMPARE(takeRequests(rig), Requests{"MR10000"});

    rig.station.showPicture(m_dir.path(), 9); // no such file
    deliverPostedPictures();
    rig.station.picturePainted();
    rig.station.acknowledge();
    rig.tick();
    QCOMPARE(takeRequests(rig), (Requests{"MR10000", "WR DM1001 0"}));

    for (int n : {1, 1}) { // the same number shown again is another picture shown
        rig.station.showPicture(m_dir.path(), n);
        deliverPostedPictures();
        rig.station.picturePainted();
        rig.station.acknowledge();
        rig.station.acknowledge();
        rig.tick();
        QCOMPARE(takeRequests(rig), (Requests{"MR10000", "WR DM1001 1", "ST MR10001"}));
    }
    QCOMPARE(taken, (QList<qint32>{1, 1}));
}

// While the offline picture covers the screen there is nothing to acknowledge, and nothing goes
// out; the first good read uncovers it and the picture under it may be acknowledged again.
void TestStationWrites::noAcknowledgementUnderTheOfflinePicture()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString offline = dir.filePath(QStringLiteral("offline.png"));
    QVERIFY(solidImage(Qt::red, {20, 20}).save(offline));
    StationOptions options = writing();
    options.unattended = true;
    options.offlinePicture = offline;
    options.offlineAfterSeconds = 0;
    StationRig rig(options);
    QVERIFY(startPolling(rig));
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    windowTick(rig, m_dir.path());
    windowTick(rig, m_dir.path());
    takeRequests(rig);

    rig.peer.replies.clear(); // E0: the read fails, the offline picture covers the box
    rig.tick();
    takeRequests(rig);
    QVERIFY(!rig.screen.cover.isNull());
    rig.station.acknowledge();
    QCOMPARE(rig.station.ackState(), AckState::None);

    // Unattended, a failure clears the trigger's latch: the first good read shows the picture
    // again, and the PLC learns of it once painted.
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    windowTick(rig, m_dir.path());
    QVERIFY(rig.screen.cover.isNull());
    QCOMPARE(takeRequests(rig), (Requests{"MR10000", "DM1000"}));
    rig.station.acknowledge();
    rig.tick();
    QCOMPARE(takeRequests(rig), (Requests{"MR10000", "WR DM1001 2", "ST MR10001"}));
}

// A tick that falls due while a write waits for its answer is skipped: no read, no refusal, no
// failure; the write ends as it would have.
void TestStationWrites::tickDuringAWriteIsSkipped()
{
    StationOptions options = writing();
    options.intervalMs = 100;
    StationRig rig(options);
    QVERIFY(startPolling(rig));
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    windowTick(rig, m_dir.path());
    takeRequests(rig);
    rig.peer.writeDelayMs = 50;
    bool skipped = false;
    rig.peer.socket.onSend = [&, send = rig.peer.socket.onSend](const QByteArray &request) {
        send(request);
        if (request.startsWith("WR"))
            rig.pump.after(20, [&] {
                const Station::Tick inner = rig.tick();
                skipped = !inner.picture && !inner.failureToShow;
            });
    };
    QSignalSpy reads(&rig.station, &Station::readFinished);
    rig.tick();
    QVERIFY(skipped);
    QCOMPARE(takeRequests(rig), (Requests{"MR10000", "WR DM1001 2"}));
    QCOMPARE(reads.size(), 1); // the outer tick's trigger read only
    QCOMPARE(rig.station.stationStatus(), QStringLiteral("polling"));
}

// A tick delivered inside a read's connect makes its own read but writes nothing: the write goes
// after the outer tick's reads, never between them.
void TestStationWrites::nestedTickInsideAReadDoesNotWrite()
{
    StationRig rig(writing());
    QVERIFY(startPolling(rig));
    rig.peer.replies = {{"MR10000", "0"}};
    rig.station.showPicture(m_dir.path(), 1);
    deliverPostedPictures();
    rig.station.picturePainted();
    rig.peer.acceptAfter(10);
    bool once = false;
    rig.socket.onConnect = [&, accept = rig.socket.onConnect] {
        accept();
        if (!std::exchange(once, true))
            rig.pump.after(2, [&] {
                rig.peer.acceptAfter(2);
                rig.tick();
            });
    };
    rig.tick();
    QCOMPARE(takeRequests(rig), (Requests{"MR10000", "MR10000", "WR DM1001 1"}));
}

// Change mode against the station: no trigger read, a picture and its shown write for each new
// value, none for a repeat.
void TestStationWrites::changeModeWritesEachNewPicture()
{
    StationOptions options = writing();
    options.triggerMode = TriggerMode::Change;
    StationRig rig(options);
    QVERIFY(startPolling(rig));
    QList<std::optional<qint32>> shown;
    for (const char *number : {"1", "1", "2", "2", "1"}) {
        rig.peer.replies = {{"DM1000", number}};
        shown.append(windowTick(rig, m_dir.path()).picture);
    }
    QCOMPARE(shown, (QList<std::optional<qint32>>{1, std::nullopt, 2, std::nullopt, 1}));
    QCOMPARE(takeRequests(rig), (Requests{"DM1000", "DM1000", "WR DM1001 1", "DM1000", "DM1000",
                                          "WR DM1001 2", "DM1000"}));
}

// With neither device given nothing is written, whatever is painted or pressed.
void TestStationWrites::nothingWrittenWithoutTheOptions()
{
    StationRig rig;
    QVERIFY(startPolling(rig));
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    windowTick(rig, m_dir.path());
    rig.station.acknowledge();
    windowTick(rig, m_dir.path());
    QCOMPARE(takeRequests(rig), (Requests{"MR10000", "DM1000", "MR10000"}));
    QCOMPARE(rig.station.ackState(), AckState::None);
}

QTEST_MAIN(TestStationWrites)
#include "tst_stationwrites.moc"
