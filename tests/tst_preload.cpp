// --preload: the folder's pictures decoded ahead of their triggers, smallest number first, one at
// a time behind any triggered picture, within the cache's budget, and again when a file changes.

#include "PictureFakes.h"
#include "PictureFixtures.h"
#include "PictureName.h"
#include "Preloader.h"
#include "StationRig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

class FakeFolderWatcher : public FolderWatcher
{
  public:
    void watch(const QStringList &folders) override { watched = folders; }
    void change() { emit changed(); }
    QStringList watched;
};

const QSize kBox(160, 120);

// A service over held jobs whose cache trusts every file's times (the racy-time rule has its own
// tests), and a preloader over it with a fake watcher.
struct PreloadRig {
    explicit PreloadRig(qint64 cacheBytes = 0)
        : service(&runner), preloader(service, PictureName(), &watcher)
    {
        service.setCacheClock(
            [] { return (QDateTime::currentMSecsSinceEpoch() + 3600 * 1000) * 1000000; });
        if (cacheBytes > 0)
            service.setCacheBudget(cacheBytes);
        QObject::connect(
            &service, &PictureService::preloadDone,
            [this](const PictureRequest &r, const PictureResult &load, PictureCache::Held held) {
                done.append(QFileInfo(r.path).fileName());
                helds.append(held);
                fromCache.append(load.fromCache);
            });
        QObject::connect(
            &service, &PictureService::ready,
            [this](const PictureRequest &, const PictureResult &load) { answers.append(load); });
    }
    // Releases the oldest job until none is left.
    void runAll()
    {
        while (!runner.jobs.isEmpty())
            runner.release(0);
    }

    HeldRunner runner;
    PictureService service;
    FakeFolderWatcher watcher;
    Preloader preloader;
    QStringList done;
    QList<PictureCache::Held> helds;
    QList<bool> fromCache;
    QList<PictureResult> answers;
};

bool writePicture(const QDir &dir, const QString &name, int colour, QSize size = {400, 300})
{
    return writeFile(dir.filePath(name), qtJpeg(solidImage(colourOf(colour), size), 95));
}

} // namespace

class TestPreload : public QObject
{
    Q_OBJECT
  private slots:
    void namesBackToNumbers_data();
    void namesBackToNumbers();
    void smallestNumberFirstOneAtATime();
    void aTriggerGoesFirst();
    void theBudgetNeverEvictsAPreload();
    void aChangedFileIsDecodedAgain();
    void throughTheStationOnlyWithTheOption();
};

void TestPreload::namesBackToNumbers_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("number"); // -1000000000000: no number
    const qint64 none = -1000000000000;
    const auto row = [](const char *pattern, const char *name, qint64 number) {
        QTest::addRow("%s %s", pattern, name)
            << QString::fromUtf8(pattern) << QString::fromUtf8(name) << number;
    };
    row("{n}.jpg", "12.jpg", 12);
    row("{n}.jpg", "0.jpg", 0);
    row("{n}.jpg", "-5.jpg", -5);
    row("{n}.jpg", "012.jpg", none); // the PLC's 12 names 12.jpg
    row("{n}.jpg", "-0.jpg", none);
    row("{n}.jpg", "+5.jpg", none);
    row("{n}.jpg", "12.png", none);
    row("{n}.jpg", ".jpg", none);
    row("{n}.jpg", "1a.jpg", none);
    row("{n}.jpg", "4294967295.jpg", 4294967295);
    row("{n}.jpg", "4294967296.jpg", none);
    row("{n}.jpg", "-2147483649.jpg", none);
    row("{n:3}.png", "007.png", 7);
    row("{n:3}.png", "7.png", none);
    row("{n:3}.png", "1234.png", 1234);
    row("page{n}.bmp", "page3.bmp", 3);
    row("page{n}.bmp", "3.bmp", none);
    row("line/{n}.jpg", "line/3.jpg", 3);
    row("line/{n}.jpg", "3.jpg", none);
}

void TestPreload::namesBackToNumbers()
{
    QFETCH(QString, pattern);
    QFETCH(QString, name);
    QFETCH(qint64, number);
    const std::optional<PictureName> parsed = PictureName::parse(pattern);
    QVERIFY(parsed);
    const std::optional<qint64> found = parsed->numberOf(name);
    QCOMPARE(found.value_or(-1000000000000), number);
}

// Only files the pattern maps to a number, in the order of their numbers, each decoded only
// after the one before it is done; the folder is watched.
void TestPreload::smallestNumberFirstOneAtATime()
{
    QTemporaryDir dir;
    for (const char *name : {"10.jpg", "2.jpg", "1.jpg", "02.jpg"})
        QVERIFY(writePicture(QDir(dir.path()), QLatin1String(name), 1));
    QVERIFY(writeFile(QDir(dir.path()).filePath(QStringLiteral("readme.txt")), "notes"));
    PreloadRig rig;
    rig.preloader.show(dir.path(), kBox, ScaleMode::Fit);
    QCOMPARE(rig.runner.jobs.size(), 1); // the folder is read on a worker too
    rig.runner.release(0);
    QCOMPARE(rig.watcher.watched, QStringList{dir.path()});
    for (const char *expected : {"1.jpg", "2.jpg", "10.jpg"}) {
        QCOMPARE(rig.runner.jobs.size(), 1);
        rig.runner.release(0);
        QCOMPARE(rig.done.last(), QLatin1String(expected));
    }
    QVERIFY(rig.runner.jobs.isEmpty());
    QCOMPARE(rig.helds, QList<PictureCache::Held>(3, PictureCache::Held::Yes));
    QCOMPARE(rig.service.preloaded().pictures, 3);
    QCOMPARE(rig.service.preloaded().bytes, 3 * 160 * 120 * 4);
}

// A triggered picture never waits behind the folder: it is decoded beside the one preload that
// runs, and the next preload starts only once it has been answered. One that was preloaded is
// answered from the cache.
void TestPreload::aTriggerGoesFirst()
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    for (int n = 1; n <= 3; ++n)
        QVERIFY(writePicture(folder, QStringLiteral("%1.jpg").arg(n), n));
    PreloadRig rig;
    rig.preloader.show(dir.path(), kBox, ScaleMode::Fit);
    rig.runner.release(0);               // the list
    QCOMPARE(rig.runner.jobs.size(), 1); // 1.jpg's preload
    rig.service.request({dir.path() + QDir::separator() + "3.jpg", kBox, ScaleMode::Fit});
    QCOMPARE(rig.runner.jobs.size(), 2);
    rig.runner.release(0); // 1.jpg preloaded: no next preload while 3.jpg decodes
    QCOMPARE(rig.runner.jobs.size(), 1);
    rig.runner.release(0);
    QCOMPARE(rig.answers.size(), 1);
    QVERIFY(!rig.answers.last().fromCache);
    QCOMPARE(rig.runner.jobs.size(), 1); // now 2.jpg
    rig.runAll();
    QCOMPARE(rig.done, (QStringList{"1.jpg", "2.jpg", "3.jpg"}));

    rig.service.request({dir.path() + QDir::separator() + "2.jpg", kBox, ScaleMode::Fit});
    rig.runAll();
    QVERIFY(rig.answers.last().fromCache);
    QVERIFY(near(rig.answers.last().image.pixelColor(80, 60), colourOf(2)));
}

// Preloads take only what the budget holds and never push out one another; a triggered picture
// that did not fit is decoded when asked for and leaves the preloaded ones where they are.
void TestPreload::theBudgetNeverEvictsAPreload()
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    for (int n = 1; n <= 3; ++n)
        QVERIFY(writePicture(folder, QStringLiteral("%1.jpg").arg(n), n));
    const qint64 onePicture = 160 * 120 * 4;
    PreloadRig rig(2 * onePicture + onePicture / 2);
    rig.preloader.show(dir.path(), kBox, ScaleMode::Fit);
    rig.runAll();
    QCOMPARE(rig.helds, (QList<PictureCache::Held>{PictureCache::Held::Yes, PictureCache::Held::Yes,
                                                   PictureCache::Held::NoRoom}));
    QCOMPARE(rig.service.preloaded().bytes, 2 * onePicture);
    const auto trigger = [&](int n) {
        rig.service.request({dir.path() + QDir::separator() + QStringLiteral("%1.jpg").arg(n), kBox,
                             ScaleMode::Fit});
        rig.runAll();
        return rig.answers.last();
    };
    QVERIFY(!trigger(3).fromCache);
    QVERIFY(trigger(1).fromCache);
    QVERIFY(trigger(2).fromCache);
    QCOMPARE(rig.service.preloaded().pictures, 2);
}

// A file rewritten after it was preloaded is decoded again: when the watcher reports the change
// (after the settle time) and, without it, when its trigger finds another identity.
void TestPreload::aChangedFileIsDecodedAgain()
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    for (int n = 1; n <= 2; ++n)
        QVERIFY(writePicture(folder, QStringLiteral("%1.jpg").arg(n), n));
    PreloadRig rig;
    rig.preloader.show(dir.path(), kBox, ScaleMode::Fit);
    rig.runAll();
    QCOMPARE(rig.done.size(), 2);

    QVERIFY(writePicture(folder, QStringLiteral("1.jpg"), 5, {200, 300}));
    rig.watcher.change();
    QVERIFY(rig.preloader.settleTimer().isActive()); // a copy in progress settles first
    QCOMPARE(rig.preloader.settleTimer().interval(), Preloader::kSettleMs);
    QVERIFY(rig.runner.jobs.isEmpty());
    rig.preloader.look(); // as the settle timer does
    rig.runAll();
    QCOMPARE(rig.done.mid(2), (QStringList{"1.jpg", "2.jpg"}));
    QCOMPARE(rig.fromCache.mid(2), (QList<bool>{false, true}));

    QVERIFY(writePicture(folder, QStringLiteral("2.jpg"), 6, {400, 200}));
    rig.service.request({dir.path() + QDir::separator() + "2.jpg", kBox, ScaleMode::Fit});
    rig.runAll();
    QVERIFY(!rig.answers.last().fromCache);
    QVERIFY(near(rig.answers.last().image.pixelColor(80, 40), colourOf(6)));
}

// The station preloads the folder the window hands it only with --preload; what it preloaded a
// trigger then finds in the cache.
void TestPreload::throughTheStationOnlyWithTheOption()
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    for (int n = 1; n <= 3; ++n)
        QVERIFY(writePicture(folder, QStringLiteral("%1.jpg").arg(n), n));
    for (const bool preload : {false, true}) {
        StationOptions options;
        options.preload = preload;
        HeldRunner runner;
        StationRig rig(&runner, options);
        QSignalSpy preloaded(&rig.station, &Station::picturePreloaded);
        rig.station.setPictureFolder(dir.path());
        while (!runner.jobs.isEmpty())
            runner.release(0);
        QCOMPARE(preloaded.size(), preload ? 3 : 0);
    }
}

QTEST_MAIN(TestPreload)
#include "tst_preload.moc"
