// Picture loading: the marker walk, the decoding estimate, the loader's refusals, and pixels
// that match Qt's own JPEG reader.
#include "JpegDecoder.h"
#include "JpegStructure.h"
#include "PictureFile.h"
#include "PictureFixtures.h"
#include "PictureLoader.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr QSize kBox(641, 617);
constexpr qint64 kMiB = 1024 * 1024;

// Detail in every channel and at every column, so a wrong upsampling edge or colour step shows.
int pattern(int x, int y, int channel)
{
    switch (channel) {
    case 0:
        return (x * 7 + y * 3) & 0xFF;
    case 1:
        return ((x / 3) * (y / 5) + x) & 0xFF;
    case 2:
        return ((x ^ y) * 5) & 0xFF;
    default:
        return (255 - x / 2 - y / 3) & 0xFF;
    }
}

QImage patternImage(QSize size, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(pattern(x, y, 0), pattern(x, y, 1), pattern(x, y, 2)));
    return image.convertToFormat(format);
}

QByteArray qtJpeg(const QImage &image, bool progressive)
{
    return ::qtJpeg(image, 90, progressive);
}

// libjpeg's encoder over the pattern, in every channel it is given.
QByteArray libjpegJpeg(QSize size, const JpegEncoding &e)
{
    return ::libjpegJpeg(size, e, pattern);
}

QByteArray segment(int marker, const QByteArray &payload)
{
    const int length = int(payload.size()) + 2;
    return QByteArray("\xFF") + char(marker) + char(length >> 8) + char(length & 0xFF) + payload;
}

// A frame header (marker C0, C1, C2...) with one component per h, v pair.
QByteArray frame(int marker, int width, int height, const QList<int> &sampling)
{
    QByteArray payload;
    payload += char(8);
    payload += char(height >> 8);
    payload += char(height & 0xFF);
    payload += char(width >> 8);
    payload += char(width & 0xFF);
    payload += char(sampling.size() / 2);
    for (int c = 0; c < sampling.size() / 2; ++c) {
        payload += char(c + 1);
        payload += char(sampling[2 * c] << 4 | sampling[2 * c + 1]);
        payload += char(0);
    }
    return segment(marker, payload);
}

QByteArray scanHeader(int components)
{
    QByteArray payload(1, char(components));
    for (int c = 0; c < components; ++c)
        payload += QByteArray(1, char(c + 1)) + char(0);
    payload += QByteArray("\x00\x3F\x00", 3);
    return segment(0xDA, payload);
}

const QByteArray kSoi("\xFF\xD8", 2);
const QByteArray kEoi("\xFF\xD9", 2);

// A crafted header: frame, then `scans` scans of a few entropy-coded bytes each, then EOI.
QByteArray crafted(int marker, int width, int height, const QList<int> &sampling, int scans = 1)
{
    QByteArray bytes = kSoi + frame(marker, width, height, sampling);
    for (int s = 0; s < scans; ++s)
        bytes += scanHeader(int(sampling.size() / 2)) + QByteArray("\x12\x34\x56", 3);
    return bytes + kEoi;
}

// The file from the report: a progressive 8192 x 8192 4:4:4 header with real tables, cut right
// after its first scan header.
QByteArray hugeProgressiveHeaderCut()
{
    QByteArray tables = segment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\x01'));
    QByteArray huffman(1, '\0');
    huffman += QByteArray(1, '\x01') + QByteArray(15, '\0') + QByteArray(1, '\0');
    tables += segment(0xC4, huffman);
    QByteArray app = segment(0xE0, QByteArray("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    QByteArray scan = segment(0xDA, QByteArray("\x03\x01\x00\x02\x00\x03\x00\x00\x00\x01", 10));
    QByteArray bytes =
        kSoi + app + tables + tables + frame(0xC2, 8192, 8192, {1, 1, 1, 1, 1, 1}) + scan;
    return bytes + QByteArray(238 - bytes.size(), '\0');
}

// The scan data begins after the first SOS segment; cut there at a fraction and end the file.
QByteArray cutScanData(const QByteArray &jpeg, double fraction)
{
    const qsizetype sos = jpeg.indexOf("\xFF\xDA");
    const qsizetype start = sos + 2 + ((uchar(jpeg[sos + 2]) << 8) | uchar(jpeg[sos + 3]));
    const qsizetype end = jpeg.size() - 2;
    return jpeg.left(start + qsizetype((end - start) * fraction)) + kEoi;
}

// Application segments of about `bytes` in all right after the start-of-image marker, as a
// camera's embedded previews and metadata make a file large.
QByteArray withAppSegments(const QByteArray &jpeg, qsizetype bytes)
{
    QByteArray padding;
    while (padding.size() < bytes)
        padding += segment(0xEF, QByteArray(65533, 'a'));
    return jpeg.left(2) + padding + jpeg.mid(2);
}

QByteArray noise(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char &b : bytes)
        b = char(random.bounded(256));
    // What a naive search for the end would stop at, or start again from.
    bytes.replace(size / 3, 4, "\xFF\xD9\xFF\xD8");
    return bytes;
}

PictureRequest clipped(const QString &path, QSize box = kBox)
{
    return {path, box, ScaleMode::Clip};
}

QImage qtClipped(const QByteArray &jpeg, QSize box)
{
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setClipRect(QRect(QPoint(0, 0), reader.size().boundedTo(box)));
    return reader.read();
}

} // namespace

class TestPictures : public QObject
{
    Q_OBJECT

  private slots:
    void walk_data();
    void walk();
    void walkEveryPrefix();
    void estimate_data();
    void estimate();
    void unshowable_data();
    void unshowable();
    void readerChosenByFirstBytes_data();
    void readerChosenByFirstBytes();
    void fifoIsRefusedWithoutBlocking();
    void hugeHeaderCutAfterFirstScanIsRefusedAtOnce();
    void shownAsQtShowsIt_data();
    void shownAsQtShowsIt();
    void decoderHoldsItsOwnLimits_data();
    void decoderHoldsItsOwnLimits();
    void limitsAtTheirEdges_data();
    void limitsAtTheirEdges();
    void fileChangedWhileRead_data();
    void fileChangedWhileRead();

  private:
    QTemporaryDir m_dir;
    int m_files = 0;
};

void TestPictures::walk_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("scans");
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<bool>("multiScan");
    QTest::addColumn<int>("endOffset"); // -1: the whole data
    QTest::addColumn<QString>("error");

    const QByteArray head = kSoi + frame(0xC0, 16, 8, {1, 1});
    const QByteArray scan = scanHeader(1);
    QTest::newRow("one scan") << head + scan + "\x12\x34" + kEoi << true << 1 << false << false
                              << -1 << "";
    QTest::newRow("stuffed FF 00 in the scan data")
        << head + scan + QByteArray("\x12\xFF\x00\xD9\xFF\x00", 6) + kEoi << true << 1 << false
        << false << -1 << "";
    QTest::newRow("restart markers in the scan data")
        << head + scan + "\x12\xFF\xD0\x34\xFF\xD7\x56" + kEoi << true << 1 << false << false << -1
        << "";
    QTest::newRow("fill bytes before the end marker")
        << head + scan + "\x12\xFF\xFF\xFF" + kEoi << true << 1 << false << false << -1 << "";
    QTest::newRow("FF D9 inside a segment's payload")
        << kSoi + segment(0xE1, "\xFF\xD9\xFF\xD9") + frame(0xC0, 16, 8, {1, 1}) + scan + "\x12" +
               segment(0xFE, "\xFF\xD9") + kEoi
        << true << 1 << false << false << -1 << "";
    const QByteArray whole = head + scan + "\x12" + kEoi;
    QTest::newRow("bytes after the end marker")
        << whole + "\xFF\xD8\xFF\xDA trailer \xFF\xD9 more" << true << 1 << false << false
        << int(whole.size()) << "";
    QTest::newRow("stray bytes before a marker")
        << head + "\x01\x02\x03" + scan + "\x12" + kEoi << true << 1 << false << false << -1 << "";
    QTest::newRow("two sequential scans")
        << head + scan + "\x12" + scan + "\x34" + kEoi << true << 2 << false << true << -1 << "";
    QTest::newRow("progressive") << kSoi + frame(0xC2, 16, 8, {1, 1}) + scan + "\x12" + kEoi << true
                                 << 1 << true << true << -1 << "";
    QTest::newRow("no end marker yet")
        << head + scan + "\x12\x34" << false << 1 << false << false << -1 << "";
    QTest::newRow("cut inside a segment")
        << head.left(head.size() - 3) << false << 0 << false << false << -1 << "";
    QTest::newRow("cut inside a segment length")
        << head + "\xFF\xDA\x00" << false << 0 << false << false << -1 << "";
    QTest::newRow("not a JPEG") << QByteArray("\x89PNG\r\n\x1A\n") + kEoi << false << 0 << false
                                << false << -1 << "no start-of-image marker";
    QTest::newRow("end marker before any scan")
        << head + kEoi << false << 0 << false << false << -1 << "before any scan";
    QTest::newRow("scan before the frame")
        << kSoi + scan + "\x12" + kEoi << false << 0 << false << false << -1 << "before the frame";
    QTest::newRow("segment length below 2") << kSoi + QByteArray("\xFF\xE0\x00\x01", 4) + kEoi
                                            << false << 0 << false << false << -1 << "length 1";
    QTest::newRow("frame of zero rows") << kSoi + frame(0xC0, 16, 0, {1, 1}) + scan + kEoi << false
                                        << 0 << false << false << -1 << "16 x 0";
    QTest::newRow("sampling factor 5") << kSoi + frame(0xC0, 16, 8, {5, 1}) + scan + kEoi << false
                                       << 0 << false << false << -1 << "sampling";
}

void TestPictures::walk()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, complete);
    QFETCH(int, scans);
    QFETCH(bool, progressive);
    QFETCH(bool, multiScan);
    QFETCH(int, endOffset);
    QFETCH(QString, error);
    const JpegStructure s = walkJpeg(bytes);
    QVERIFY2(error.isEmpty() ? s.error.isEmpty() : s.error.contains(error), qPrintable(s.error));
    QCOMPARE(s.complete, complete);
    QCOMPARE(s.scanCount, scans);
    QCOMPARE(s.progressive, progressive);
    QCOMPARE(s.multiScan(), multiScan);
    QCOMPARE(s.hasFrame, !s.components.empty()); // what the estimate relies on
    if (complete)
        QCOMPARE(s.endOffset, endOffset < 0 ? bytes.size() : endOffset);
}

// Each prefix in a buffer of exactly its size, so a read past the end shows under the sanitizer.
void TestPictures::walkEveryPrefix()
{
    const QByteArray jpeg = qtJpeg(patternImage({40, 24}), true);
    const QByteArray bytes = jpeg + noise(300, 7);
    for (qsizetype n = 0; n <= bytes.size(); ++n) {
        const std::vector<char> prefix(bytes.begin(), bytes.begin() + n);
        const JpegStructure s = walkJpeg(QByteArrayView(prefix.data(), n));
        QCOMPARE(s.complete, n >= jpeg.size());
        if (s.complete) {
            QCOMPARE(s.endOffset, jpeg.size());
            QCOMPARE(s.width, 40);
            QCOMPARE(s.height, 24);
            QVERIFY(s.scanCount > 1);
        }
    }
}

void TestPictures::estimate_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<bool>("fitsDefaultBudget");

    // Figures by hand: blocks across x blocks down (each rounded up to the component's sampling
    // factor) x 128 bytes for a multi-scan picture, blocks across x v x 2 MCU rows x 128 for a
    // single-scan one; then the clipped image at 4 bytes a pixel (1 for grey).
    const qint64 boxImage = 641 * 617 * 4;
    const QList<int> s420{2, 2, 1, 1, 1, 1}, s422{2, 1, 1, 1, 1, 1}, s444{1, 1, 1, 1, 1, 1};
    QTest::newRow("baseline 4:2:0 8000x6000")
        << crafted(0xC0, 8000, 6000, s420) << kBox << (1000 * 2 + 500 + 500) * 2 * 128 + boxImage
        << true;
    QTest::newRow("progressive 4:2:0 8000x6000")
        << crafted(0xC2, 8000, 6000, s420) << kBox << (1000 * 750 + 2 * 500 * 375) * 128 + boxImage
        << true;
    QTest::newRow("progressive 4:4:4 8000x6000") << crafted(0xC2, 8000, 6000, s444) << kBox
                                                 << qint64(3) * 1000 * 750 * 128 + boxImage << true;
    QTest::newRow("progressive 4:4:4 8192x8192")
        << crafted(0xC2, 8192, 8192, s444) << kBox << qint64(3) * 1024 * 1024 * 128 + boxImage
        << false;
    QTest::newRow("progressive 4:2:2 1000x700: 125 blocks padded to 126")
        << crafted(0xC2, 1000, 700, s422) << kBox << (126 * 88 + 2 * 63 * 88) * 128 + boxImage
        << true;
    QTest::newRow("baseline 4:2:2 1000x700")
        << crafted(0xC0, 1000, 700, s422) << kBox << (126 + 63 + 63) * 2 * 128 + boxImage << true;
    QTest::newRow("sequential 4:4:4 in three scans")
        << crafted(0xC0, 1000, 700, s444, 3) << kBox << 3 * 125 * 88 * 128 + boxImage << true;
    QTest::newRow("grey progressive 1000x700")
        << crafted(0xC2, 1000, 700, {1, 1}) << kBox << qint64(125 * 88 * 128 + 641 * 617) << true;
    QTest::newRow("grey baseline 1x1")
        << crafted(0xC0, 1, 1, {1, 1}) << kBox << qint64(2 * 128 + 1) << true;
    QTest::newRow("progressive 4:2:0 1x1: a whole MCU")
        << crafted(0xC2, 1, 1, s420) << kBox << qint64((4 + 1 + 1) * 128 + 4) << true;
    QTest::newRow("baseline 4:4:4 smaller than the box")
        << crafted(0xC0, 300, 200, s444) << kBox << qint64(3 * 38 * 2 * 128 + 300 * 200 * 4)
        << true;
    QTest::newRow("progressive 4:4:4 65500x65500")
        << crafted(0xC2, 65500, 65500, s444) << kBox << qint64(3) * 8188 * 8188 * 128 + boxImage
        << false;
    QTest::newRow("baseline 4:2:0 65500x65500: only the visible rows")
        << crafted(0xC0, 65500, 65500, s420) << kBox
        << (8188 * 2 + 4094 + 4094) * 2 * 128 + boxImage << true;
}

void TestPictures::estimate()
{
    QFETCH(QByteArray, header);
    QFETCH(QSize, box);
    QFETCH(qint64, expected);
    QFETCH(bool, fitsDefaultBudget);
    const JpegStructure s = walkJpeg(header);
    QVERIFY2(s.complete, qPrintable(s.error));
    QCOMPARE(estimateDecodeBytes(s, box), expected);
    QCOMPARE(expected <= PictureLimits().memoryBudget, fitsDefaultBudget);
}

void TestPictures::unshowable_data()
{
    QTest::addColumn<QString>("kind"); // file, missing, folder, device
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<QString>("code"); // the reason's name, as metrics label it
    QTest::addColumn<QString>("reason");

    const qint64 normal = PictureLimits().memoryBudget;
    const QByteArray good = qtJpeg(patternImage({900, 800}), false);
    const QByteArray progressive = qtJpeg(patternImage({1000, 1000}), true);
    QTest::newRow("missing") << "missing" << QByteArray() << normal << "missing"
                             << "No such file";
    QTest::newRow("a folder") << "folder" << QByteArray() << normal << "not_regular_file"
                              << "a directory";
#ifdef Q_OS_UNIX
    QTest::newRow("a device") << "device" << QByteArray() << normal << "not_regular_file"
                              << "not a regular file";
#endif
    QTest::newRow("empty") << "file" << QByteArray() << normal << "incomplete"
                           << "empty file";
    QTest::newRow("not a picture")
        << "file" << QByteArray(5000, 'x') + kEoi << normal << "undecodable"
        << "not a readable picture: no JPEG signature";
    QTest::newRow("JPEG signature, then no marker")
        << "file" << kSoi + QByteArray(5000, 'x') << normal << "incomplete"
        << "no end-of-image marker";
    QTest::newRow("malformed JPEG") << "file" << kSoi + kEoi << normal << "undecodable"
                                    << "not a readable JPEG: end-of-image marker before any scan";
    QTest::newRow("truncated: no end marker")
        << "file" << good.left(good.size() / 2) << normal << "incomplete"
        << "the picture data ends before the rows the box shows";
    QTest::newRow("progressive, truncated: no end marker")
        << "file" << progressive.left(progressive.size() / 2) << normal << "incomplete"
        << "no end-of-image marker";
    QTest::newRow("end marker in a trailer of a truncated file")
        << "file" << good.left(good.size() / 2) + QByteArray(1, '\0') + kEoi + "tail" << normal
        << "incomplete"
        << "the picture data ends before the rows the box shows";
    QTest::newRow("data ends inside the box's rows")
        << "file" << cutScanData(good, 0.2) << normal << "incomplete"
        << "the picture data ends before the rows the box shows";
    QTest::newRow("over the budget")
        << "file" << progressive << 2 * kMiB << "over_budget"
        << "needs 5.0 MiB to decode with the file, over the 2 MiB budget";
    QTest::newRow("file larger than the budget")
        << "file" << good + noise(3 * kMiB, 1) << 2 * kMiB << "over_budget"
        << "is over the 2 MiB budget";
    QTest::newRow("over the scan limit")
        << "file" << withFirstScanRepeated(progressive, 100) << normal << "too_many_scans"
        << "110 scans, over the limit of 100";

    // The file is held while it decodes: its bytes and the estimate together are bounded.
    QTest::newRow("a large APPn segment beside the estimate")
        << "file" << withAppSegments(progressive, 2 * kMiB) << 6 * kMiB << "over_budget"
        << "1000 x 1000 pixels needs 7.0 MiB to decode with the file, over the 6 MiB budget";
    // Arithmetic-coded data that runs short gives no warning: the missing rows would be a flat
    // fill shown as a good picture.
    const JpegEncoding arithmetic{JCS_RGB, JCS_YCbCr, {}, false, false, 90, true};
    const QByteArray arith = libjpegJpeg(QSize(900, 800), arithmetic, pattern);
    QTest::newRow("arithmetic-coded, cut inside the box's rows")
        << "file" << cutScanData(arith, 0.2) << normal << "arithmetic_coded"
        << "arithmetic-coded";
    QTest::newRow("arithmetic-coded, whole") << "file" << arith << normal << "arithmetic_coded"
                                             << "arithmetic-coded";

    // Scans over and over the same blocks: each alone is cheap, together seconds of work.
    const QByteArray greyProgressive =
        qtJpeg(patternImage({800, 600}, QImage::Format_Grayscale8), true); // 6 scans
    // Its six scans come to 17.8 passes over every block, each repeat of the DC scan one more.
    QTest::newRow("scans coming to 24.8 passes over every block")
        << "file" << withFirstScanRepeated(greyProgressive, 7) << normal << "too_much_work"
        << "its scans come to 24.8 passes over every block, over the limit of 24";

    // Only a single-scan sequential picture may lack its end marker alone: any other may be cut
    // between scans.
    QTest::newRow("progressive without its end marker")
        << "file" << progressive.chopped(2) << normal << "incomplete"
        << "no end-of-image marker";
    QTest::newRow("one scan per component, without the end marker")
        << "file"
        << libjpegJpeg(QSize(300, 200), {JCS_RGB, JCS_YCbCr, {1, 1, 1, 1, 1, 1}, false, true})
               .chopped(2)
        << normal << "incomplete"
        << "no end-of-image marker";

#ifdef Q_OS_UNIX
    // The system's own reason, not "No such file" for whatever failed.
    QTest::newRow("a symbolic link loop") << "loop" << QByteArray() << normal << "unreadable"
                                          << "Too many levels of symbolic links";
    QTest::newRow("a folder on the path is a file")
        << "under a file" << QByteArray() << normal << "unreadable"
        << "Not a directory";
    if (::geteuid() != 0) // root searches any folder
        QTest::newRow("a folder without search permission")
            << "unsearchable" << QByteArray() << normal << "unreadable"
            << "Permission denied";
#endif
}

void TestPictures::unshowable()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, budget);
    QFETCH(QString, code);
    QFETCH(QString, reason);
    QString path = m_dir.filePath(QStringLiteral("%1.jpg").arg(++m_files));
    if (kind == u"folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == u"device") {
        path = QStringLiteral("/dev/null");
    } else if (kind == u"file") {
        QVERIFY(writeFile(path, bytes));
#ifdef Q_OS_UNIX
    } else if (kind == u"loop") {
        QVERIFY(QFile::link(path, path));
    } else if (kind == u"under a file") {
        QVERIFY(writeFile(path, "a file"));
        path += QStringLiteral("/5.jpg");
    } else if (kind == u"unsearchable") {
        QVERIFY(QDir().mkpath(path));
        QVERIFY(writeFile(path + QStringLiteral("/5.jpg"), "a file"));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
        path += QStringLiteral("/5.jpg");
#endif
    }
    const PictureLoad load = loadPicture(clipped(path), {budget, 100});
    QVERIFY(load.image.isNull());
    QVERIFY2(load.error.contains(reason), qPrintable(load.error));
    QCOMPARE(QString::fromLatin1(refusalName(load.reason)), code);
}

// A file is read as what its first bytes say it is, whatever its name.
void TestPictures::readerChosenByFirstBytes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("shown");

    const QImage picture = patternImage({120, 80});
    const QByteArray jpeg = qtJpeg(picture, false);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, "PNG"));
    }
    QTest::newRow("JPEG named .jpg") << "a.jpg" << jpeg << true;
    QTest::newRow("JPEG named .png") << "a.png" << jpeg << true;
    QTest::newRow("JPEG with no extension") << "a" << jpeg << true;
    QTest::newRow("PNG named .jpg") << "b.jpg" << png << false;
    QTest::newRow("GIF named .jpg") << "c.jpg" << QByteArray("GIF89a\x01\x00\x01\x00") << false;
}

void TestPictures::readerChosenByFirstBytes()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, shown);
    const QString path = m_dir.filePath(name);
    QVERIFY(writeFile(path, bytes));
    const PictureLoad load = loadPicture(clipped(path));
    QCOMPARE(!load.image.isNull(), shown);
    if (shown) {
        QCOMPARE(load.reason, RefusalReason::None);
        QCOMPARE(load.image, qtClipped(bytes, kBox));
    } else {
        QCOMPARE(load.reason, RefusalReason::Undecodable);
        QVERIFY2(load.error.contains(QStringLiteral("no JPEG signature")), qPrintable(load.error));
    }
}

void TestPictures::fifoIsRefusedWithoutBlocking()
{
#ifdef Q_OS_UNIX
    const QString path = m_dir.filePath(QStringLiteral("24.jpg"));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    PictureLoad load;
    QThread *loader = QThread::create([&] { load = loadPicture(clipped(path)); });
    loader->start();
    if (!loader->wait(10000)) {
        // It blocked in open(): give it a writer so the thread can end, then fail.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        loader->wait();
        ::close(fd);
        delete loader;
        QFAIL("opening the FIFO blocked");
    }
    delete loader;
    QVERIFY(load.image.isNull());
    QCOMPARE(load.error, QStringLiteral("not a regular file"));
    QCOMPARE(load.reason, RefusalReason::NotRegularFile);
#else
    QSKIP("FIFOs are a POSIX feature");
#endif
}

// Refused by the walk (no end marker), before any decoder could size its buffers; and with the
// end marker added, by the estimate.
void TestPictures::hugeHeaderCutAfterFirstScanIsRefusedAtOnce()
{
    const QByteArray cut = hugeProgressiveHeaderCut();
    QCOMPARE(cut.size(), 238);
    QElapsedTimer timer;
    timer.start();
    const PictureLoad load = decodePicture(cut, clipped({}));
    QVERIFY(load.image.isNull());
    QCOMPARE(load.error, QStringLiteral("no end-of-image marker (incomplete file)"));
    QCOMPARE(load.reason, RefusalReason::Incomplete);
    const PictureLoad ended = decodePicture(cut + kEoi, clipped({}));
    QVERIFY(ended.image.isNull());
    QCOMPARE(ended.reason, RefusalReason::OverBudget);
    QVERIFY2(ended.error.contains(QStringLiteral("8192 x 8192 pixels needs 385.5 MiB to decode "
                                                 "with the file, over the 320 MiB budget")),
             qPrintable(ended.error));
    QVERIFY2(timer.elapsed() < 5000, "did not hang"); // a decode would take 0.4 s and 392 MB
}

void TestPictures::shownAsQtShowsIt_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("shownSize");
    QTest::addColumn<QImage::Format>("format");

    const QSize big(1000, 700);
    const QImage picture = patternImage(big);
    const QByteArray baseline = qtJpeg(picture, false);
    const auto rgb = QImage::Format_RGB32;
    QTest::newRow("baseline 4:2:0") << baseline << kBox << kBox << rgb;
    QTest::newRow("baseline, even box width: the crop's edge column")
        << baseline << QSize(640, 480) << QSize(640, 480) << rgb;
    QTest::newRow("progressive") << qtJpeg(picture, true) << kBox << kBox << rgb;
    QTest::newRow("grey") << qtJpeg(patternImage(big, QImage::Format_Grayscale8), false) << kBox
                          << kBox << QImage::Format_Grayscale8;
    QTest::newRow("grey progressive")
        << qtJpeg(patternImage(big, QImage::Format_Grayscale8), true) << QSize(300, 200)
        << QSize(300, 200) << QImage::Format_Grayscale8;
    QTest::newRow("CMYK with an Adobe marker")
        << libjpegJpeg(big, {JCS_CMYK, JCS_CMYK, {}, false, false}) << kBox << kBox << rgb;
    QTest::newRow("YCCK") << libjpegJpeg(big, {JCS_CMYK, JCS_YCCK, {2, 2, 1, 1, 1, 1, 2, 2}})
                          << QSize(500, 300) << QSize(500, 300) << rgb;
    QTest::newRow("4:2:2") << libjpegJpeg(big, {JCS_RGB, JCS_YCbCr, {2, 1, 1, 1, 1, 1}}) << kBox
                           << kBox << rgb;
    QTest::newRow("4:4:4 one scan per component")
        << libjpegJpeg(big, {JCS_RGB, JCS_YCbCr, {1, 1, 1, 1, 1, 1}, false, true}) << kBox << kBox
        << rgb;
    QTest::newRow("4:1:1 progressive")
        << libjpegJpeg(big, {JCS_RGB, JCS_YCbCr, {4, 1, 1, 1, 1, 1}, true}) << QSize(250, 100)
        << QSize(250, 100) << rgb;
    QTest::newRow("smaller than the box")
        << qtJpeg(patternImage({300, 200}), false) << kBox << QSize(300, 200) << rgb;
    QTest::newRow("a trailer of 8 KB") << baseline + noise(8 * 1024, 2) << kBox << kBox << rgb;
    QTest::newRow("a trailer of 1 MB") << baseline + noise(kMiB, 3) << kBox << kBox << rgb;
    // A camera's stray bytes between segments: libjpeg warns and goes on, as Qt shows them.
    const qsizetype sos = baseline.indexOf("\xFF\xDA");
    QTest::newRow("stray bytes before a marker")
        << baseline.left(sos) + "\x00\x00\x00" + baseline.mid(sos) << kBox << kBox << rgb;
    QTest::newRow("data ends after the box's rows")
        << cutScanData(qtJpeg(patternImage({700, 1400}), false), 0.8) << kBox << kBox << rgb;
    // A single-scan picture whose scan is whole lacks nothing the box shows.
    QTest::newRow("baseline without its end marker") << baseline.chopped(2) << kBox << kBox << rgb;
    QTest::newRow("baseline without its end marker, every row in the box")
        << qtJpeg(patternImage({300, 200}), false).chopped(2) << kBox << QSize(300, 200) << rgb;
    QTest::newRow("baseline ending in FF, every row in the box")
        << qtJpeg(patternImage({300, 200}), false).chopped(1) << kBox << QSize(300, 200) << rgb;
    QTest::newRow("grey baseline without its end marker")
        << qtJpeg(patternImage({300, 200}, QImage::Format_Grayscale8), false).chopped(2) << kBox
        << QSize(300, 200) << QImage::Format_Grayscale8;
}

void TestPictures::shownAsQtShowsIt()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, box);
    QFETCH(QSize, shownSize);
    QFETCH(QImage::Format, format);
    const QString path = m_dir.filePath(QStringLiteral("shown.jpg"));
    QVERIFY(writeFile(path, bytes));
    const PictureLoad load = loadPicture(clipped(path, box));
    QVERIFY2(!load.image.isNull(), qPrintable(load.error));
    QCOMPARE(load.reason, RefusalReason::None);
    QCOMPARE(load.image.size(), shownSize);
    QCOMPARE(load.image.format(), format);
    const QImage qt = qtClipped(bytes, box);
    QCOMPARE(qt.format(), format);
    QCOMPARE(load.image, qt);
}

// The decoder on its own, without the walk and the estimate in front of it.
void TestPictures::decoderHoldsItsOwnLimits_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<RefusalReason>("code");
    QTest::addColumn<QString>("reason"); // empty: shown

    const QByteArray progressive = qtJpeg(patternImage({1000, 1000}), true);
    QTest::newRow("within the budget")
        << progressive << 64 * kMiB << false << RefusalReason::None << "";
    // libjpeg has no backing store here: a coefficient buffer over the limit is an error.
    QTest::newRow("coefficient buffer over the budget")
        << progressive << 2 * kMiB << false << RefusalReason::OverBudget
        << "decoding needs more than the 2 MiB budget";
    QTest::newRow("huge header over the default budget")
        << hugeProgressiveHeaderCut() + kEoi << 320 * kMiB << false << RefusalReason::OverBudget
        << "decoding needs more than the 320 MiB budget";
    QTest::newRow("over the scan limit")
        << withFirstScanRepeated(progressive, 200) << 64 * kMiB << false
        << RefusalReason::TooManyScans << "more than 100 scans";
    QTest::newRow("cancelled") << progressive << 64 * kMiB << true << RefusalReason::Cancelled
                               << "decoding cancelled";
    QTest::newRow("cancelled single-scan")
        << qtJpeg(patternImage({1000, 1000}), false) << 64 * kMiB << true
        << RefusalReason::Cancelled << "decoding cancelled";
    QTest::newRow("not a JPEG") << QByteArray("GIF89a") << 64 * kMiB << false
                                << RefusalReason::Undecodable << "not a readable JPEG";
    QTest::newRow("data ends inside the box's rows")
        << cutScanData(qtJpeg(patternImage({1000, 1000}), false), 0.2) << 64 * kMiB << false
        << RefusalReason::Incomplete << "the picture data ends before the rows the box shows";
    QTest::newRow("baseline cut inside the box's rows, no end marker")
        << qtJpeg(patternImage({1000, 1000}), false).first(20000) << 64 * kMiB << false
        << RefusalReason::Incomplete << "the picture data ends before the rows the box shows";
    QTest::newRow("progressive cut between scans, no end marker")
        << progressive.first(progressive.lastIndexOf("\xFF\xDA")) << 64 * kMiB << false
        << RefusalReason::Incomplete << "the picture data ends before the rows the box shows";
    QTest::newRow("arithmetic-coded")
        << libjpegJpeg(QSize(300, 200), {JCS_RGB, JCS_YCbCr, {}, false, false, 90, true})
        << 64 * kMiB << false << RefusalReason::ArithmeticCoded << "arithmetic-coded";
}

void TestPictures::decoderHoldsItsOwnLimits()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, budget);
    QFETCH(bool, cancelled);
    QFETCH(RefusalReason, code);
    QFETCH(QString, reason);
    const std::atomic_bool cancel = cancelled;
    const PictureLoad decoded = decodeJpegTopLeft(bytes, kBox, budget, 100, &cancel);
    QCOMPARE(decoded.reason, code);
    if (reason.isEmpty()) {
        QVERIFY2(!decoded.image.isNull(), qPrintable(decoded.error));
        QCOMPARE(decoded.image, qtClipped(bytes, kBox));
    } else {
        QVERIFY(decoded.image.isNull());
        QVERIFY2(decoded.error.contains(reason), qPrintable(decoded.error));
    }
}

// Each limit admits what is exactly at it and refuses one step over.
void TestPictures::limitsAtTheirEdges_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<int>("maxScans");
    QTest::addColumn<int>("maxScanPasses");
    QTest::addColumn<RefusalReason>("code");

    const QByteArray progressive = qtJpeg(patternImage({1000, 1000}), true);
    const qint64 needs = estimateDecodeBytes(walkJpeg(progressive), kBox) + progressive.size();
    const int passes = PictureLimits().maxScanPasses;
    QTest::newRow("the estimate with the file equal to the budget")
        << progressive << needs << 100 << passes << RefusalReason::None;
    QTest::newRow("one byte more than the budget")
        << progressive << needs - 1 << 100 << passes << RefusalReason::OverBudget;
    // Ten scans of its own and 90 repeats of the first; the work bound lifted, to reach the
    // scan limit on its own.
    const QByteArray hundred = withFirstScanRepeated(progressive, 90);
    QTest::newRow("100 scans with the limit at 100")
        << hundred << 64 * kMiB << 100 << 1000 << RefusalReason::None;
    QTest::newRow("100 scans with the limit at 99")
        << hundred << 64 * kMiB << 99 << 1000 << RefusalReason::TooManyScans;
    // Grey progressive: six scans, 285 sixteenths of a pass over every block; seven more of its
    // second scan (coefficients 1 to 5, 21 each) make 432, exactly 27 passes.
    const QByteArray grey27 =
        withScanRepeated(qtJpeg(patternImage({800, 600}, QImage::Format_Grayscale8), true), 1, 7);
    QTest::newRow("scans of exactly 27 passes with the limit at 27")
        << grey27 << 64 * kMiB << 100 << 27 << RefusalReason::None;
    QTest::newRow("scans of exactly 27 passes with the limit at 26")
        << grey27 << 64 * kMiB << 100 << 26 << RefusalReason::TooMuchWork;
    QTest::newRow("a colour progressive photo's scans with the default limit")
        << progressive << 64 * kMiB << 100 << PictureLimits().maxScanPasses << RefusalReason::None;
    QTest::newRow("a 4:4:4 progressive photo's scans with the default limit")
        << libjpegJpeg(QSize(800, 600), {JCS_RGB, JCS_YCbCr, {1, 1, 1, 1, 1, 1}, true}) << 64 * kMiB
        << 100 << PictureLimits().maxScanPasses << RefusalReason::None;
}

void TestPictures::limitsAtTheirEdges()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, budget);
    QFETCH(int, maxScans);
    QFETCH(int, maxScanPasses);
    QFETCH(RefusalReason, code);
    const PictureLoad load = decodePicture(bytes, clipped({}), {budget, maxScans, maxScanPasses});
    QVERIFY2(load.reason == code, qPrintable(load.error));
    if (code == RefusalReason::None)
        QCOMPARE(load.image, qtClipped(bytes, kBox));
    // The decoder's own scan limit, without the walk in front of it.
    if (code == RefusalReason::None || code == RefusalReason::TooManyScans)
        QCOMPARE(decodeJpegTopLeft(bytes, kBox, 64 * kMiB, maxScans).reason, code);
}

void TestPictures::fileChangedWhileRead_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("grew") << "grew";
    QTest::newRow("shrank") << "shrank";
    QTest::newRow("grew by one byte") << "grew by one byte";
}

// Another writer at work while the file is read: what was read is no picture of any moment.
void TestPictures::fileChangedWhileRead()
{
    QFETCH(QString, change);
    const QString path = m_dir.filePath(QStringLiteral("changing.jpg"));
    const QByteArray jpeg = qtJpeg(patternImage({300, 200}), false);
    QVERIFY(writeFile(path, jpeg));
    const PictureFile whole = readPictureFile(path, 64 * kMiB);
    QCOMPARE(whole.reason, RefusalReason::None);
    QCOMPARE(whole.bytes, jpeg);
    const PictureFile read = readPictureFile(path, 64 * kMiB, [&] {
        QFile other(path);
        if (change == u"shrank") {
            QVERIFY(other.resize(jpeg.size() / 2));
        } else {
            QVERIFY(other.open(QIODevice::Append));
            other.write(change == u"grew" ? jpeg : QByteArray("x"));
        }
    });
    QCOMPARE(read.reason, RefusalReason::ChangedWhileRead);
    QCOMPARE(read.error, QStringLiteral("the file changed while it was read"));
    QVERIFY(read.bytes.isEmpty());
}

QTEST_GUILESS_MAIN(TestPictures)
#include "tst_pictures.moc"
