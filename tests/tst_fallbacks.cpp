// The pictures that stand in for others: --missing-picture for a picture that cannot be shown,
// --offline-picture once the PLC has been lost for --offline-after seconds. Over the fake
// socket, clock and picture runners.
#include "FallbackPictures.h"
#include "Form1.h"
#include "PictureBox.h"
#include "PictureFixtures.h"
#include "WindowRig.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QColor kMissingColour(255, 0, 255);
const QColor kOfflineColour(0, 200, 255);

// What the box paints at a point, once the event loop has delivered decoded pictures.
QColor painted(PictureBox *box, QPoint at = {5, 5})
{
    deliverPostedPictures();
    return box->grab().toImage().pixelColor(at);
}

} // namespace

class TestFallbacks : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void missingPicture_data();
    void missingPicture();
    void offlinePictureAtExactlyItsTime_data();
    void offlinePictureAtExactlyItsTime();
    void offlineTimerFiresWithoutATick();
    void previousPictureComesBack();
    void triggerDuringOutage();
    void pictureDecodedDuringOutageWaitsBehindIt();
    void stopEndsTheCount();
    void fallbackWithinTheBudgetAsAPicture();

  private:
    StationOptions offline(int afterSeconds) const;
    // The window loaded and polling, the box showing picture 1 (decoded by decodes if given),
    // the trigger back at 0.
    void startShowingPictureOne(WindowRig &rig, HeldRunner *decodes = nullptr);
    // One tick whose trigger read fails; the clock's reading when it failed.
    quint64 failingTick(WindowRig &rig);

    QTemporaryDir m_dir;
    QString m_missing;
    QString m_offline;
};

void TestFallbacks::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (int n : {1, 2})
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("%1.jpg").arg(n)),
                          qtJpeg(solidImage(colourOf(n), {200, 150}), 95)));
    // Larger than the box: clip shows its top-left part, marked so a wrong placement shows.
    QImage missing = solidImage(kMissingColour, {900, 800});
    missing.setPixelColor(0, 0, Qt::black);
    m_missing = m_dir.filePath(QStringLiteral("missing.png"));
    QVERIFY(writeFile(m_missing, qtEncoded(missing, "png")));
    m_offline = m_dir.filePath(QStringLiteral("offline.bmp"));
    QVERIFY(writeFile(m_offline, qtEncoded(solidImage(kOfflineColour, {300, 200}), "bmp")));
}

StationOptions TestFallbacks::offline(int afterSeconds) const
{
    StationOptions options;
    options.unattended = true;
    options.offlinePicture = m_offline;
    options.offlineAfterSeconds = afterSeconds;
    return options;
}

void TestFallbacks::startShowingPictureOne(WindowRig &rig, HeldRunner *decodes)
{
    QVERIFY(rig.loadQuietly());
    rig.field("Txt_Dir")->setText(m_dir.path());
    rig.peer.answerByDevice();
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "1"}};
    rig.form.Timer1_Timer();
    if (decodes)
        decodes->release(0);
    auto *box = rig.control<PictureBox>("Picture1");
    QVERIFY(near(painted(box), colourOf(1)));
    rig.peer.replies = {{"MR10000", "0"}};
    rig.form.Timer1_Timer();
}

quint64 TestFallbacks::failingTick(WindowRig &rig)
{
    rig.peer.replies = {{"MR10000", "E1"}};
    rig.form.Timer1_Timer();
    return rig.clock.elapsed();
}

// Without the option the box turns grey with the message; with it the picture stands in, at
// its own size from the top-left in the clip mode; the trace line keeps the reason either way.
void TestFallbacks::missingPicture_data()
{
    QTest::addColumn<bool>("withOption");
    QTest::addColumn<bool>("unattended");
    QTest::newRow("no missing-picture") << false << false;
    QTest::newRow("missing-picture") << true << false;
    QTest::newRow("missing-picture, unattended") << true << true;
}

void TestFallbacks::missingPicture()
{
    QFETCH(bool, withOption);
    QFETCH(bool, unattended);
    StationOptions options;
    options.unattended = unattended;
    if (withOption)
        options.missingPicture = m_missing;
    WindowRig rig(options);
    QVERIFY(rig.loadQuietly());
    QStringList trace;
    rig.station.debugTools().setSink([&](const QString &line) { trace.append(line); });
    rig.field("Txt_Dir")->setText(m_dir.path());
    rig.peer.answerByDevice();
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "404"}};
    rig.form.Timer1_Timer();
    auto *box = rig.control<PictureBox>("Picture1");
    const QString path = m_dir.path() + QDir::separator() + QStringLiteral("404.jpg");

    if (withOption) {
        QCOMPARE(painted(box, {0, 0}), QColor(Qt::black));
        QCOMPARE(painted(box), kMissingColour);
        QCOMPARE(painted(box, {box->width() - 1, box->height() - 1}), kMissingColour);
        QCOMPARE(box->picture().size(), box->size());
    } else {
        QCOMPARE(painted(box), QColor(64, 64, 64));
        QVERIFY(box->picture().isNull());
    }
    QCOMPARE(box->message(), QStringLiteral("画像を表示できません: ") + path);
    const QStringList failure = trace.filter(QStringLiteral("画像を表示できません("));
    QCOMPARE(failure.size(), 1);
    QVERIFY2(failure[0].contains(path + QStringLiteral(", No such file or directory)")),
             qPrintable(failure[0]));
    QVERIFY(rig.messages.boxes.isEmpty());

    // The next good picture replaces it, and the message goes.
    rig.peer.replies = {{"MR10000", "0"}};
    rig.form.Timer1_Timer();
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    rig.form.Timer1_Timer();
    QVERIFY(near(painted(box), colourOf(2)));
    QVERIFY(box->message().isEmpty());
}

// Counted from the first failure since the last good read: later failures do not restart it.
// A timer that fires a millisecond early waits for the rest.
void TestFallbacks::offlinePictureAtExactlyItsTime_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<bool>("moreFailures"); // failed ticks while the time runs
    QTest::newRow("10 s, failing every 3 s") << 10 << true;
    QTest::newRow("1 s") << 1 << false;
}

void TestFallbacks::offlinePictureAtExactlyItsTime()
{
    QFETCH(int, seconds);
    QFETCH(bool, moreFailures);
    WindowRig rig(offline(seconds));
    startShowingPictureOne(rig);
    auto *box = rig.control<PictureBox>("Picture1");
    const qint64 after = seconds * 1000;

    const quint64 failedAt = failingTick(rig);
    QVERIFY(rig.station.offlineTimer().isActive());
    QCOMPARE(rig.station.offlineTimer().interval(), after);
    if (moreFailures) {
        for (quint64 tick : {3000, 6000, 9000}) {
            rig.clock.advanceTo(failedAt + tick);
            failingTick(rig);
            QVERIFY(near(painted(box), colourOf(1)));
        }
    }
    rig.clock.advanceTo(failedAt + after - 1);
    rig.station.Offline_Timer();
    QVERIFY(near(painted(box), colourOf(1)));
    QVERIFY(rig.station.offlineTimer().isActive());
    QCOMPARE(rig.station.offlineTimer().interval(), 1);

    rig.clock.advanceTo(failedAt + after);
    rig.station.Offline_Timer();
    QCOMPARE(painted(box), kOfflineColour);
    QVERIFY(!rig.station.offlineTimer().isActive());
    QVERIFY(rig.control<QLabel>("Lbl_Status")->isVisible()); // the status line says why
    QVERIFY(rig.station.running());
}

// With 0 the first failure shows it; the timer that would show it later, fired by the event
// loop alone, with no poll tick.
void TestFallbacks::offlineTimerFiresWithoutATick()
{
    {
        WindowRig rig(offline(0));
        startShowingPictureOne(rig);
        failingTick(rig);
        QCOMPARE(painted(rig.control<PictureBox>("Picture1")), kOfflineColour);
        QVERIFY(!rig.station.offlineTimer().isActive());
    }
    WindowRig rig(offline(1));
    startShowingPictureOne(rig);
    auto *box = rig.control<PictureBox>("Picture1");
    const quint64 failedAt = failingTick(rig);
    rig.clock.advanceTo(failedAt + 999);
    rig.station.Offline_Timer(); // early: the timer waits the last millisecond
    rig.clock.advanceTo(failedAt + 1000);
    QTRY_COMPARE(painted(box), kOfflineColour);
}

// A good read ends the outage: the picture from before it comes back, with no new decode.
void TestFallbacks::previousPictureComesBack()
{
    HeldRunner decodes;
    WindowRig rig(&decodes, offline(0));
    startShowingPictureOne(rig, &decodes);
    auto *box = rig.control<PictureBox>("Picture1");

    failingTick(rig);
    QCOMPARE(painted(box), kOfflineColour);
    rig.peer.replies = {{"MR10000", "0"}};
    rig.form.Timer1_Timer();
    QVERIFY(near(painted(box), colourOf(1)));
    QVERIFY(decodes.jobs.isEmpty());
    QVERIFY(rig.control<QLabel>("Lbl_Status")->isHidden());

    // A second outage is counted afresh.
    failingTick(rig);
    QCOMPARE(painted(box), kOfflineColour);
}

// The trigger still at 1 (or rising) when the PLC answers again: its own picture at once.
void TestFallbacks::triggerDuringOutage()
{
    WindowRig rig(offline(0));
    startShowingPictureOne(rig);
    auto *box = rig.control<PictureBox>("Picture1");
    failingTick(rig);
    QCOMPARE(painted(box), kOfflineColour);
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    rig.form.Timer1_Timer();
    QVERIFY(near(painted(box), colourOf(2)));
}

// A picture asked for before the outage and decoded during it: the offline picture stays on
// top, and that picture, not the older one, is what comes back.
void TestFallbacks::pictureDecodedDuringOutageWaitsBehindIt()
{
    HeldRunner decodes;
    WindowRig rig(&decodes, offline(0));
    startShowingPictureOne(rig, &decodes);
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    rig.form.Timer1_Timer();
    QCOMPARE(decodes.jobs.size(), 1);
    auto *box = rig.control<PictureBox>("Picture1");

    failingTick(rig);
    QCOMPARE(painted(box), kOfflineColour);
    decodes.release(0);
    QCOMPARE(painted(box), kOfflineColour);
    rig.peer.replies = {{"MR10000", "0"}};
    rig.form.Timer1_Timer();
    QVERIFY(near(painted(box), colourOf(2)));
}

// Reads that are not made are not failing: Stop ends the count, and Start counts afresh.
void TestFallbacks::stopEndsTheCount()
{
    WindowRig rig(offline(10));
    startShowingPictureOne(rig);
    auto *box = rig.control<PictureBox>("Picture1");
    const quint64 failedAt = failingTick(rig);
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    QVERIFY(!rig.station.running());
    QVERIFY(!rig.station.offlineTimer().isActive());
    rig.clock.advanceTo(failedAt + 60000);
    rig.station.Offline_Timer();
    QVERIFY(near(painted(box), colourOf(1)));

    QTest::mouseClick(rig.button(), Qt::LeftButton);
    const quint64 againAt = failingTick(rig);
    rig.clock.advanceTo(againAt + 9999);
    rig.station.Offline_Timer();
    QVERIFY(near(painted(box), colourOf(1)));
    rig.clock.advanceTo(againAt + 10000);
    rig.station.Offline_Timer();
    QCOMPARE(painted(box), kOfflineColour);
}

// At start-up a fallback is decoded whole; it needs what the same file needs as a picture shown
// at its own size (the decoded image and the file), not a second copy of the image on top.
void TestFallbacks::fallbackWithinTheBudgetAsAPicture()
{
    const QString path = m_dir.filePath(QStringLiteral("budget.png"));
    const QByteArray bytes = qtEncoded(solidImage(kOfflineColour, {400, 300}), "png");
    QVERIFY(writeFile(path, bytes));
    StationOptions options;
    options.missingPicture = path;
    const qint64 needs = 400 * 300 * 4 + bytes.size();
    const FallbackLoad within = loadFallbackPictures(options, {needs, 100});
    QVERIFY2(within.error().isEmpty(), qPrintable(within.error()));
    QVERIFY(!within.pictures.missing.isNull());
    const FallbackLoad over = loadFallbackPictures(options, {needs - 1, 100});
    QVERIFY(over.error().contains(QStringLiteral("over the")));
}

QTEST_MAIN(TestFallbacks)
#include "tst_fallbacks.moc"
