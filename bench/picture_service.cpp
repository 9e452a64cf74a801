// Shown of a picture through the window's picture service: the time from the request to the
// picture ready on the window thread, not in our cache and from it, and the longest the window
// thread stands still while the picture decodes (the gap between two ticks of a 1 ms timer),
// beside the same timer's longest gap with nothing decoding (the floor).
#include "BenchCommon.h"
#include "PictureService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

constexpr QSize kBox(641, 617);

QImage makeContent(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int n = int(random.bounded(24u));
            line[x] = qRgb((x / 7 + n) & 0xff, (y / 5 + n) & 0xff, ((x + y) / 11 + n) & 0xff);
        }
    }
    return image;
}

QString writePicture(const QTemporaryDir &dir, const char *name, QSize size, bool progressive)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QImageWriter writer(path, "jpeg");
    writer.setQuality(85);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(makeContent(size)))
        qFatal("cannot write %s", name);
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
        &service, &PictureService::ready, [&](const QString &, const PictureLoad &l) {
            result.ms = clock.nsecsElapsed() / 1e6;
            result.shown = !l.image.isNull();
            loop.quit();
        });
    ticker.start();
    clock.start();
    service.request(path, kBox);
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
    struct Case {
        const char *name;
        QSize size;
        bool progressive;
    };
    const Case cases[] = {
        {"box.jpg", kBox, false},
        {"large.jpg", QSize(8000, 6000), false},
        {"large-progressive.jpg", QSize(8000, 6000), true},
    };
    PictureService service;
    double floorMs = 0;
    for (const Case &c : cases) {
        const QString path = writePicture(dir, c.name, c.size, c.progressive);
        const Shown first = display(service, path);
        const Shown cached = display(service, path);
        if (!first.shown || !cached.shown)
            qFatal("%s was not shown", c.name);
        if (floorMs == 0)
            floorMs = first.ms;
        const QString what = QStringLiteral("service display %1 x %2 %3")
                                 .arg(c.size.width())
                                 .arg(c.size.height())
                                 .arg(c.progressive ? "progressive" : "baseline");
        row(what + QStringLiteral(", not cached"), first.ms, "ms", floorMs);
        row(what + QStringLiteral(", from the cache"), cached.ms, "ms", floorMs);
        row(what + QStringLiteral(", longest window-thread gap while decoding"), first.longestGapMs,
            "ms", idleGapMs(std::max(50.0, first.ms)));
    }
    return 0;
}
