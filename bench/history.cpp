// What the history costs. The SHA-256 of a shown file beside the decode it rides on: the fit
// decode of an 8000 x 6000 progressive JPEG into a full-screen box (the floor), the digest of the
// same bytes through Nettle (what the worker does), and through Qt's own SHA-256 for comparison;
// median of five of each, the bytes in memory, as the worker holds them after its read. And a
// record written by the history's writer, one write made durable, beside the same write into the
// same folder without the sync (the floor); median of 200, one record at a time.
#include "BenchCommon.h"
#include "FileDigest.h"
#include "HistoryWriter.h"
#include "LoadPicture.h"
#include "PictureFixtures.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <vector>

namespace {

double medianMs(const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return bench::percentile(times, 50);
}

// Smooth areas and edges, as in a photo; with grain, the detail a camera's sensor adds, which is
// most of a real photo's bytes.
int smooth(int x, int y, int c)
{
    return (((x / 37) ^ (y / 23)) * 29 + (x + y) / 5 + c * 60) & 0xFF;
}

int grainy(int x, int y, int c)
{
    const unsigned h =
        (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u) ^ (unsigned(c) * 83492791u);
    return std::clamp(smooth(x, y, c) + int(h % 33) - 16, 0, 255);
}

// A picture_shown record's size.
const QByteArray kRecord = QByteArray(380, 'x') + '\n';

void writeRows()
{
    QTemporaryDir dir(QStringLiteral("history-bench-XXXXXX")); // on the disk, not a tmpfs
    if (!dir.isValid())
        qFatal("no folder for the history");
    std::vector<double> plain;
    {
        const int fd = ::open(QFile::encodeName(dir.filePath(QStringLiteral("plain"))).constData(),
                              O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        for (int i = 0; i < 200; ++i) {
            QElapsedTimer timer;
            timer.start();
            if (::write(fd, kRecord.constData(), size_t(kRecord.size())) != kRecord.size())
                qFatal("cannot write");
            plain.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        ::close(fd);
    }
    HistoryWriter writer({dir.filePath(QStringLiteral("history.jsonl"))});
    QString error;
    if (!writer.open(error))
        qFatal("%s", qPrintable(error));
    std::vector<double> durable;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer timer;
        timer.start();
        writer.append(kRecord);
        if (!writer.drain(std::chrono::seconds(10)))
            qFatal("the record was not written");
        durable.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const double plainMs = bench::percentile(plain, 50);
    const double durableMs = bench::percentile(durable, 50);
    std::printf("history record of %lld bytes: %.3f ms written and made durable, %.4f ms a plain "
                "write (99th percentile %.3f ms durable)\n",
                qlonglong(kRecord.size()), durableMs, plainMs, bench::percentile(durable, 99));
    bench::printRow(QStringLiteral("history record written and made durable (fdatasync), median"),
                    durableMs, QStringLiteral("ms"), plainMs);
    bench::printRow(QStringLiteral("history record written and made durable, 99th percentile"),
                    bench::percentile(durable, 99), QStringLiteral("ms"), plainMs);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QSize big(8000, 6000);
    const JpegEncoding progressive420{JCS_RGB, JCS_YCbCr, {2, 2, 1, 1, 1, 1}, true};
    for (const auto &[kind, sample] :
         {std::pair{"smooth", std::function<int(int, int, int)>(smooth)},
          std::pair{"grainy", std::function<int(int, int, int)>(grainy)}}) {
        const QByteArray bytes = libjpegJpeg(big, progressive420, sample);
        const PictureRequest fit{QString(), QSize(1920, 1080), ScaleMode::Fit};
        bool shown = true;
        const double decodeMs = medianMs([&] {
            PictureLimits limits;
            limits.memoryBudget = qint64(1024) * 1024 * 1024;
            shown = shown && !decodePicture(bytes, fit, limits).image.isNull();
        });
        if (!shown)
            qFatal("the %s picture was not decoded", kind);
        QByteArray digest;
        const double nettleMs = medianMs([&] { digest = sha256(bytes); });
        QByteArray qtDigest;
        const double qtMs = medianMs(
            [&] { qtDigest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); });
        if (digest != qtDigest)
            qFatal("the digests differ");
        const QString what = QStringLiteral("8000x6000 progressive 4:2:0 %1 (%2 MiB)")
                                 .arg(QLatin1String(kind))
                                 .arg(double(bytes.size()) / (1024 * 1024), 0, 'f', 1);
        std::printf("%s: fit decode %.1f ms, SHA-256 %.2f ms (Nettle), %.2f ms (Qt)\n",
                    qPrintable(what), decodeMs, nettleMs, qtMs);
        bench::printRow(QStringLiteral("SHA-256 (Nettle) of %1 beside its fit decode").arg(what),
                        nettleMs, QStringLiteral("ms"), decodeMs);
        bench::printRow(QStringLiteral("SHA-256 (Qt) of %1 beside its fit decode").arg(what), qtMs,
                        QStringLiteral("ms"), decodeMs);
    }
    writeRows();
    return 0;
}
