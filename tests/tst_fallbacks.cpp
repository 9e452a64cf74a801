// The pictures that stand in for others: --missing-picture for a picture that cannot be shown,
// --offline-picture once the PLC has been lost for --offline-after seconds. The station over the
// fake socket, clock and picture runners, as its signals say what a window would draw; then the
// window, that its box draws what the station signalled.
#include "FallbackPictures.h"
#include "Form1.h"
#include "PictureBox.h"
#include "PictureFixtures.h"
#include "PngDecoder.h"
#include "WindowRig.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QColor kMissingColour(255, 0, 255);
const QColor kOfflineColour(0, 200, 255);

using Replies = QMap<QByteArray, QByteArray>;

QColor colourAt(const QImage &image, QPoint at = {5, 5})
{
    return image.isNull() ? QColor() : image.pixelColor(at);
}

// What a window over the station shows at a point: the offline picture while it covers the box,
// else the picture.
QColor shown(const StationRig &rig, QPoint at = {5, 5})
{
    return colourAt(rig.screen.cover.isNull() ? rig.screen.picture : rig.screen.cover, at);
}

PictureBox *pictureBox(WindowRig &rig)
{
    return rig.control<PictureBox>("Picture1");
}

// What the window's box paints at a point, once the event loop has delivered decoded pictures.
QColor shown(WindowRig &rig, QPoint at = {5, 5})
{
    deliverPostedPictures();
    return pictureBox(rig)->grab().toImage().pixelColor(at);
}

} // namespace

class TestFallbacks : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();

    // The station.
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

    // The window.
    void missingPictureDrawn_data();
    void missingPictureDrawn();
    void outageDrawn();

  private:
    StationOptions offline(int afterSeconds) const;
    // The options of the current row of a missing-picture table.
    StationOptions missingPictureOptions() const;
    static void missingPictureRows();
    QString refusedPath() const;

    // Polling begun as the window's Start begins it, from the test's folder.
    void beginPolling(StationRig &rig);
    void beginPolling(WindowRig &rig);
    // One poll tick against these replies, as the window runs it: a rising edge asks for its
    // picture from the test's folder.
    Station::Tick poll(StationRig &rig, const Replies &replies);
    void poll(WindowRig &rig, const Replies &replies);
    // Loaded and polling against a PLC that answers by device; false if either failed.
    template <typename Rig> bool startPolling(Rig &rig);
    // And showing picture 1 (decoded by decodes if given), the trigger back at 0.
    template <typename Rig> bool startShowingPictureOne(Rig &rig, HeldRunner *decodes = nullptr);
    // One tick whose trigger read fails; the clock's reading when it failed.
    template <typename Rig> quint64 failingTick(Rig &rig);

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

void TestFallbacks::missingPictureRows()
{
    QTest::addColumn<bool>("withOption");
    QTest::addColumn<bool>("unattended");
    QTest::newRow("no missing-picture") << false << false;
    QTest::newRow("missing-picture") << true << false;
    QTest::newRow("missing-picture, unattended") << true << true;
}

StationOptions TestFallbacks::missingPictureOptions() const
{
    QFETCH(bool, withOption);
    QFETCH(bool, unattended);
    StationOptions options;
    options.unattended = unattended;
    if (withOption)
        options.missingPicture = m_missing;
    return options;
}

QString TestFallbacks::refusedPath() const
{
    return m_dir.path() + QDir::separator() + QStringLiteral("404.jpg");
}

void TestFallbacks::beginPolling(StationRig &rig)
{
    rig.start();
}

void TestFallbacks::beginPolling(WindowRig &rig)
{
    rig.field("Txt_Dir")->setText(m_dir.path());
    QTest::mouseClick(rig.button(), Qt::LeftButton);
}

Station::Tick TestFallbacks::poll(StationRig &rig, const Replies &replies)
{
    rig.peer.replies = replies;
    const Station::Tick tick = rig.tick();
    if (tick.picture)
        rig.station.showPicture(m_dir.path(), *tick.picture);
    deliverPostedPictures();
    return tick;
}

void TestFallbacks::poll(WindowRig &rig, const Replies &replies)
{
    rig.peer.replies = replies;
    rig.form.Timer1_Timer();
}

template <typename Rig> bool TestFallbacks::startPolling(Rig &rig)
{
    if (!rig.loadQuietly())
        return false;
    rig.peer.answerByDevice();
    beginPolling(rig);
    return rig.station.running();
}

template <typename Rig> bool TestFallbacks::startShowingPictureOne(Rig &rig, HeldRunner *decodes)
{
    if (!startPolling(rig))
        return false;
    poll(rig, {{"MR10000", "1"}, {"DM1000", "1"}});
    if (decodes)
        decodes->release(0);
    const bool showsOne = near(shown(rig), colourOf(1));
    poll(rig, {{"MR10000", "0"}});
    return showsOne;
}

template <typename Rig> quint64 TestFallbacks::failingTick(Rig &rig)
{
    poll(rig, {{"MR10000", "E1"}});
    return rig.clock.elapsed();
}

// Without the option the refusal comes alone; with it the picture stands in, placed for the box
// at its own size from the top-left in the clip mode. Either way it is no failed read to box, and
// the trace line keeps the reason.
void TestFallbacks::missingPicture_data()
{
    missingPictureRows();
}

void TestFallbacks::missingPicture()
{
    QFETCH(bool, withOption);
    StationRig rig(missingPictureOptions());
    QVERIFY(startPolling(rig));
    QStringList trace;
    rig.station.debugTools().setSink([&](const QString &line) { trace.append(line); });
    QVERIFY(!poll(rig, {{"MR10000", "1"}, {"DM1000", "404"}}).failureToShow);

    const QImage &standIn = rig.screen.standIn;
    if (withOption) {
        QCOMPARE(colourAt(standIn, {0, 0}), QColor(Qt::black));
        QCOMPARE(colourAt(standIn), kMissingColour);
        QCOMPARE(colourAt(standIn, {rig.box.size.width() - 1, rig.box.size.height() - 1}),
                 kMissingColour);
        QCOMPARE(standIn.size(), rig.box.size);
    } else {
        QVERIFY(standIn.isNull());
    }
    QVERIFY(rig.screen.picture.isNull());
    QCOMPARE(rig.screen.refusal, QStringLiteral("画像を表示できません: ") + refusedPath());
    const QStringList failure = trace.filter(QStringLiteral("画像を表示できません("));
    QCOMPARE(failure.size(), 1);
    QVERIFY2(failure[0].contains(refusedPath() + QStringLiteral(", No such file or directory)")),
             qPrintable(failure[0]));

    // The next good picture replaces it, and the message goes.
    poll(rig, {{"MR10000", "0"}});
    poll(rig, {{"MR10000", "1"}, {"DM1000", "2"}});
    QVERIFY(near(colourAt(rig.screen.picture), colourOf(2)));
    QVERIFY(rig.screen.refusal.isEmpty());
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
    StationRig rig(offline(seconds));
    QVERIFY(startShowingPictureOne(rig));
    const qint64 after = seconds * 1000;

    const quint64 failedAt = failingTick(rig);
    QVERIFY(rig.station.offlineTimer().isActive());
    QCOMPARE(rig.station.offlineTimer().interval(), after);
    if (moreFailures) {
        for (quint64 tick : {3000, 6000, 9000}) {
            rig.clock.advanceTo(failedAt + tick);
            failingTick(rig);
            QVERIFY(near(shown(rig), colourOf(1)));
        }
    }
    rig.clock.advanceTo(failedAt + after - 1);
    rig.station.Offline_Timer();
    QVERIFY(near(shown(rig), colourOf(1)));
    QVERIFY(rig.station.offlineTimer().isActive());
    QCOMPARE(rig.station.offlineTimer().interval(), 1);

    rig.clock.advanceTo(failedAt + after);
    rig.station.Offline_Timer();
    QCOMPARE(shown(rig), kOfflineColour);
    QVERIFY(!rig.station.offlineTimer().isActive());
    QVERIFY(!rig.screen.statusLine.isEmpty()); // the status line says why
    QVERIFY(rig.station.running());
}

// With 0 the first failure shows it; the timer that would show it later, fired by the event
// loop alone, with no poll tick.
void TestFallbacks::offlineTimerFiresWithoutATick()
{
    {
        StationRig rig(offline(0));
        QVERIFY(startShowingPictureOne(rig));
        failingTick(rig);
        QCOMPARE(shown(rig), kOfflineColour);
        QVERIFY(!rig.station.offlineTimer().isActive());
    }
    StationRig rig(offline(1));
    QVERIFY(startShowingPictureOne(rig));
    const quint64 failedAt = failingTick(rig);
    rig.clock.advanceTo(failedAt + 999);
    rig.station.Offline_Timer(); // early: the timer waits the last millisecond
    rig.clock.advanceTo(failedAt + 1000);
    QTRY_COMPARE(shown(rig), kOfflineColour);
}

// A good read ends the outage: the picture from before it comes back, with no new decode.
void TestFallbacks::previousPictureComesBack()
{
    HeldRunner decodes;
    StationRig rig(&decodes, offline(0));
    QVERIFY(startShowingPictureOne(rig, &decodes));
    const int drawn = rig.screen.picturesReady;

    failingTick(rig);
    QCOMPARE(shown(rig), kOfflineColour);
    poll(rig, {{"MR10000", "0"}});
    QVERIFY(near(shown(rig), colourOf(1)));
    QVERIFY(decodes.jobs.isEmpty());
    QCOMPARE(rig.screen.picturesReady, drawn);
    QVERIFY(rig.screen.statusLine.isEmpty());

    // A second outage is counted afresh.
    failingTick(rig);
    QCOMPARE(shown(rig), kOfflineColour);
}

// The trigger still at 1 (or rising) when the PLC answers again: its own picture at once.
void TestFallbacks::triggerDuringOutage()
{
    StationRig rig(offline(0));
    QVERIFY(startShowingPictureOne(rig));
    failingTick(rig);
    QCOMPARE(shown(rig), kOfflineColour);
    poll(rig, {{"MR10000", "1"}, {"DM1000", "2"}});
    QVERIFY(near(shown(rig), colourOf(2)));
}

// A picture asked for before the outage and decoded during it: the offline picture stays on
// top, and that picture, not the older one, is what comes back.
void TestFallbacks::pictureDecodedDuringOutageWaitsBehindIt()
{
    HeldRunner decodes;
    StationRig rig(&decodes, offline(0));
    QVERIFY(startShowingPictureOne(rig, &decodes));
    poll(rig, {{"MR10000", "1"}, {"DM1000", "2"}});
    QCOMPARE(decodes.jobs.size(), 1);

    failingTick(rig);
    QCOMPARE(shown(rig), kOfflineColour);
    decodes.release(0);
    QCOMPARE(shown(rig), kOfflineColour);
    QVERIFY(near(colourAt(rig.screen.picture), colourOf(2))); // under the cover
    poll(rig, {{"MR10000", "0"}});
    QVERIFY(near(shown(rig), colourOf(2)));
}

// Reads that are not made are not failing: Stop ends the count, and Start counts afresh.
void TestFallbacks::stopEndsTheCount()
{
    StationRig rig(offline(10));
    QVERIFY(startShowingPictureOne(rig));
    const quint64 failedAt = failingTick(rig);
    rig.station.stopPolling();
    QVERIFY(!rig.station.running());
    QVERIFY(!rig.station.offlineTimer().isActive());
    rig.clock.advanceTo(failedAt + 60000);
    rig.station.Offline_Timer();
    QVERIFY(near(shown(rig), colourOf(1)));

    beginPolling(rig);
    const quint64 againAt = failingTick(rig);
    rig.clock.advanceTo(againAt + 9999);
    rig.station.Offline_Timer();
    QVERIFY(near(shown(rig), colourOf(1)));
    rig.clock.advanceTo(againAt + 10000);
    rig.station.Offline_Timer();
    QCOMPARE(shown(rig), kOfflineColour);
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
    // As the picture library estimates a PNG decoded whole: its image and file, and the rows
    // libspng decodes into beside them.
    const qint64 needs = estimatePngBytes(walkPng(bytes), bytes.size(),
                                          {path, QSize(INT_MAX, INT_MAX), ScaleMode::Clip});
    QVERIFY(needs > 400 * 300 * 4 + bytes.size());
    const FallbackLoad within = loadFallbackPictures(options, {needs, 100});
    QVERIFY2(within.error().isEmpty(), qPrintable(within.error()));
    QVERIFY(!within.pictures.missing.isNull());
    const FallbackLoad over = loadFallbackPictures(options, {needs - 1, 100});
    QVERIFY(over.error().contains(QStringLiteral("over the")));
}

// The box turns grey with the message, or draws the stand-in in its place; no box opens; the next
// good picture replaces it, and the message goes.
void TestFallbacks::missingPictureDrawn_data()
{
    missingPictureRows();
}

void TestFallbacks::missingPictureDrawn()
{
    QFETCH(bool, withOption);
    WindowRig rig(missingPictureOptions());
    QVERIFY(startPolling(rig));
    poll(rig, {{"MR10000", "1"}, {"DM1000", "404"}});
    PictureBox *box = pictureBox(rig);

    if (withOption) {
        QCOMPARE(shown(rig, {0, 0}), QColor(Qt::black));
        QCOMPARE(shown(rig), kMissingColour);
        QCOMPARE(shown(rig, {box->width() - 1, box->height() - 1}), kMissingColour);
        QCOMPARE(box->picture().size(), box->size());
    } else {
        QCOMPARE(shown(rig), QColor(64, 64, 64));
        QVERIFY(box->picture().isNull());
    }
    QCOMPARE(box->message(), QStringLiteral("画像を表示できません: ") + refusedPath());
    QVERIFY(rig.messages.boxes.isEmpty());

    poll(rig, {{"MR10000", "0"}});
    poll(rig, {{"MR10000", "1"}, {"DM1000", "2"}});
    QVERIFY(near(shown(rig), colourOf(2)));
    QVERIFY(box->message().isEmpty());
}

// The offline picture covers the box and the status line says why; a picture decoded meanwhile
// goes under the cover, and is what the box shows once a good read ends the outage, the status
// line hidden again.
void TestFallbacks::outageDrawn()
{
    HeldRunner decodes;
    WindowRig rig(&decodes, offline(0));
    QVERIFY(startShowingPictureOne(rig, &decodes));
    poll(rig, {{"MR10000", "1"}, {"DM1000", "2"}});
    QCOMPARE(decodes.jobs.size(), 1);
    auto *status = rig.control<QLabel>("Lbl_Status");

    failingTick(rig);
    QCOMPARE(shown(rig), kOfflineColour);
    QVERIFY(status->isVisible());
    decodes.release(0);
    QCOMPARE(shown(rig), kOfflineColour);
    poll(rig, {{"MR10000", "0"}});
    QVERIFY(near(shown(rig), colourOf(2)));
    QVERIFY(status->isHidden());
}

QTEST_MAIN(TestFallbacks)
#include "tst_fallbacks.moc"
