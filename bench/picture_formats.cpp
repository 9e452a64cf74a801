// Cost of showing a 1920 x 1080 PNG and BMP (a work-instruction sheet: flat panels, text, a
// photo-like band) through the loader, beside Qt's own reader doing the same job on the same
// file in the same run: its clip rectangle for clip, a plain read for a box of the picture's
// size, its scaled read for a smaller box. Our figure includes reading the file, the checks of
// the header and the chunks, and the placement. Then a 4000 x 3000 PNG clipped to the form's box,
// which inflates only the box's rows, beside decoding it whole, ours and Qt's.
#include "BenchCommon.h"
#include "LoadPicture.h"
#include "PictureFixtures.h"
#include "QtImageReaders.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <functional>
#include <vector>

namespace {

constexpr int kRuns = 15;

QImage workSheet(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(245, 245, 240));
    QPainter p(&image);
    QRandomGenerator random(7);
    for (int i = 0; i < 12; ++i) {
        const QRect panel(40 + (i % 4) * 460, 60 + (i / 4) * 330, 420, 290);
        p.fillRect(panel, QColor::fromHsv((i * 37) % 360, 60, 230));
        p.setPen(Qt::black);
        p.drawRect(panel);
        QFont font = p.font();
        font.setPixelSize(22);
        p.setFont(font);
        for (int line = 0; line < 8; ++line)
            p.drawText(panel.adjusted(12, 12 + line * 32, -12, 0), Qt::AlignLeft | Qt::AlignTop,
                       QStringLiteral("Step %1.%2: torque 12 Nm, check the seal").arg(i).arg(line));
    }
    // A photo of the part: a gradient with noise, the part a PNG compresses worst.
    const QRect photo(1400, 700, 480, 340);
    QLinearGradient gradient(photo.topLeft(), photo.bottomRight());
    gradient.setColorAt(0, QColor(90, 110, 140));
    gradient.setColorAt(1, QColor(200, 180, 150));
    p.fillRect(photo, gradient);
    p.end();
    for (int y = photo.top(); y <= photo.bottom(); ++y)
        for (int x = photo.left(); x <= photo.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            const int n = int(random.bounded(24)) - 12;
            image.setPixel(x, y,
                           qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                                std::clamp(qBlue(c) + n, 0, 255)));
        }
    return image;
}

double medianMs(const std::function<bool()> &run)
{
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (!run())
            qFatal("a run failed");
        ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    return bench::percentile(ms, 50);
}

QImage qtRead(const QString &path, const char *format, QSize clip, QSize scaled)
{
    QImageReader reader(path, format);
    if (clip.isValid())
        reader.setClipRect(QRect(QPoint(0, 0), clip));
    if (scaled.isValid())
        reader.setScaledSize(scaled);
    return reader.read();
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    setImageReaderLimit(PictureLimits().memoryBudget);
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("no temporary folder");
    const QSize size(1920, 1080);
    const QImage sheet = workSheet(size);
    struct Case {
        const char *name;
        const char *format;
        QString path;
    };
    const Case cases[] = {{"PNG", "png", dir.filePath(QStringLiteral("sheet.png"))},
                          {"BMP", "bmp", dir.filePath(QStringLiteral("sheet.bmp"))}};
    for (const Case &c : cases)
        if (!writeFile(c.path, qtEncoded(sheet, c.format)))
            qFatal("cannot write %s", qPrintable(c.path));

    struct Job {
        const char *what;
        QSize box;
        ScaleMode mode;
        QSize qtClip;
        QSize qtScaled;
    };
    const Job jobs[] = {
        {"clip into 641 x 617", {641, 617}, ScaleMode::Clip, {641, 617}, {}},
        {"fit into 1920 x 1080 (its own size)", size, ScaleMode::Fit, {}, {}},
        {"fit into 1280 x 720", {1280, 720}, ScaleMode::Fit, {}, {1280, 720}},
    };
    for (const Case &c : cases) {
        const qint64 kib = QFileInfo(c.path).size() / 1024;
        for (const Job &job : jobs) {
            if (c.format == QByteArrayView("bmp") && job.mode != ScaleMode::Clip)
                continue; // the same reader and placement as the PNG's
            const PictureRequest request{c.path, job.box, job.mode};
            const double ours = medianMs([&] { return !loadPicture(request).image.isNull(); });
            const double qt = medianMs(
                [&] { return !qtRead(c.path, c.format, job.qtClip, job.qtScaled).isNull(); });
            const QString what = QStringLiteral("%1 1920 x 1080 (%2 KiB), %3, beside Qt's reader")
                                     .arg(QLatin1String(c.name))
                                     .arg(kib)
                                     .arg(QLatin1String(job.what));
            std::printf("%s: ours %.2f ms, Qt's reader %.2f ms\n", qPrintable(what), ours, qt);
            bench::printRow(what, ours, QStringLiteral("ms"), qt);
        }
    }

    // The sheet enlarged to 4000 x 3000, clipped: the rows the box shows, beside the whole file.
    const QString large = dir.filePath(QStringLiteral("large.png"));
    const QSize largeSize(4000, 3000);
    if (!writeFile(large, qtEncoded(sheet.scaled(largeSize, Qt::IgnoreAspectRatio,
                                                 Qt::SmoothTransformation),
                                    "png")))
        qFatal("cannot write %s", qPrintable(large));
    const QString name = QStringLiteral("PNG 4000 x 3000 (%1 MiB)")
                             .arg(double(QFileInfo(large).size()) / (1024 * 1024), 0, 'f', 1);
    double clip = 0, whole = 0, qtWhole = 0;
    // Interleaved, so a change in the machine's load reaches all three alike.
    for (int round = 0; round < 3; ++round) {
        clip += medianMs([&] {
            return !loadPicture({large, QSize(641, 617), ScaleMode::Clip}).image.isNull();
        });
        whole += medianMs([&] {
            return !loadPicture({large, largeSize, ScaleMode::Fit}).image.isNull();
        });
        qtWhole += medianMs([&] { return !QImageReader(large, "png").read().isNull(); });
    }
    clip /= 3, whole /= 3, qtWhole /= 3;
    std::printf("%s: clip %.2f ms, whole %.2f ms, Qt's reader whole %.2f ms\n", qPrintable(name),
                clip, whole, qtWhole);
    bench::printRow(name + QStringLiteral(", clip into 641 x 617, beside decoding it whole"), clip,
                    QStringLiteral("ms"), whole);
    bench::printRow(
        name + QStringLiteral(", clip into 641 x 617, beside Qt's reader of the whole file"), clip,
        QStringLiteral("ms"), qtWhole);
    bench::printRow(name + QStringLiteral(", decoded whole, beside Qt's reader of the whole file"),
                    whole, QStringLiteral("ms"), qtWhole);
    return 0;
}
