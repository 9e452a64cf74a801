// Shown of a picture through the window's picture service: the time from the request to the
// picture ready on the window thread, not in our cache and from it, and the longest the window
// thread stands still while the picture decodes (the gap between two ticks of a 1 ms timer),
// beside the same timer's longest gap with nothing decoding (the floor).
#include "BenchCommon.h"
#include "DebugTools.h"
#include "Form1.h"
#include "PictureService.h"
#include "Station.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <tuple>
#include <vector>

namespace {

constexpr QSize kBox(641, 617);

// The pictures come from bench_show_picture beside this program, which writes every kind
// (libjpeg itself: Qt's writer always subsamples 4:2:0).
QString writePicture(const QTemporaryDir &dir, const QString &name, QSize size, bool progressive,
                     bool subsampled)
{
    const QString path = dir.filePath(name + QStringLiteral(".jpg"));
    const int status = QProcess::execute(
        QCoreApplication::applicationDirPath() + QStringLiteral("/bench_show_picture"),
        {QStringLiteral("--make-kind"), path, QString::number(size.width()),
         QString::number(size.height()), QString::number(progressive),
         QString::number(subsampled)});
    if (status != 0)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

struct Shown {
    double ms = 0;
    double longestGapMs = 0;
    bool shown = false;
};

// One request, timed to its result on the window thread, with a 1 ms timer measuring how long
// the window thread goes without running an event meanwhile.
Shown display(PictureService &service, const QString &path, QSize box = kBox,
              ScaleMode mode = ScaleMode::Clip)
{
    Shown result;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        result.longestGapMs = std::max(result.longestGapMs, (now - lastTick) / 1e6);
        lastTick = now;
    });
    QEventLoop loop;
    const QMetaObject::Connection done = QObject::connect(
        &service, &PictureService::ready, [&](const PictureRequest &, const PictureResult &l) {
            result.ms = clock.nsecsElapsed() / 1e6;
            result.shown = !l.image.isNull();
            loop.quit();
        });
    ticker.start();
    clock.start();
    service.request({path, box, mode});
    loop.exec();
    QObject::disconnect(done);
    return result;
}

// The longest the window thread goes without running an event over forMs of its event loop (the
// gap between two ticks of a 1 ms timer); `meanwhile` may start more work on that loop first.
double longestGapMs(double forMs, const std::function<void()> &meanwhile = {})
{
    QElapsedTimer clock;
    double longest = 0;
    qint64 lastTick = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QEventLoop loop;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, (now - lastTick) / 1e6);
        lastTick = now;
        if (now / 1e6 >= forMs)
            loop.quit();
    });
    if (meanwhile)
        meanwhile();
    clock.start();
    ticker.start();
    loop.exec();
    return longest;
}

double idleGapMs(double forMs)
{
    return longestGapMs(forMs);
}

// The picture layout over the shipped services, showing a picture while its window is resized
// every 20 ms for 2 s: the longest the window thread stood still.
double resizeGapMs(const QString &folder, int number)
{
    StationOptions options;
    options.layout = Layout::Picture;
    options.dir = folder;
    Station station({}, options);
    Form1 form(station, {}, options);
    station.debugTools().setSink([](const QString &) {});
    if (!form.Form_Load())
        qFatal("Form_Load failed");
    form.resize(1920, 1080);
    form.show();
    int step = 0;
    QTimer resizer;
    resizer.setInterval(20);
    QObject::connect(&resizer, &QTimer::timeout, [&] {
        const QSize sizes[] = {{1280, 1024}, {1920, 1080}, {1600, 900}, {1024, 768}};
        form.resize(sizes[step++ % 4]);
    });
    return longestGapMs(2000, [&] {
        form.ShowPicture(number);
        resizer.start();
    });
}

void row(const QString &what, double figure, const char *unit, double floor)
{
    bench::printRow(what, figure, QString::fromLatin1(unit), floor);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    PictureService service;
    struct Case {
        QString what;
        QString path;
        QSize box;
        ScaleMode scale;
    };
    std::vector<Case> cases;
    for (const QSize size : {kBox, QSize(960, 620), QSize(4000, 3000), QSize(8000, 6000)}) {
        for (const auto &[progressive, subsampled, kind] :
             {std::tuple{false, true, "baseline 4:2:0"}, std::tuple{false, false, "baseline 4:4:4"},
              std::tuple{true, true, "progressive 4:2:0"},
              std::tuple{true, false, "progressive 4:4:4"}}) {
            const QString what = QStringLiteral("service display %1x%2 %3")
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(QLatin1String(kind));
            cases.push_back({what,
                             writePicture(dir, what.split(u' ').mid(2).join(u'-'), size,
                                          progressive, subsampled),
                             kBox, ScaleMode::Clip});
        }
    }
    // Fitted into a full-screen box, as the picture layout shows them.
    const QSize screen(1920, 1080);
    for (const auto &[size, progressive, kind] :
         {std::tuple{QSize(4000, 3000), true, "4000x3000 progressive 4:2:0"},
          std::tuple{QSize(8000, 6000), false, "8000x6000 baseline 4:2:0"}}) {
        cases.push_back(
            {QStringLiteral("service fit %1 into 1920x1080").arg(QLatin1String(kind)),
             writePicture(dir, QStringLiteral("fit-%1").arg(size.width()), size, progressive, true),
             screen, ScaleMode::Fit});
    }
    // The cache keeps only files whose times are at least 2 s old (a file written within the
    // clock's resolution may still change unseen), so the repeats below can come from it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    double floorMs = 0;
    for (const Case &c : cases) {
        const Shown first = display(service, c.path, c.box, c.scale);
        const Shown cached = display(service, c.path, c.box, c.scale);
        if (!first.shown || !cached.shown)
            qFatal("%s was not shown", qPrintable(c.path));
        if (floorMs == 0)
            floorMs = first.ms;
        row(c.what + QStringLiteral(", not cached"), first.ms, "ms", floorMs);
        row(c.what + QStringLiteral(", from the cache"), cached.ms, "ms", floorMs);
        row(c.what + QStringLiteral(", longest window-thread gap while decoding"),
            first.longestGapMs, "ms", idleGapMs(std::max(50.0, first.ms)));
    }
    // The picture's file is named by its number in the folder.
    const QString resizeDir = dir.filePath(QStringLiteral("resize"));
    QDir().mkpath(resizeDir);
    QFile::copy(dir.filePath(QStringLiteral("fit-8000.jpg")), resizeDir + QStringLiteral("/7.jpg"));
    row(QStringLiteral("picture layout resized every 20 ms for 2 s while a 8000x6000 baseline is "
                       "fitted: longest window-thread gap"),
        resizeGapMs(resizeDir, 7), "ms", idleGapMs(2000));
    return 0;
}
