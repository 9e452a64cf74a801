// The JPEG decode beside its floors, all on one core: the loader (file read, marker walk, checks,
// decode) beside libjpeg-turbo called in this process for the same work (the file read and the
// decode into one buffer, nothing else) and beside djpeg doing it, started pinned to the same
// core, its start-up (an 8 x 8 file) taken off. Then what the EXIF orientation and the
// corrupt-data rules cost a picture that needs no turn: the same file with an orientation-1 EXIF
// segment shown with --orientation exif beside ignore, and beside the same picture without the
// segment. Every figure is the median of rounds in which all of them run one after the other,
// every other round in the opposite order.
#include "BenchCommon.h"
#include "JpegStructure.h"
#include "LoadPicture.h"
#include "PictureFixtures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <csetjmp>
#include <sched.h>
#include <vector>

namespace {

constexpr int kRounds = 41;

// Smooth areas, edges and a little noise, as a photo's blocks have.
QImage photoLike(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QRadialGradient gradient(size.width() * 0.3, size.height() * 0.4, size.width() * 0.8);
    gradient.setColorAt(0, QColor(240, 200, 120));
    gradient.setColorAt(0.5, QColor(60, 120, 200));
    gradient.setColorAt(1, QColor(20, 40, 30));
    painter.fillRect(image.rect(), gradient);
    QRandomGenerator random(3);
    for (int i = 0; i < 400; ++i) {
        painter.setPen(QColor::fromHsv(int(random.bounded(360)), 160, 200));
        painter.drawEllipse(QPointF(random.bounded(size.width()), random.bounded(size.height())),
                            random.bounded(size.width() / 20 + 1),
                            random.bounded(size.height() / 20 + 1));
    }
    painter.end();
    for (int y = 0; y < size.height(); y += 2) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); x += 3)
            row[x] ^= QRgb(random.bounded(16)) * 0x010101;
    }
    return image;
}

QByteArray withOrientation(const QByteArray &jpeg, int orientation)
{
    QByteArray tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18);
    tiff += char(orientation) + QByteArray(7, '\0');
    return withExifSegment(jpeg, tiff);
}

struct Floor {
    jmp_buf jump;
};

extern "C" void floorError(j_common_ptr cinfo)
{
    std::longjmp(static_cast<Floor *>(cinfo->client_data)->jump, 1);
}

// libjpeg-turbo alone: the file read, the decode at M/8 into one BGRA buffer (rows one by one), or
// the box's columns and rows of it; no walk, no checks, no image. No C++ objects with destructors
// between setjmp and the libjpeg calls.
bool libjpegDecode(const QByteArray &file, int scaleNum, QSize box, std::vector<uchar> &buffer)
{
    Floor floor;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = floorError;
    cinfo.client_data = &floor;
    jpeg_create_decompress(&cinfo);
    if (setjmp(floor.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_mem_src(&cinfo, reinterpret_cast<const uchar *>(file.constData()),
                 static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRA;
    cinfo.scale_num = unsigned(scaleNum);
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    JDIMENSION rows = cinfo.output_height;
    if (box.isValid()) {
        JDIMENSION start = 0, width = JDIMENSION(box.width());
        jpeg_crop_scanline(&cinfo, &start, &width);
        rows = std::min(rows, JDIMENSION(box.height()));
    }
    const size_t line = size_t(cinfo.output_width) * 4;
    buffer.resize(line * rows);
    while (cinfo.output_scanline < rows) {
        JSAMPROW row = buffer.data() + line * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

double msOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// djpeg pinned to this process's core, its output thrown away.
double djpegMs(int cpu, const QStringList &arguments, const QString &path)
{
    QProcess djpeg;
    djpeg.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    djpeg.start(QStringLiteral("taskset"),
                QStringList{QStringLiteral("-c"), QString::number(cpu), QStringLiteral("djpeg")} +
                    arguments + QStringList{path});
    if (!djpeg.waitForFinished(60000) || djpeg.exitCode() != 0)
        qFatal("djpeg failed on %s (taskset and libjpeg-turbo-progs installed?)", qPrintable(path));
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Case {
    QString what;
    QString path;
    PictureRequest request;
    PictureLimits limits;
    int scaleNum;      // libjpeg's M / 8 for the floors
    QSize floorBox;    // the floors' crop, invalid for the whole picture
    QStringList djpeg; // djpeg's arguments for the same work
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // One core for this process and every djpeg it starts.
    const int cpu = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        qFatal("cannot pin to CPU %d", cpu);

    QTemporaryDir dir;
    const auto file = [&dir](const char *name, const QByteArray &bytes) {
        const QString path = dir.filePath(QLatin1String(name));
        if (!writeFile(path, bytes))
            qFatal("cannot write %s", name);
        return path;
    };
    const QByteArray hd = qtJpeg(photoLike({1920, 1080}), 90);
    const QByteArray large = qtJpeg(photoLike({4000, 3000}), 90);
    const QString tiny = file("tiny.jpg", qtJpeg(photoLike({8, 8}), 90));
    const QString hdPath = file("hd.jpg", hd);
    const QString hdExif = file("hd-exif1.jpg", withOrientation(hd, 1));
    const QString largePath = file("large.jpg", large);
    const QString largeExif = file("large-exif1.jpg", withOrientation(large, 1));
    const QSize screen(1920, 1080), box(641, 617);
    PictureLimits ignore;
    ignore.orientation = PictureOrientation::Ignore;
    const QStringList crop{QStringLiteral("-crop"), QStringLiteral("641x617+0+0")};
    const QStringList scale3{QStringLiteral("-scale"), QStringLiteral("3/8")};
    const std::vector<Case> cases = {
        {QStringLiteral("fit 1920x1080 baseline 4:2:0 into 1920x1080"),
         hdPath,
         {hdPath, screen, ScaleMode::Fit},
         {},
         8,
         {},
         {}},
        {QStringLiteral("fit 4000x3000 baseline 4:2:0 into 1920x1080"),
         largePath,
         {largePath, screen, ScaleMode::Fit},
         {},
         3,
         {},
         scale3},
        {QStringLiteral("clip 4000x3000 baseline 4:2:0 into 641x617"),
         largePath,
         {largePath, box, ScaleMode::Clip},
         {},
         8,
         box,
         crop},
        {QStringLiteral("fit 1920x1080 with EXIF orientation 1, exif"),
         hdExif,
         {hdExif, screen, ScaleMode::Fit},
         {},
         8,
         {},
         {}},
        {QStringLiteral("fit 1920x1080 with EXIF orientation 1, ignore"),
         hdExif,
         {hdExif, screen, ScaleMode::Fit},
         ignore,
         8,
         {},
         {}},
        {QStringLiteral("clip 4000x3000 with EXIF orientation 1, exif"),
         largeExif,
         {largeExif, box, ScaleMode::Clip},
         {},
         8,
         box,
         crop},
        {QStringLiteral("clip 4000x3000 with EXIF orientation 1, ignore"),
         largeExif,
         {largeExif, box, ScaleMode::Clip},
         ignore,
         8,
         box,
         crop},
    };

    std::vector<std::vector<double>> ours(cases.size()), inProcess(cases.size()),
        djpeg(cases.size());
    std::vector<double> startUp;
    std::vector<uchar> buffer;
    for (int round = 0; round <= kRounds; ++round) {
        const bool warmUp = round == 0;
        // Every other round in the opposite order, so no row always follows the same one.
        for (size_t k = 0; k < cases.size(); ++k) {
            const size_t i = round % 2 ? cases.size() - 1 - k : k;
            const Case &c = cases[i];
            bool shown = false;
            const double load =
                msOf([&] { shown = !loadPicture(c.request, c.limits).image.isNull(); });
            if (!shown)
                qFatal("%s: not shown", qPrintable(c.what));
            const double floor = msOf([&] {
                if (!libjpegDecode(readWhole(c.path), c.scaleNum, c.floorBox, buffer))
                    qFatal("%s: libjpeg failed", qPrintable(c.what));
            });
            const double tool = djpegMs(cpu, c.djpeg, c.path);
            if (warmUp)
                continue;
            ours[i].push_back(load);
            inProcess[i].push_back(floor);
            djpeg[i].push_back(tool);
        }
        const double start = djpegMs(cpu, {}, tiny);
        if (!warmUp)
            startUp.push_back(start);
    }
    const double startMs = bench::percentile(startUp, 50);
    std::printf("pinned to CPU %d; %d rounds; djpeg start-up (8 x 8 file) %.2f ms, taken off\n\n",
                cpu, kRounds, startMs);
    std::vector<double> median(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        median[i] = bench::percentile(ours[i], 50);
        const double tool = bench::percentile(djpeg[i], 50) - startMs;
        const QString djpegWork = c.djpeg.isEmpty() ? QStringLiteral("djpeg")
                                                    : QStringLiteral("djpeg ") + c.djpeg.join(u' ');
        bench::printRow(c.what + QStringLiteral(": loader beside pinned ") + djpegWork, median[i],
                        QStringLiteral("ms"), tool);
        bench::printRow(c.what + QStringLiteral(": loader beside libjpeg in this process"),
                        median[i], QStringLiteral("ms"), bench::percentile(inProcess[i], 50));
    }
    // The same rounds' pairs: exif beside ignore, and the file with the segment beside without.
    bench::printRow(
        QStringLiteral("no-turn cost, fit 1920x1080: orientation 1 with exif beside ignore"),
        median[3], QStringLiteral("ms"), median[4]);
    bench::printRow(
        QStringLiteral(
            "no-turn cost, fit 1920x1080: orientation 1 with exif beside no EXIF segment"),
        median[3], QStringLiteral("ms"), median[0]);
    bench::printRow(
        QStringLiteral("no-turn cost, clip 641x617: orientation 1 with exif beside ignore"),
        median[5], QStringLiteral("ms"), median[6]);
    bench::printRow(
        QStringLiteral(
            "no-turn cost, clip 641x617: orientation 1 with exif beside no EXIF segment"),
        median[5], QStringLiteral("ms"), median[2]);
    return 0;
}
