#include "PictureBox.h"
#include "PictureFakes.h"
#include "PictureFixtures.h"
#include "PictureService.h"
#include "WindowRig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <condition_variable>
#include <mutex>

namespace {

const QSize kBox(64, 48);

// Nanoseconds since the epoch, seconds after the file's last modification or status change: a
// cache clock for which the file is that old.
qint64 secondsAfterFileTimes(const QString &path, double seconds)
{
    const std::optional<FileIdentity> file = regularFileIdentity(path);
    if (!file)
        qFatal("no file %s", qPrintable(path));
    return std::max(file->modifiedNs, file->changedNs) + qint64(seconds * 1e9);
}

// A decoder that records each call and answers a picture of its own per path, of the size asked.
struct CountingDecoder {
    QStringList calls;
    QList<bool> cancelledAtEnd;
    std::function<void()> inside; // runs during a decode
    QStringList undecodable;      // file names it fails for, though they exist

    PictureService::Decode decode()
    {
        return [this](const PictureRequest &request, const std::atomic_bool *cancel) {
            const QString &path = request.path;
            calls.append(QFileInfo(path).fileName());
            if (inside)
                inside();
            cancelledAtEnd.append(cancel && *cancel);
            if (!QFileInfo(path).isFile())
                return PictureResult::refused(RefusalReason::Missing,
                                              QStringLiteral("No such file"));
            if (undecodable.contains(QFileInfo(path).fileName()))
                return PictureResult::refused(RefusalReason::Undecodable, QStringLiteral("bad"));
            return PictureResult{
                solidImage(QColor::fromHsv(calls.size() * 40 % 360, 200, 200), request.size),
                {},
                {}};
        };
    }
};

PictureRequest clip(const QString &path, QSize size = kBox)
{
    return {path, size, ScaleMode::Clip};
}

} // namespace

class TestPictureService : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void resultComesThroughTheEventLoop();
    void latestWins_data();
    void latestWins();
    void destroyedWhileDecoding();
    void lateResultReachesNoLaterService();
    void realThreadDeliversOnTheWindowThread();
    void stuckDecodesHoldAtMostTheBoundOfThreads();
    void cacheHitAndReplacedFile();
    void failuresAreNotCached();
    void fileFactsComeWithTheDecodeAndTheCache_data();
    void fileFactsComeWithTheDecodeAndTheCache();
    void cacheTrustsOnlyFilesOlderThanTwoSeconds_data();
    void cacheTrustsOnlyFilesOlderThanTwoSeconds();
    void cacheHoldsEightScreensOfPictures();
    void windowKeepsPollingWhileDecoding();
    void stopAndCloseDuringDecode();

  private:
    QTemporaryDir m_dir;
    QString file(const char *name) { return m_dir.filePath(QString::fromLatin1(name)); }
};

void TestPictureService::init()
{
    QVERIFY(m_dir.isValid());
    for (const char *name : {"1.jpg", "2.jpg", "3.jpg"})
        QVERIFY(writeFile(file(name), name));
}

// Even a decode that ends before request() returns is delivered by the event loop, never from
// inside request(): the window's handler runs after the caller's code, as with a worker thread.
void TestPictureService::resultComesThroughTheEventLoop()
{
    InlineRunner runner;
    CountingDecoder decoder;
    PictureService service(&runner, decoder.decode());
    QSignalSpy ready(&service, &PictureService::ready);
    service.request(clip(file("1.jpg")));
    QCOMPARE(decoder.calls.size(), 1);
    QCOMPARE(ready.size(), 0);
    deliverPostedPictures();
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready[0][0].value<PictureRequest>(), clip(file("1.jpg")));
    QCOMPARE(ready[0][1].value<PictureResult>().reason, RefusalReason::None);
}

void TestPictureService::latestWins_data()
{
    QTest::addColumn<QList<int>>("releaseOrder"); // indexes into the requests 1, 2, 3
    QTest::newRow("in order") << QList<int>{0, 1, 2};
    QTest::newRow("newest first") << QList<int>{2, 1, 0};
    QTest::newRow("oldest last") << QList<int>{1, 2, 0};
    QTest::newRow("newest in the middle") << QList<int>{0, 2, 1};
}

// Three requests before any is ready: whatever order their decodes finish in, only the last
// one is delivered, and the two it overtook were asked to stop.
void TestPictureService::latestWins()
{
    QFETCH(QList<int>, releaseOrder);
    HeldRunner runner;
    CountingDecoder decoder;
    PictureService service(&runner, decoder.decode());
    QSignalSpy ready(&service, &PictureService::ready);
    for (const char *name : {"1.jpg", "2.jpg", "3.jpg"})
        service.request(clip(file(name)));
    QCOMPARE(runner.jobs.size(), 3);
    QList<std::function<void()>> jobs = runner.jobs;
    for (int index : releaseOrder)
        jobs[index]();
    deliverPostedPictures();
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready[0][0].value<PictureRequest>().path, file("3.jpg"));
    QCOMPARE(decoder.calls.size(), 3);
    // The overtaken decodes saw their cancellation; the latest did not.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(decoder.cancelledAtEnd[releaseOrder.indexOf(i)], i < 2);
}

void TestPictureService::destroyedWhileDecoding()
{
    HeldRunner runner;
    CountingDecoder decoder;
    bool cancelledDuring = false;
    {
        auto service = std::make_unique<PictureService>(&runner, decoder.decode());
        service->request(clip(file("1.jpg")));
        decoder.inside = [&] { service.reset(); };
        runner.release(0); // the window goes while the decode runs
        cancelledDuring = decoder.cancelledAtEnd.value(0);
        decoder.inside = nullptr;
    }
    QVERIFY(cancelledDuring);
    // A job that starts after the service has gone delivers nothing and does not crash.
    {
        auto service = std::make_unique<PictureService>(&runner, decoder.decode());
        service->request(clip(file("2.jpg")));
        service.reset();
        runner.release(0);
    }
    QCOMPARE(decoder.calls, (QStringList{"1.jpg", "2.jpg"}));
}

// A result that comes after its service has gone must reach nothing, even a new service that
// took the old one's place in memory and is waiting for its own first result.
void TestPictureService::lateResultReachesNoLaterService()
{
    HeldRunner runner;
    CountingDecoder decoder;
    alignas(PictureService) unsigned char place[sizeof(PictureService)];
    auto *first = new (place) PictureService(&runner, decoder.decode());
    first->request(clip(file("1.jpg")));
    first->~PictureService();
    auto *second = new (place) PictureService(&runner, decoder.decode());
    QSignalSpy ready(second, &PictureService::ready);
    second->request(clip(file("2.jpg")));
    QCOMPARE(runner.jobs.size(), 2);
    runner.release(0); // the first service's decode ends now
    QCOMPARE(ready.size(), 0);
    runner.release(0);
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready[0][0].value<PictureRequest>().path, file("2.jpg"));
    second->~PictureService();
}

void TestPictureService::realThreadDeliversOnTheWindowThread()
{
    CountingDecoder decoder;
    QThread *decodedOn = nullptr;
    decoder.inside = [&] { decodedOn = QThread::currentThread(); };
    PictureService service(nullptr, decoder.decode());
    QThread *deliveredOn = nullptr;
    connect(&service, &PictureService::ready, this,
            [&] { deliveredOn = QThread::currentThread(); });
    service.request(clip(file("1.jpg")));
    QTRY_VERIFY(deliveredOn);
    QCOMPARE(deliveredOn, QThread::currentThread());
    QVERIFY(decodedOn && decodedOn != QThread::currentThread());
}

// On a share that never answers every decode sticks: the later ones wait for a thread instead of
// each starting one more.
void TestPictureService::stuckDecodesHoldAtMostTheBoundOfThreads()
{
    // The standard library's, which ThreadSanitizer sees into, not Qt's.
    std::mutex mutex;
    std::condition_variable opened;
    bool stuck = true;
    std::atomic_int running = 0, finished = 0;
    PictureService::Decode decode = [&](const PictureRequest &, const std::atomic_bool *) {
        ++running;
        {
            std::unique_lock lock(mutex);
            opened.wait(lock, [&] { return !stuck; });
        }
        --running;
        ++finished; // the last touch of the test's variables: it may return at once
        return PictureResult::refused(RefusalReason::Unreadable, QStringLiteral("stuck"));
    };
    const int bound = PictureService::maxThreads();
    QVERIFY(bound >= 1 && bound <= 8);
    const int requests = 3 * bound;
    {
        PictureService service(nullptr, decode);
        for (int i = 0; i < requests; ++i)
            service.request(clip(file("1.jpg")));
        QTRY_COMPARE(running.load(), bound);
        QTest::qWait(200); // time for any thread beyond the bound to start
        QCOMPARE(running.load(), bound);
    }
    {
        const std::lock_guard lock(mutex);
        stuck = false;
    }
    opened.notify_all();
    QTRY_COMPARE(finished.load(), requests);
}

void TestPictureService::cacheHitAndReplacedFile()
{
    InlineRunner runner;
    CountingDecoder decoder;
    PictureService service(&runner, decoder.decode());
    // Stored long after the files were written, so their times can be trusted.
    const qint64 later = secondsAfterFileTimes(file("1.jpg"), 3600);
    service.setCacheClock([later] { return later; });
    QSignalSpy ready(&service, &PictureService::ready);
    for (const char *name : {"1.jpg", "2.jpg", "1.jpg"}) { // the second 1: from the cache
        service.request(clip(file(name)));
        deliverPostedPictures();
    }
    QCOMPARE(decoder.calls, (QStringList{"1.jpg", "2.jpg"}));
    QCOMPARE(ready.size(), 3);
    QCOMPARE(ready[2][1].value<PictureResult>().image, ready[0][1].value<PictureResult>().image);
    // How each came, for the station's counts: the decodes timed, the hit marked.
    for (const int i : {0, 1}) {
        QVERIFY(!ready[i][1].value<PictureResult>().fromCache);
        QVERIFY(ready[i][1].value<PictureResult>().decodeNs > 0);
    }
    QVERIFY(ready[2][1].value<PictureResult>().fromCache);
    QCOMPARE(ready[2][1].value<PictureResult>().decodeNs, 0);

    // Replaced by a file of the same size with the old modification time, as cp -p leaves it:
    // the status-change time still tells, and it is decoded afresh.
    const QDateTime modified = QFileInfo(file("1.jpg")).lastModified();
    QTest::qWait(1100); // file times on some file systems have a resolution of a second
    QVERIFY(writeFile(file("1.jpg"), "X.jpg"));
    {
        QFile f(file("1.jpg"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    QCOMPARE(QFileInfo(file("1.jpg")).lastModified(), modified);
    service.request(clip(file("1.jpg")));
    QCOMPARE(decoder.calls, (QStringList{"1.jpg", "2.jpg", "1.jpg"}));

    // The same file for a box of another size is another picture.
    service.request(clip(file("2.jpg"), kBox * 2));
    QCOMPARE(decoder.calls.size(), 4);
}

void TestPictureService::fileFactsComeWithTheDecodeAndTheCache_data()
{
    QTest::addColumn<bool>("digest");
    QTest::newRow("with the history") << true;
    QTest::newRow("without") << false;
}

// What the history records of a shown file: from the read that fed the decoder, and from the
// cache, as it was then, for a picture shown again.
void TestPictureService::fileFactsComeWithTheDecodeAndTheCache()
{
    QFETCH(bool, digest);
    const QByteArray bytes = qtEncoded(solidImage(colourOf(4), QSize(90, 70)), "PNG");
    QVERIFY(writeFile(file("4.jpg"), bytes));
    InlineRunner runner;
    PictureLimits limits;
    limits.fileDigest = digest;
    PictureService service(&runner, {}, limits);
    const qint64 later = secondsAfterFileTimes(file("4.jpg"), 3600);
    service.setCacheClock([later] { return later; });
    QSignalSpy ready(&service, &PictureService::ready);
    for (int i = 0; i < 2; ++i) {
        service.request(clip(file("4.jpg")));
        deliverPostedPictures();
    }
    QCOMPARE(ready.size(), 2);
    const std::optional<FileIdentity> identity = regularFileIdentity(file("4.jpg"));
    QVERIFY(identity);
    for (const int i : {0, 1}) {
        const PictureResult load = ready[i][1].value<PictureResult>();
        QVERIFY(!load.image.isNull());
        QCOMPARE(load.fromCache, i == 1);
        QCOMPARE(load.source.size, bytes.size());
        QCOMPARE(load.source.modifiedNs, identity->modifiedNs);
        QCOMPARE(QByteArray(load.format), QByteArray("PNG"));
        QCOMPARE(load.source.sha256.toHex(),
                 digest ? QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()
                        : QByteArray());
    }
}

void TestPictureService::failuresAreNotCached()
{
    InlineRunner runner;
    CountingDecoder decoder;
    decoder.undecodable = {"1.jpg"};
    PictureService service(&runner, decoder.decode());
    // Whatever is stored would be trusted: the files are an hour old by this clock.
    const qint64 later = secondsAfterFileTimes(file("1.jpg"), 3600);
    service.setCacheClock([later] { return later; });
    QSignalSpy ready(&service, &PictureService::ready);
    const auto show = [&](const char *name) {
        service.request(clip(file(name)));
        deliverPostedPictures();
        return ready.takeLast()[1].value<PictureResult>();
    };
    // A file that exists but cannot be decoded is tried again each time, never shown.
    QCOMPARE(show("1.jpg").reason, RefusalReason::Undecodable);
    const PictureResult again = show("1.jpg");
    QCOMPARE(again.reason, RefusalReason::Undecodable);
    QVERIFY(again.image.isNull());
    QCOMPARE(decoder.calls, (QStringList{"1.jpg", "1.jpg"}));

    show("9.jpg"); // missing
    QCOMPARE(show("9.jpg").reason, RefusalReason::Missing);
    QCOMPARE(decoder.calls.size(), 4);
    QVERIFY(writeFile(file("9.jpg"), "now here"));
    QVERIFY(!show("9.jpg").image.isNull());
    QFile::remove(file("9.jpg")); // gone again: cannot be shown, whatever was cached
    QCOMPARE(show("9.jpg").reason, RefusalReason::Missing);
}

void TestPictureService::cacheTrustsOnlyFilesOlderThanTwoSeconds_data()
{
    QTest::addColumn<double>("modifiedAgo"); // seconds before the newer file time; < 0: same
    QTest::addColumn<double>("storedAfter"); // seconds after the newer of the two file times
    QTest::addColumn<bool>("fromCache");
    QTest::newRow("stored in the same instant") << -1.0 << 0.0 << false;
    QTest::newRow("stored 1.9 s after") << -1.0 << 1.9 << false;
    QTest::newRow("stored 2 s after") << -1.0 << 2.0 << true;
    QTest::newRow("stored an hour after") << -1.0 << 3600.0 << true;
    // cp -p: the modification time is old, the status change is not.
    QTest::newRow("old modification, status change 1 s before storing") << 3600.0 << 1.0 << false;
    QTest::newRow("old modification, status change 5 s before storing") << 3600.0 << 5.0 << true;
}

// On a file system that keeps times to the second, a file rewritten with the same size within
// the second it was stored in looks unchanged: only an entry whose file was already two seconds
// old when it was stored may be shown again without decoding.
void TestPictureService::cacheTrustsOnlyFilesOlderThanTwoSeconds()
{
    QFETCH(double, modifiedAgo);
    QFETCH(double, storedAfter);
    QFETCH(bool, fromCache);
    if (modifiedAgo >= 0) {
        QFile f(file("1.jpg"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-qint64(modifiedAgo)),
                              QFileDevice::FileModificationTime));
    }
    InlineRunner runner;
    CountingDecoder decoder;
    PictureService service(&runner, decoder.decode());
    const qint64 now = secondsAfterFileTimes(file("1.jpg"), storedAfter);
    service.setCacheClock([now] { return now; });
    QSignalSpy ready(&service, &PictureService::ready);
    for (int i = 0; i < 2; ++i) {
        service.request(clip(file("1.jpg")));
        deliverPostedPictures();
    }
    QCOMPARE(ready.size(), 2);
    QCOMPARE(decoder.calls.size(), fromCache ? 1 : 2);
    QVERIFY(!ready[1][1].value<PictureResult>().image.isNull());
}

// Eight full-screen pictures shown in turn, then again: each was decoded once, although eight
// of them are twice the cache's least budget.
void TestPictureService::cacheHoldsEightScreensOfPictures()
{
    InlineRunner runner;
    CountingDecoder decoder;
    PictureService service(&runner, decoder.decode());
    QSignalSpy ready(&service, &PictureService::ready);
    QStringList names;
    for (int n = 1; n <= 8; ++n) {
        names.append(QStringLiteral("screen%1.jpg").arg(n));
        QVERIFY(writeFile(file(qPrintable(names.last())), "x"));
    }
    // Stored long after the files were written, so their times can be trusted.
    const qint64 later = secondsAfterFileTimes(file(qPrintable(names.last())), 3600);
    service.setCacheClock([later] { return later; });
    for (int round = 0; round < 2; ++round)
        for (const QString &name : std::as_const(names)) {
            service.request({file(qPrintable(name)), {1920, 1080}, ScaleMode::Fit});
            deliverPostedPictures();
        }
    QCOMPARE(ready.size(), 16);
    QCOMPARE(decoder.calls, names);
}

namespace {

struct PollingWindow {
    explicit PollingWindow(HeldRunner &runner, const QString &folder) : rig(&runner)
    {
        if (!rig.loadQuietly())
            qFatal("Form_Load failed");
        rig.peer.answerByDevice();
        rig.field("Txt_Dir")->setText(QDir::toNativeSeparators(folder));
        rig.form.Cmd_StartStop_Click();
    }
    void tick(const QByteArray &trigger, const QByteArray &picture = "0")
    {
        rig.peer.replies = {{"MR10000", trigger}, {"DM1000", picture}};
        rig.form.Timer1_Timer();
    }
    QColor shown()
    {
        return box()->picture().isNull() ? QColor() : box()->picture().pixelColor(1, 1);
    }
    PictureBox *box() { return rig.control<PictureBox>("Picture1"); }
    WindowRig rig;
};

void writeJpeg(const QString &path, QColor colour)
{
    QVERIFY(writeFile(path, qtJpeg(solidImage(colour, {40, 30}), 100)));
}

} // namespace

// While a picture decodes, the box keeps the previous one and the ticks go on reading the PLC;
// a picture that an older trigger asked for never replaces a newer one.
void TestPictureService::windowKeepsPollingWhileDecoding()
{
    writeJpeg(file("1.jpg"), Qt::red);
    writeJpeg(file("2.jpg"), Qt::green);
    HeldRunner runner;
    PollingWindow window(runner, m_dir.path());
    window.tick("1", "1");
    QCOMPARE(runner.jobs.size(), 1);
    QVERIFY(window.box()->picture().isNull());
    window.tick("0");
    window.tick("1", "2");
    QCOMPARE(window.rig.peer.requests.size(), 5); // every tick read the PLC meanwhile
    QCOMPARE(runner.jobs.size(), 2);
    runner.release(1); // picture 2 is ready first
    QVERIFY(near(window.shown(), Qt::green));
    runner.release(0); // picture 1 comes late: dropped
    QVERIFY(near(window.shown(), Qt::green));
    QVERIFY(window.rig.station.running());
    QVERIFY(window.rig.messages.boxes.isEmpty());
}

// A picture still decoding at Stop is shown when ready; a window closed while one decodes is
// gone at once, and the decode that finishes later touches nothing.
void TestPictureService::stopAndCloseDuringDecode()
{
    writeJpeg(file("1.jpg"), Qt::blue);
    HeldRunner runner;
    {
        PollingWindow window(runner, m_dir.path());
        window.tick("1", "1");
        window.rig.form.Cmd_StartStop_Click();
        QVERIFY(!window.rig.station.running());
        runner.release(0);
        QVERIFY(near(window.shown(), Qt::blue));

        window.rig.form.Cmd_StartStop_Click();
        window.tick("0");
        window.tick("1", "1");
        QCOMPARE(runner.jobs.size(), 1);
    } // closed with a decode pending
    runner.release(0);
}

QTEST_MAIN(TestPictureService)
#include "tst_pictureservice.moc"
