// Shown of a picture through the window's picture service: the time from the request to the
// picture ready on the window thread, not in our cache and from it, and the longest the window
// thread stands still while the picture decodes (the gap between two ticks of a 1 ms timer),
// beside the same timer's longest gap with nothing decoding (the floor).
#include "BenchCommon.h"
#include "PictureService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <tuple>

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
Shown display(PictureService &service, const QString &path)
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
        &service, &PictureService::ready, [&](const PictureRequest &, const PictureLoad &l) {
            result.ms = clock.nsecsElapsed() / 1e6;
            result.shown = !l.image.isNull();
            loop.quit();
        });
    ticker.start();
    clock.start();
    service.request({path, kBox, ScaleMode::Clip});
    loop.exec();
    QObject::disconnect(done);
    return result;
}

double idleGapMs(double forMs)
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
    clock.start();
    ticker.start();
    loop.exec();
    return longest;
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
    double floorMs = 0;
    for (const QSize size : {kBox, QSize(960, 620), QSize(4000, 3000), QSize(8000, 6000)}) {
        for (const auto &[progressive, subsampled, kind] :
             {std::tuple{false, true, "baseline 4:2:0"}, std::tuple{false, false, "baseline 4:4:4"},
              std::tuple{true, true, "progressive 4:2:0"},
              std::tuple{true, false, "progressive 4:4:4"}}) {
            const QString what = QStringLiteral("service display %1x%2 %3")
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(QLatin1String(kind));
            const QString path = writePicture(dir, what.split(u' ').mid(2).join(u'-'), size,
                                              progressive, subsampled);
            const Shown first = display(service, path);
            const Shown cached = display(service, path);
            if (!first.shown || !cached.shown)
                qFatal("%s was not shown", qPrintable(path));
            if (floorMs == 0)
                floorMs = first.ms;
            row(what + QStringLiteral(", not cached"), first.ms, "ms", floorMs);
            row(what + QStringLiteral(", from the cache"), cached.ms, "ms", floorMs);
            row(what + QStringLiteral(", longest window-thread gap while decoding"),
                first.longestGapMs, "ms", idleGapMs(std::max(50.0, first.ms)));
        }
    }
    return 0;
}
