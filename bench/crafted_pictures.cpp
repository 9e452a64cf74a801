// Crafted pictures that the scan and memory limits admit but that cost seconds of a worker:
// scans repeated over every block, arithmetic coding; and the same kinds just within the bound on
// the scans' work. Each is decoded with the program's limits
// and, beside it, with the bound on the scans' work lifted (as before that bound existed), so the
// saving shows in one run. An ordinary progressive photo of the same size shows what the bound
// leaves alone. Median of three decodes of the box a window shows.
#include "BenchCommon.h"
#include "JpegStructure.h"
#include "LoadPicture.h"
#include "PictureFixtures.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <climits>
#include <cstdio>
#include <vector>

namespace {

constexpr QSize kBox(641, 617);

double decodeMs(const QByteArray &bytes, const PictureLimits &limits, PictureResult &load)
{
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        load = decodePicture(bytes, {QString(), kBox, ScaleMode::Clip}, limits);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return bench::percentile(times, 50);
}

int photoSample(int x, int y, int c)
{
    // Smooth areas and edges, as in a photo: a few AC coefficients per block.
    return (((x / 37) ^ (y / 23)) * 29 + (x + y) / 5 + c * 60) & 0xFF;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QSize big(8000, 6000);
    const auto white = [](int, int, int) { return 255; };
    const JpegEncoding progressive444{JCS_RGB, JCS_YCbCr, {1, 1, 1, 1, 1, 1}, true};
    const JpegEncoding greyProgressive{JCS_GRAYSCALE, JCS_GRAYSCALE, {}, true};
    JpegEncoding arithmeticGrey = greyProgressive;
    arithmeticGrey.arithmetic = true;

    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const QByteArray white444 = libjpegJpeg(big, progressive444, white);
    const QByteArray greyWhite = libjpegJpeg(big, greyProgressive, white);
    const QByteArray photo444 = libjpegJpeg(big, progressive444, photoSample);
    // Each crafted file beside the same kind just within the bound (24 passes): the most work
    // a file of that kind may still cost.
    const std::vector<Case> cases = {
        {"white 8000x6000 4:4:4, 99 scans", withFirstScanRepeated(white444, 89)},
        {"white 8000x6000 4:4:4, DC scan 10 times more", withFirstScanRepeated(white444, 10)},
        {"white 8000x6000 grey, 99 scans", withFirstScanRepeated(greyWhite, 93)},
        {"white 8000x6000 grey, DC scan 6 times more", withFirstScanRepeated(greyWhite, 6)},
        {"arithmetic 8000x6000 grey, 99 scans",
         withFirstScanRepeated(libjpegJpeg(big, arithmeticGrey, white), 93)},
        {"photo-like 8000x6000 4:4:4 progressive, 10 scans", photo444},
        {"photo-like 4:4:4, scan Y 6-63 22 times more", withScanRepeated(photo444, 4, 22)},
        {"photo-like 4:4:4, scan Y 6-63 6 times more", withScanRepeated(photo444, 4, 6)},
        {"photo-like 4:4:4, scan Y 1-63 22 times more", withScanRepeated(photo444, 9, 22)},
        {"photo-like 8000x6000 4:2:0 progressive, 10 scans",
         libjpegJpeg(big, {JCS_RGB, JCS_YCbCr, {2, 2, 1, 1, 1, 1}, true}, photoSample)},
    };

    PictureLimits lifted;
    lifted.maxScanPasses = INT_MAX / 16;
    std::printf("%-52s %9s %8s %10s %-18s %10s %s\n", "picture", "file MB", "passes", "now ms",
                "now", "lifted ms", "lifted");
    for (const Case &c : cases) {
        const JpegStructure s = walkJpeg(c.bytes);
        PictureResult now, before;
        const double nowMs = decodeMs(c.bytes, PictureLimits(), now);
        const double beforeMs = decodeMs(c.bytes, lifted, before);
        std::printf("%-52s %9.1f %8.1f %10.1f %-18s %10.1f %s\n", c.name, c.bytes.size() / 1e6,
                    s.passes(), nowMs, refusalName(now.reason), beforeMs,
                    refusalName(before.reason));
        bench::printRow(QStringLiteral("crafted picture: %1").arg(QLatin1String(c.name)), nowMs,
                        QStringLiteral("ms"), beforeMs);
    }
    return 0;
}
