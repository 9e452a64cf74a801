// Cost of decoding the visible part of a picture a little larger than the box and of a very large
// one, beside decoding the whole picture without a clip, to show what decoding only the visible
// part saves. Then each kind of picture clipped into the box beside djpeg -crop on the same file
// (the floor) and Qt's setClipRect (a peer), with the loader's estimate of decoding memory beside
// the peak it measures; then pictures fitted into a 1920 x 1080 box beside djpeg -scale M/8. The
// high-water mark is for the whole process, so each figure comes from its own child process (this
// program run again with --case or --load), which resets it before its runs. The pictures are
// made by another child (--make).
#include "BenchCommon.h"
#include "Form1.h"
#include "JpegStructure.h"
#include "LoadPicture.h"
#include "PictureBox.h"
#include "PictureFixtures.h"
#include "Station.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

namespace {

constexpr QSize kBox(641, 617);
constexpr QSize kFitBox(1920, 1080);

// A field of /proc/self/status in KiB: VmRSS (resident now) or VmHWM (the high-water mark).
long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The resident memory now, with the high-water mark reset to it: what start-up took and freed
// again (plugin loading) no longer hides what the runs add, the file buffer among it.
long resetPeakKiB()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return statusKiB("VmRSS:");
}

long peakKiB()
{
    return statusKiB("VmHWM:");
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Gradients, overlapping shapes and per-pixel noise, so the JPEG is about as large as a photo's.
QImage makeContent(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    QPainter p(&image);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(30, 60, 140));
    sky.setColorAt(0.5, QColor(200, 170, 90));
    sky.setColorAt(1, QColor(40, 110, 50));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    const int unit = std::max(8, size.width() / 40);
    for (int i = 0; i < 400; ++i) {
        const QPointF c(random.bounded(size.width()), random.bounded(size.height()));
        const qreal r = unit * (0.5 + random.bounded(3.0));
        QRadialGradient blob(c, r);
        blob.setColorAt(0, QColor::fromRgb(random.generate() | 0xff000000u));
        blob.setColorAt(1, QColor::fromRgba(random.generate() & 0x80ffffffu));
        p.setPen(Qt::NoPen);
        p.setBrush(blob);
        if (i % 2)
            p.drawEllipse(c, r, r * 0.7);
        else
            p.drawRect(QRectF(c.x() - r, c.y() - r / 2, 2 * r, r));
    }
    p.end();
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int n = int(random.bounded(13u)) - 6;
            const QRgb v = line[x];
            line[x] = qRgb(std::clamp(qRed(v) + n, 0, 255), std::clamp(qGreen(v) + n, 0, 255),
                           std::clamp(qBlue(v) + n, 0, 255));
        }
    }
    return image;
}

bool writeBaselineJpeg(const QImage &image, const QString &path)
{
    return writeFile(path, qtJpeg(image, 85));
}

// Loads the JPEG plugin and libjpeg before the baseline, so their pages are not counted.
void warmUpDecoder()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImage tiny(16, 16, QImage::Format_RGB32);
    tiny.fill(Qt::gray);
    tiny.save(&buffer, "jpeg");
    buffer.close();
    buffer.open(QIODevice::ReadOnly);
    QImageReader(&buffer, "jpeg").read();
}

// Qt's writer always subsamples 4:2:0; 4:4:4 needs libjpeg itself.
bool writeLibjpeg(const QImage &image, const QString &path, bool progressive, bool subsampled)
{
    JpegEncoding encoding;
    encoding.sampling = subsampled ? QList<int>{2, 2, 1, 1, 1, 1} : QList<int>{1, 1, 1, 1, 1, 1};
    encoding.progressive = progressive;
    encoding.quality = 85;
    return writeFile(path, libjpegJpeg(image, encoding));
}

// Child: loads the picture runs times, as mode says: "clip" into the box or "fit" into a
// 1920 x 1080 box through the loader, or "qtclip" through Qt's reader with the box as its clip
// rectangle (the peer); prints as runCase does. The peak counts the loader's file buffer.
int runLoad(const QString &path, int runs, const QString &mode)
{
    warmUpDecoder();
    std::vector<double> ms;
    QElapsedTimer timer;
    const long before = resetPeakKiB();
    for (int i = 0; i < runs; ++i) {
        timer.start();
        QImage image;
        QString error;
        if (mode == u"qtclip") {
            QImageReader reader(path, "jpeg");
            reader.setClipRect(QRect(QPoint(0, 0), reader.size().boundedTo(kBox)));
            image = reader.read();
            error = reader.errorString();
        } else {
            const bool fit = mode == u"fit";
            const PictureResult load =
                loadPicture({path, fit ? kFitBox : kBox, fit ? ScaleMode::Fit : ScaleMode::Clip});
            image = load.image;
            error = load.error;
        }
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (image.isNull()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(error));
            return 4;
        }
    }
    const long after = peakKiB();
    std::printf("ms %.4f\nkib %ld\nbase %ld\n", median(ms), after - before, before);
    return 0;
}

// Child: prints "ms <median>", "kib <peak added>" and "base <resident KiB before>", or returns
// non-zero.
int runCase(const QString &mode, const QString &folder, int number, int runs)
{
    Station station;
    Form1 form(station);
    if (!form.Form_Load())
        return 3;
    form.findChild<QLineEdit *>(QStringLiteral("Txt_Dir"))->setText(folder);
    const auto *box = form.findChild<PictureBox *>(QStringLiteral("Picture1"));
    const QString path = folder + QStringLiteral("/%1.jpg").arg(number);
    const QSize fullSize = QImageReader(path).size();
    warmUpDecoder();

    std::vector<double> ms;
    QElapsedTimer timer;
    const long before = resetPeakKiB();
    for (int i = 0; i < runs; ++i) {
        if (mode == QLatin1String("show")) {
            // What ShowPicture's worker runs for a picture not in the cache.
            timer.start();
            const PictureResult load = loadPicture({path, box->size(), ScaleMode::Clip});
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (load.image.size() != fullSize.boundedTo(kBox)) {
                std::fprintf(stderr, "picture %d gave %dx%d: %s\n", number, load.image.width(),
                             load.image.height(), qPrintable(load.error));
                return 4;
            }
        } else {
            timer.start();
            QImageReader reader(path, "jpeg");
            reader.setAllocationLimit(0); // the default 128 MB refuses 8000 x 6000 whole
            const QImage whole = reader.read();
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (whole.size() != fullSize) {
                std::fprintf(stderr, "whole decode failed: %s\n", qPrintable(reader.errorString()));
                return 4;
            }
        }
    }
    const long after = peakKiB();
    std::printf("ms %.4f\nkib %ld\nbase %ld\n", median(ms), after - before, before);
    return 0;
}

struct Cell {
    double ms = 0;
    double mb = 0;
    double baseMb = 0; // the child's resident memory before its runs
};

// Runs this program again with args; its stdout goes to out, its stderr is shown only on failure.
bool runSelf(const QStringList &args, QByteArray &out)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), args);
    const bool ok = child.waitForFinished(30 * 60 * 1000) &&
                    child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    out = child.readAllStandardOutput();
    if (!ok)
        std::fprintf(stderr, "%s failed (exit %d):\n%s\n", qPrintable(args.join(u' ')),
                     child.exitCode(), child.readAllStandardError().constData());
    return ok;
}

bool parseCell(const QByteArray &out, Cell &cell);

bool runCaseChild(const QString &mode, const QString &folder, int number, int runs, Cell &cell)
{
    QByteArray out;
    if (!runSelf({QStringLiteral("--case"), mode, folder, QString::number(number),
                  QString::number(runs)},
                 out))
        return false;
    if (parseCell(out, cell))
        return true;
    std::fprintf(stderr, "unexpected output from case %s %d:\n%s\n", qPrintable(mode), number,
                 out.constData());
    return false;
}

bool parseCell(const QByteArray &out, Cell &cell)
{
    bool haveMs = false, haveKib = false, haveBase = false;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() != 2)
            continue;
        if (parts[0] == "ms")
            cell.ms = parts[1].toDouble(&haveMs);
        if (parts[0] == "kib")
            cell.mb = parts[1].toDouble(&haveKib) / 1024;
        if (parts[0] == "base")
            cell.baseMb = parts[1].toDouble(&haveBase) / 1024;
    }
    return haveMs && haveKib && haveBase;
}

QString ratio(double a, double b)
{
    return b > 0 ? QString::number(a / b, 'f', 1) + u'x' : QStringLiteral("n/a (divisor 0)");
}

bool loadChild(const QString &path, const QString &mode, Cell &cell)
{
    QByteArray out;
    if (runSelf({QStringLiteral("--load"), path, QStringLiteral("5"), mode}, out) &&
        parseCell(out, cell))
        return true;
    std::fprintf(stderr, "%s load of %s failed:\n%s\n", qPrintable(mode), qPrintable(path),
                 out.constData());
    return false;
}

// libjpeg-turbo's own tool doing the same work with the same library: the floor. Its time is the
// median of several runs less the median for a whole 8 x 8 file, so that what is left is the
// decode, not starting a process.
class Djpeg
{
  public:
    explicit Djpeg(const QTemporaryDir &dir) : m_tiny(dir.filePath(QStringLiteral("tiny.jpg")))
    {
        QImage tiny(8, 8, QImage::Format_RGB32);
        tiny.fill(Qt::gray);
        writeFile(m_tiny, qtJpeg(tiny, 85));
    }

    double ms(const QStringList &options, const QString &path) const
    {
        return std::max(0.001, run(options, path) - run({}, m_tiny));
    }

  private:
    static double run(const QStringList &options, const QString &path)
    {
        std::vector<double> ms;
        QElapsedTimer timer;
        for (int i = 0; i < 7; ++i) {
            QProcess djpeg;
            timer.start();
            djpeg.start(QStringLiteral("djpeg"),
                        options + QStringList{QStringLiteral("-outfile"),
                                              QStringLiteral("/dev/null"), path});
            if (!djpeg.waitForFinished(60000) || djpeg.exitCode() != 0)
                qFatal("djpeg failed on %s (libjpeg-turbo-progs installed?)", qPrintable(path));
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        return median(ms);
    }

    QString m_tiny;
};

// Fit into a 1920 x 1080 box through the loader, beside djpeg decoding the same file at the same
// DCT scale (our resample to the exact size counts in our figure, not in the floor).
int fitTable(const QTemporaryDir &dir, const Djpeg &djpeg)
{
    struct Kind {
        const char *name;
        QSize size;
        bool progressive;
    };
    const Kind kinds[] = {{"1920x1080 baseline", {1920, 1080}, false},
                          {"4000x3000 baseline", {4000, 3000}, false},
                          {"4000x3000 progressive", {4000, 3000}, true},
                          {"8000x6000 baseline", {8000, 6000}, false}};
    std::printf("\nfit into %d x %d: the loader beside djpeg -scale M/8 on the same file\n\n",
                kFitBox.width(), kFitBox.height());
    int number = 200;
    for (const Kind &kind : kinds) {
        const QString path = dir.filePath(QStringLiteral("%1.jpg").arg(++number));
        QByteArray out;
        if (!runSelf({QStringLiteral("--make-kind"), path, QString::number(kind.size.width()),
                      QString::number(kind.size.height()), QString::number(kind.progressive),
                      QStringLiteral("1")},
                     out))
            return 1;
        Cell cell;
        if (!loadChild(path, QStringLiteral("fit"), cell))
            return 1;
        const int m = jpegScaleNumerator(kind.size, scaledSize(kind.size, kFitBox, ScaleMode::Fit));
        const double floor =
            djpeg.ms({QStringLiteral("-scale"), QStringLiteral("%1/8").arg(m)}, path);
        const QString what =
            QStringLiteral("fit %1 4:2:0 into 1920x1080, not cached").arg(QLatin1String(kind.name));
        bench::printRow(what + QStringLiteral(": time beside djpeg -scale %1/8").arg(m), cell.ms,
                        QStringLiteral("ms"), floor);
        bench::printRow(what + QStringLiteral(": peak memory with the file buffer"), cell.mb,
                        QStringLiteral("MiB"));
    }
    return 0;
}

// The loader's estimate (the walk of the file, then estimateDecodeBytes) beside the peak memory
// the loader adds when it decodes the picture into the box; the file itself is read whole too.
int estimateTable(const QTemporaryDir &dir)
{
    struct Kind {
        QByteArray name;
        QSize size;
        bool progressive;
        bool subsampled;
    };
    // The first, a picture the size of the box, is the floor of every display figure.
    std::vector<Kind> kinds;
    static const QByteArray names[] = {"641x617", "960x620", "4000x3000", "8000x6000"};
    for (const QByteArray &name : names) {
        const QList<QByteArray> wh = name.split('x');
        const QSize size(wh[0].toInt(), wh[1].toInt());
        for (const auto &[progressive, subsampled, what] :
             {std::tuple{false, true, "baseline 4:2:0"}, std::tuple{false, false, "baseline 4:4:4"},
              std::tuple{true, true, "progressive 4:2:0"},
              std::tuple{true, false, "progressive 4:4:4"}}) {
            kinds.push_back({name + ' ' + what, size, progressive, subsampled});
        }
    }

    std::printf("\nloadPicture into the %d x %d box: the estimate beside the measured peak "
                "(the high-water mark over the resident memory before, reset before the runs; one "
                "child process per row, median of 3 runs)\n\n",
                kBox.width(), kBox.height());
    std::printf("%-28s %8s %12s %11s %9s %14s %10s\n", "picture", "file MiB", "estimate MiB",
                "peak MiB", "load ms", "peak/estimate", "budget");
    int number = 100;
    double floorMb = 0;
    const Djpeg djpeg(dir);
    for (const Kind &kind : kinds) {
        const QString path = dir.filePath(QStringLiteral("%1.jpg").arg(++number));
        QByteArray out;
        if (!runSelf({QStringLiteral("--make-kind"), path, QString::number(kind.size.width()),
                      QString::number(kind.size.height()), QString::number(kind.progressive),
                      QString::number(kind.subsampled)},
                     out))
            return 1;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = file.readAll();
        const qint64 estimate = estimateDecodeBytes(walkJpeg(bytes), kBox);
        Cell cell, qt;
        if (!loadChild(path, QStringLiteral("clip"), cell) ||
            !loadChild(path, QStringLiteral("qtclip"), qt))
            return 1;
        const double djpegMs =
            djpeg.ms({QStringLiteral("-crop"),
                      QStringLiteral("%1x%2+0+0").arg(kBox.width()).arg(kBox.height())},
                     path);
        const double estimateMiB = double(estimate) / (1024 * 1024);
        std::printf("%-28s %8.1f %12.1f %11.1f %9.1f %14s %10s\n", kind.name.constData(),
                    double(bytes.size()) / (1024 * 1024), estimateMiB, cell.mb, cell.ms,
                    qPrintable(QString::number(cell.mb / estimateMiB, 'f', 2)),
                    estimate <= PictureLimits().memoryBudget ? "within" : "over");
        if (floorMb == 0)
            floorMb = cell.mb;
        const QString what = QStringLiteral("display %1, not cached").arg(QLatin1String(kind.name));
        bench::printRow(what + QStringLiteral(": time beside djpeg -crop"), cell.ms,
                        QStringLiteral("ms"), djpegMs);
        bench::printRow(what + QStringLiteral(": Qt's setClipRect (peer) beside djpeg -crop"),
                        qt.ms, QStringLiteral("ms"), djpegMs);
        bench::printRow(what + QStringLiteral(": peak memory with the file buffer"), cell.mb,
                        QStringLiteral("MiB"), floorMb);
        if (estimateMiB > 20)
            bench::printRow(QStringLiteral("estimate check %1: peak beside the estimate")
                                .arg(QLatin1String(kind.name)),
                            cell.mb, QStringLiteral("MiB"), estimateMiB);
    }
    return fitTable(dir, djpeg);
}

int runParent()
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    struct Row {
        const char *name;
        QSize size;
        int number;
        int runs;
        double fileMb;
        Cell show, whole;
    };
    Row rows[] = {{"960x620", {960, 620}, 1, 15, 0, {}, {}},
                  {"8000x6000", {8000, 6000}, 2, 7, 0, {}, {}}};
    for (Row &row : rows) {
        const QString path = dir.filePath(QStringLiteral("%1.jpg").arg(row.number));
        QByteArray out;
        if (!runSelf({QStringLiteral("--make"), path, QString::number(row.size.width()),
                      QString::number(row.size.height()), QString::number(1234 + row.number)},
                     out))
            return 1;
        row.fileMb = double(QFileInfo(path).size()) / (1024 * 1024);
    }
    for (Row &row : rows) {
        if (!runCaseChild(QStringLiteral("show"), dir.path(), row.number, row.runs, row.show) ||
            !runCaseChild(QStringLiteral("whole"), dir.path(), row.number, row.runs, row.whole))
            return 1;
    }

    std::printf("the visible part in the %d x %d box vs decoding the whole picture (baseline JPEG, "
                "quality 85)\n",
                kBox.width(), kBox.height());
    std::printf("time: median of the runs; peak MB: the high-water mark over the resident memory "
                "before, one child "
                "process per cell\n\n");
    std::printf("%-10s %8s %5s %15s %20s %16s %21s\n", "picture", "file MB", "runs", "visible ms",
                "visible peak MB", "whole-decode ms", "whole-decode peak MB");
    for (const Row &row : rows)
        std::printf("%-10s %8.2f %5d %15.3f %20.1f %16.3f %21.1f\n", row.name, row.fileMb, row.runs,
                    row.show.ms, row.show.mb, row.whole.ms, row.whole.mb);
    const Row &small = rows[0];
    const Row &big = rows[1];
    std::printf("\nvisible part 8000x6000 / 960x620: time %s, peak memory %s\n",
                qPrintable(ratio(big.show.ms, small.show.ms)),
                qPrintable(ratio(big.show.mb, small.show.mb)));
    std::printf("8000x6000 whole decode / visible part: time %s, peak memory %s\n",
                qPrintable(ratio(big.whole.ms, big.show.ms)),
                qPrintable(ratio(big.whole.mb, big.show.mb)));
    double lowBase = 1e9, highBase = 0;
    for (const Row &row : rows)
        for (const Cell *cell : {&row.show, &row.whole}) {
            lowBase = std::min(lowBase, cell->baseMb);
            highBase = std::max(highBase, cell->baseMb);
        }
    std::printf("children's resident memory before their runs: %.1f to %.1f MB\n", lowBase,
                highBase);
    std::printf("\n");
    for (const Row &row : rows) {
        const QString what =
            QStringLiteral("visible part of %1 baseline, not cached").arg(QLatin1String(row.name));
        bench::printRow(what + QStringLiteral(", time"), row.show.ms, QStringLiteral("ms"),
                        small.show.ms);
        bench::printRow(what + QStringLiteral(", peak memory"), row.show.mb, QStringLiteral("MiB"),
                        small.show.mb);
    }
    return estimateTable(dir);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QStringList args = [&] {
        QStringList list;
        for (int i = 0; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    if (args.size() == 6 && args[1] == QLatin1String("--case")) {
        QApplication app(argc, argv);
        return runCase(args[2], args[3], args[4].toInt(), args[5].toInt());
    }
    if (args.size() == 6 && args[1] == QLatin1String("--make")) {
        QGuiApplication app(argc, argv);
        const QSize size(args[3].toInt(), args[4].toInt());
        return writeBaselineJpeg(makeContent(size, args[5].toUInt()), args[2]) ? 0 : 1;
    }
    if (args.size() == 7 && args[1] == QLatin1String("--make-kind")) {
        QGuiApplication app(argc, argv);
        const QSize size(args[3].toInt(), args[4].toInt());
        return writeLibjpeg(makeContent(size, 99), args[2], args[5] == u'1', args[6] == u'1') ? 0
                                                                                              : 1;
    }
    if (args.size() == 5 && args[1] == QLatin1String("--load")) {
        QGuiApplication app(argc, argv);
        return runLoad(args[2], args[3].toInt(), args[4]);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_show_picture\n");
        return 2;
    }
    // Small on purpose: every child starts from this process's RSS.
    QCoreApplication app(argc, argv);
    return runParent();
}
