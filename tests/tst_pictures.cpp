// Picture loading: the marker walk, the decoding estimate, the loader's refusals, and pixels
// that match Qt's own readers; PNG and BMP headers, their completeness and their estimate.
#include "JpegDecoder.h"
#include "JpegStructure.h"
#include "LoadPicture.h"
#include "PictureFile.h"
#include "PictureFixtures.h"
#include "PicturePlacement.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLocalServer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <QThread>

#include <algorithm>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Both sides are odd, so a crop to this box ends in awkward places: 641 is 40 x 16 + 1, one column
// into a 16-pixel MCU of a 4:2:0 picture, and 617 is 77 x 8 + 1, one row into a block.
constexpr QSize kBox(641, 617);
constexpr qint64 kMiB = 1024 * 1024;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PICTLINK_THREAD_SANITIZER
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(PICTLINK_THREAD_SANITIZER)
// GCC announces the sanitizer with a macro of its own, Clang through __has_feature. The feature
// test sits in a nested #if because a compiler without __has_feature could not parse the call on
// the same line as the defined() check.
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// Detail in every channel and at every column, so a wrong upsampling edge or colour step shows.
int pattern(int x, int y, int channel)
{
    // Cases 0 to 2 serve as red, green and blue; the default is the fourth channel that CMYK and
    // YCCK pictures need. The mask keeps each value within a byte even where the sum goes
    // negative: at x = 600, y = 0 the last case gives -45, which becomes 211.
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

// Draws in RGB32 first and converts at the end, so each format starts from the same pixels and
// differs only by what the format itself loses.
QImage patternImage(QSize size, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(pattern(x, y, 0), pattern(x, y, 1), pattern(x, y, 2)));
    if (format != QImage::Format_Grayscale8 && format != QImage::Format_Grayscale16)
        return image.convertToFormat(format);
    // Qt converts a large image on threads of its own, whose locks the thread sanitizer cannot
    // see into; strips of under 2^16 pixels it converts on this thread, pixel for pixel alike.
    QImage grey(size, format);
    // As many rows as keep a strip under 2^16 pixels: at 1000 across that is 65 rows, 65000
    // pixels. The inner max avoids dividing by a zero width; the outer one keeps the step at one
    // row or more for a picture wider than 65535, where the loop would otherwise never advance.
    const int stripRows = std::max(1, 65535 / std::max(1, size.width()));
    for (int top = 0; top < size.height(); top += stripRows) {
        const QImage strip =
            image.copy(0, top, size.width(), std::min(stripRows, size.height() - top))
                .convertToFormat(format);
        for (int y = 0; y < strip.height(); ++y)
            std::memcpy(grey.scanLine(top + y), strip.constScanLine(y),
                        size_t(std::min(strip.bytesPerLine(), grey.bytesPerLine())));
    }
    return grey;
}

// Quality is fixed at 90 for the tests that do not care about it. The call below needs its :: to
// reach the fixture's function, because this two-argument overload hides it inside the namespace.
QByteArray qtJpeg(const QImage &image, bool progressive)
{
    return ::qtJpeg(image, 90, progressive);
}

// libjpeg's encoder over the pattern, in every channel it is given.
QByteArray libjpegJpeg(QSize size, const JpegEncoding &e)
{
    // The pattern function itself is handed over and sampled by channel, so a four-channel
    // encoding gets its fourth channel from the pattern's default case.
    return ::libjpegJpeg(size, e, pattern);
}

// Wraps a payload as a JPEG marker segment. The payload may be at most 65533 bytes, as the length
// has only 16 bits.
QByteArray segment(int marker, const QByteArray &payload)
{
    // The length field counts its own two bytes but not the marker: an empty payload is written as
    // 2, and 65533 bytes as 65535, the largest value that fits. It is stored high byte first.
    const int length = int(payload.size()) + 2;
    return QByteArray("\xFF") + char(marker) + char(length >> 8) + char(length & 0xFF) + payload;
}

// A frame header (marker C0, C1, C2...) with one component per h, v pair.
QByteArray frame(int marker, int width, int height, const QList<int> &sampling)
{
    // Sample precision comes first, then the height before the width, as the standard orders them,
    // then the component count and three bytes for each component. A width of 8192 is written as
    // 20 00.
    QByteArray payload;
    payload += char(8);
    payload += char(height >> 8);
    payload += char(height & 0xFF);
    payload += char(width >> 8);
    payload += char(width & 0xFF);
    payload += char(sampling.size() / 2);
    for (int c = 0; c < sampling.size() / 2; ++c) {
        // Components are numbered from 1, and scanHeader() names them by the same numbers, so the
        // two must change together.
        payload += char(c + 1);
        // The horizontal factor goes in the high half and the vertical in the low: {2, 1} becomes
        // 0x21. Nothing is checked here, so a test can write a factor such as 5 that the walk has
        // to refuse.
        payload += char(sampling[2 * c] << 4 | sampling[2 * c + 1]);
        payload += char(0);
    }
    return segment(marker, payload);
}

// Names components 1 to `components`, each with table selectors of 0, and ends with the band 0 to
// 63 at full precision, which is what a sequential scan holds.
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
    // No quantisation or Huffman tables are written, so the result suits the walk and the estimate
    // but is no picture to decode. The scan bytes contain no FF, so the walk finds the next marker
    // exactly where the next header or the end marker was put.
    QByteArray bytes = kSoi + frame(marker, width, height, sampling);
    for (int s = 0; s < scans; ++s)
        bytes += scanHeader(int(sampling.size() / 2)) + QByteArray("\x12\x34\x56", 3);
    return bytes + kEoi;
}

// The file from the report: a progressive 8192 x 8192 4:4:4 header with real tables, cut right
// after its first scan header.
QByteArray hugeProgressiveHeaderCut()
{
    // A quantisation table of 64 ones, then the smallest of Huffman tables: a single code, one bit
    // long, for the symbol 0.
    QByteArray tables = segment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\x01'));
    QByteArray huffman(1, '\0');
    huffman += QByteArray(1, '\x01') + QByteArray(15, '\0') + QByteArray(1, '\0');
    tables += segment(0xC4, huffman);
    QByteArray app = segment(0xE0, QByteArray("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    // Three components, the DC coefficient alone, sent first at one bit down: the opening scan of
    // a progressive colour picture.
    QByteArray scan = segment(0xDA, QByteArray("\x03\x01\x00\x02\x00\x03\x00\x00\x00\x01", 10));
    QByteArray bytes =
        kSoi + app + tables + tables + frame(0xC2, 8192, 8192, {1, 1, 1, 1, 1, 1}) + scan;
    // The headers come to 235 bytes, so three zero bytes of scan data follow. Headers longer than
    // 238 bytes would make the count negative, so anything added above needs this figure raised.
    return bytes + QByteArray(238 - bytes.size(), '\0');
}

// The scan data begins after the first SOS segment; cut there at a fraction and end the file.
QByteArray cutScanData(const QByteArray &jpeg, double fraction)
{
    // Finds the first FF DA anywhere in the data, so no earlier segment may hold that pair in its
    // payload.
    const qsizetype sos = jpeg.indexOf("\xFF\xDA");
    // The segment's length covers its own two bytes, so marker position + 2 + length is the first
    // byte of entropy-coded data.
    const qsizetype start = sos + 2 + ((uchar(jpeg[sos + 2]) << 8) | uchar(jpeg[sos + 3]));
    // Leaves out the end marker, which must be the last two bytes of the input. The cut gets a new
    // one, so the walk calls the file complete and only decoding can find that data is missing.
    const qsizetype end = jpeg.size() - 2;
    return jpeg.left(start + qsizetype((end - start) * fraction)) + kEoi;
}

// libjpeg's grey encoding with a scan script of its own.
JpegEncoding greyEncoding(std::vector<jpeg_scan_info> script)
{
    // Grey on both sides means a single component, index 0, which is the one each scan in the
    // scripts names.
    JpegEncoding grey;
    grey.input = JCS_GRAYSCALE;
    grey.stored = JCS_GRAYSCALE;
    grey.script = std::move(script);
    return grey;
}

// A grey progressive picture of count scans (65 to 127), each of its own band or bits: the DC
// coefficient, each AC coefficient first at one bit down, then refined one by one.
QByteArray greyScans(int count)
{
    // Each entry reads: component count, component indexes, first and last coefficient, previous
    // bit position, new bit position. The DC scan is sent at full precision and so needs no
    // refinement.
    std::vector<jpeg_scan_info> script{{1, {0}, 0, 0, 0, 0}};
    // Gives 63 scans, 64 with the DC one. That is the least this function makes, whatever smaller
    // count is asked for.
    for (int k = 1; k < 64; ++k)
        script.push_back({1, {0}, k, k, 0, 1});
    // Refines coefficients from 1 upwards until the count is reached: for 100 scans the first 36
    // are refined. Past 127 scans k would leave the 1 to 63 range.
    for (int k = 1; int(script.size()) < count; ++k)
        script.push_back({1, {0}, k, k, 1, 0});
    return libjpegJpeg(patternImage({1000, 1000}, QImage::Format_Grayscale8),
                       greyEncoding(std::move(script)));
}

// Application segments of about `bytes` in all right after the start-of-image marker, as a
// camera's embedded previews and metadata make a file large.
QByteArray withAppSegments(const QByteArray &jpeg, qsizetype bytes)
{
    // Whole segments of 65537 bytes, marker and length included, are added until the size is
    // reached, so the result overshoots a little: 2 MiB takes 32 segments, 2097184 bytes. 65533 is
    // the largest payload segment() can describe.
    QByteArray padding;
    while (padding.size() < bytes)
        padding += segment(0xEF, QByteArray(65533, 'a'));
    return jpeg.left(2) + padding + jpeg.mid(2);
}

// Seeded, so the same arguments give the same bytes and a failure can be repeated. The size must
// leave room for four bytes at its first third.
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

// The common request: top-left part, no scaling. Tests that hand bytes to decodePicture() pass an
// empty path, since the bytes do not come from a file.
PictureRequest clipped(const QString &path, QSize box = kBox)
{
    return {path, box, ScaleMode::Clip};
}

// The reference for Clip: Qt's reader asked for the top-left rectangle only. A null format leaves
// it to Qt to recognise the data.
QImage qtClipped(const QByteArray &bytes, QSize box, const char *format = "jpeg")
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // Qt's BMP reader gives a top-down picture's height as negative, as its header holds it.
    const QSize size(reader.size().width(), qAbs(reader.size().height()));
    // Bounded by the picture, so the rectangle never reaches past it: a 300 x 200 picture in the
    // default box is read as 300 x 200, not padded to 641 x 617.
    reader.setClipRect(QRect(QPoint(0, 0), size.boundedTo(box)));
    return reader.read();
}

// The reference for Fit and Shrink, whose scaling the test then does itself; a clipped read would
// leave out part of what those modes show.
QImage qtWhole(const QByteArray &bytes, const char *format)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer, format).read();
}

QByteArray png(const QImage &image)
{
    return qtEncoded(image, "png");
}

QByteArray bmp(const QImage &image)
{
    return qtEncoded(image, "bmp");
}

const QByteArray kPngSignature("\x89PNG\r\n\x1A\n", 8);

// A picture with an alpha channel that varies, so a lost or unpremultiplied alpha shows.
QImage translucentImage(QSize size)
{
    // Not premultiplied, so the colour is stored in full whatever the alpha is. Alpha goes up by 9
    // a column, and as 9 shares no factor with 256, a row of 256 pixels or more holds each alpha
    // from 0 to 255.
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y,
                           qRgba(pattern(x, y, 0), pattern(x, y, 1), pattern(x, y, 2),
                                 (x * 9 + y * 5) & 0xFF));
    return image;
}

} // namespace

// Tests the loading of pictures at several depths: walkJpeg() and estimateDecodeBytes() on
// headers, decodeJpegTopLeft() and decodePicture() on bytes in memory, readPictureFile() and
// loadPicture() on files. A function ending in _data fills the table of rows that Qt Test feeds to
// the function named without it. Expected pixels come from Qt's own readers, expected sizes and
// byte counts from figures worked out in the rows.
class TestPictures : public QObject
{
    Q_OBJECT

  private slots:
    void walk_data();
    void walk();
    void walkEveryPrefix();
    void estimate_data();
    void estimate();
    void scaledSize_data();
    void scaledSize();
    void scaleNumerator_data();
    void scaleNumerator();
    void estimateScaled_data();
    void estimateScaled();
    void scaledDecode_data();
    void scaledDecode();
    void unshowable_data();
    void unshowable();
    void readerChosenByFirstBytes_data();
    void readerChosenByFirstBytes();
    void fifoIsRefusedWithoutBlocking();
    void pathOutsideTheAnsiCodePage();
    void fileBufferKeptUpTo16MiB();
    void hugeHeaderCutAfterFirstScanIsRefusedAtOnce();
    void shownAsQtShowsIt_data();
    void shownAsQtShowsIt();
    void decoderHoldsItsOwnLimits_data();
    void decoderHoldsItsOwnLimits();
    void limitsAtTheirEdges_data();
    void limitsAtTheirEdges();
    void fileChangedWhileRead_data();
    void fileChangedWhileRead();
    void placedSizes_data();
    void placedSizes();
    void rasterPrefixesAreNeverShown_data();
    void rasterPrefixesAreNeverShown();
    void rasterShownAsQtShowsIt_data();
    void rasterShownAsQtShowsIt();
    void mutatedRasterFiles_data();
    void mutatedRasterFiles();
    void scaledKeepsItsColours_data();
    void scaledKeepsItsColours();

  private:
    // Shared by the tests and removed with the object. Tests that reuse one name, such as
    // shown.jpg, overwrite it row by row.
    QTemporaryDir m_dir;
    // Numbers the paths of unshowable(), whose rows may leave a folder or a link behind that a
    // later row could not write over.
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

    // One grey component, 16 x 8 pixels. The rows add to this start or break it, so each differs
    // from a good file in one respect.
    const QByteArray head = kSoi + frame(0xC0, 16, 8, {1, 1});
    const QByteArray scan = scanHeader(1);
    QTest::newRow("one scan") << head + scan + "\x12\x34" + kEoi << true << 1 << false << false
                              << -1 << "";
    // In scan data FF 00 stands for a plain FF byte. The D9 after it is data, so a walk that
    // dropped the 00 before looking for markers would see FF D9 and stop too early.
    QTest::newRow("stuffed FF 00 in the scan data")
        << head + scan + QByteArray("\x12\xFF\x00\xD9\xFF\x00", 6) + kEoi << true << 1 << false
        << false << -1 << "";
    // FF D0 to FF D7 stand alone, without a length, and do not end the scan. Both ends of the
    // range are here; the scan count must stay at 1.
    QTest::newRow("restart markers in the scan data")
        << head + scan + "\x12\xFF\xD0\x34\xFF\xD7\x56" + kEoi << true << 1 << false << false << -1
        << "";
    // A marker may be preceded by extra FF bytes, so the walk has to look past each FF to the
    // first byte that is not one.
    QTest::newRow("fill bytes before the end marker")
        << head + scan + "\x12\xFF\xFF\xFF" + kEoi << true << 1 << false << false << -1 << "";
    // Segments have to be skipped by their length, not searched: one before the frame and one
    // after the scan both hold end markers in their payload.
    QTest::newRow("FF D9 inside a segment's payload")
        << kSoi + segment(0xE1, "\xFF\xD9\xFF\xD9") + frame(0xC0, 16, 8, {1, 1}) + scan + "\x12" +
               segment(0xFE, "\xFF\xD9") + kEoi
        << true << 1 << false << false << -1 << "";
    const QByteArray whole = head + scan + "\x12" + kEoi;
    // The end is the first end marker that stands outside a segment. The trailer's own start, scan
    // and end markers must move neither endOffset nor the scan count.
    QTest::newRow("bytes after the end marker")
        << whole + "\xFF\xD8\xFF\xDA trailer \xFF\xD9 more" << true << 1 << false << false
        << int(whole.size()) << "";
    QTest::newRow("stray bytes before a marker")
        << head + "\x01\x02\x03" + scan + "\x12" + kEoi << true << 1 << false << false << -1 << "";
    // Not progressive, but its coefficients arrive in more than one scan, so multiScan() has to be
    // true: the estimate then counts whole planes instead of two MCU rows.
    QTest::newRow("two sequential scans")
        << head + scan + "\x12" + scan + "\x34" + kEoi << true << 2 << false << true << -1 << "";
    // One scan only, and multiScan() is still expected to be true, because a progressive picture
    // needs its coefficients kept whole.
    QTest::newRow("progressive") << kSoi + frame(0xC2, 16, 8, {1, 1}) + scan + "\x12" + kEoi << true
                                 << 1 << true << true << -1 << "";
    // Data that simply stops gives complete = false with an empty error, as in a file still being
    // copied. The rows further down are malformed instead: they stop the walk with an error,
    // whatever might follow.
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
    // A length of 1 cannot cover even the two bytes of the length field, and a walk that trusted
    // it would step backwards into the field.
    QTest::newRow("segment length below 2") << kSoi + QByteArray("\xFF\xE0\x00\x01", 4) + kEoi
                                            << false << 0 << false << false << -1 << "length 1";
    QTest::newRow("frame of zero rows") << kSoi + frame(0xC0, 16, 0, {1, 1}) + scan + kEoi << false
                                        << 0 << false << false << -1 << "16 x 0";
    // JPEG allows sampling factors of 1 to 4. The refusal leaves no frame and no components, which
    // walk() checks together.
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
    // With no error expected, the walk must report none; otherwise a part of the message is
    // enough, so a row names only what matters in it.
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
    // Progressive, so the walk passes several scans before the end.
    const QByteArray jpeg = qtJpeg(patternImage({40, 24}), true);
    const QByteArray bytes = jpeg + noise(300, 7);
    // Starts at zero bytes and runs through the noise after the picture. The answer must turn
    // complete exactly when the end marker's last byte is there, and the start and end markers
    // planted in the noise must not change it afterwards.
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
    // Pairs of horizontal and vertical factors, one pair per component, in the order frame()
    // writes them.
    const QList<int> s420{2, 2, 1, 1, 1, 1}, s422{2, 1, 1, 1, 1, 1}, s444{1, 1, 1, 1, 1, 1};
    // 8000 pixels are 1000 blocks across, held two deep in each MCU row for the first component,
    // and 500 across for the other two. Two MCU rows come to 768000 bytes, less than the 1581988
    // of the box's image.
    QTest::newRow("baseline 4:2:0 8000x6000")
        << crafted(0xC0, 8000, 6000, s420) << kBox << (1000 * 2 + 500 + 500) * 2 * 128 + boxImage
        << true;
    QTest::newRow("progressive 4:2:0 8000x6000")
        << crafted(0xC2, 8000, 6000, s420) << kBox << (1000 * 750 + 2 * 500 * 375) * 128 + boxImage
        << true;
    // 288000000 bytes of coefficients, about 275 MiB: the default budget of 320 MiB admits it. The
    // next row, at 384 MiB, is past it.
    QTest::newRow("progressive 4:4:4 8000x6000") << crafted(0xC2, 8000, 6000, s444) << kBox
                                                 << qint64(3) * 1000 * 750 * 128 + boxImage << true;
    QTest::newRow("progressive 4:4:4 8192x8192")
        << crafted(0xC2, 8192, 8192, s444) << kBox << qint64(3) * 1024 * 1024 * 128 + boxImage
        << false;
    // 1000 pixels need 125 blocks, but an MCU is two blocks wide, so the first component is padded
    // to 126. The 700 rows make 87.5 blocks, rounded up to 88, and the halved components are 500
    // pixels, 62.5 blocks, rounded up to 63.
    QTest::newRow("progressive 4:2:2 1000x700: 125 blocks padded to 126")
        << crafted(0xC2, 1000, 700, s422) << kBox << (126 * 88 + 2 * 63 * 88) * 128 + boxImage
        << true;
    QTest::newRow("baseline 4:2:2 1000x700")
        << crafted(0xC0, 1000, 700, s422) << kBox << (126 + 63 + 63) * 2 * 128 + boxImage << true;
    // The same frame in a single scan would need 2 block rows for each component; three scans make
    // it all 88, since the earlier scans' coefficients have to wait for the last.
    QTest::newRow("sequential 4:4:4 in three scans")
        << crafted(0xC0, 1000, 700, s444, 3) << kBox << 3 * 125 * 88 * 128 + boxImage << true;
    QTest::newRow("grey progressive 1000x700")
        << crafted(0xC2, 1000, 700, {1, 1}) << kBox << qint64(125 * 88 * 128 + 641 * 617) << true;
    // The smallest case: one block in each of two MCU rows and one grey pixel, 257 bytes. The
    // picture's single row does not reduce the two MCU rows that are counted.
    QTest::newRow("grey baseline 1x1")
        << crafted(0xC0, 1, 1, {1, 1}) << kBox << qint64(2 * 128 + 1) << true;
    QTest::newRow("progressive 4:2:0 1x1: a whole MCU")
        << crafted(0xC2, 1, 1, s420) << kBox << qint64((4 + 1 + 1) * 128 + 4) << true;
    // 300 pixels are 37.5 blocks, rounded up to 38. The image counted is the picture's 300 x 200,
    // not the larger box.
    QTest::newRow("baseline 4:4:4 smaller than the box")
        << crafted(0xC0, 300, 200, s444) << kBox << qint64(3 * 38 * 2 * 128 + 300 * 200 * 4)
        << true;
    // About 25.7 billion bytes, far beyond 32 bits. The qint64 on the first factor makes the whole
    // product 64-bit, and the estimate has to do its own sums that way too.
    QTest::newRow("progressive 4:4:4 65500x65500")
        << crafted(0xC2, 65500, 65500, s444) << kBox << qint64(3) * 8188 * 8188 * 128 + boxImage
        << false;
    // The same dimensions as the row above, but two MCU rows come to only 6288384 bytes, so the
    // picture fits: the height does not enter the figure for a single scan.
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
    // Compares the hand-worked figure, not the estimate, with the default budget. Changing that
    // default can therefore fail rows here although the estimate is still right.
    QCOMPARE(expected <= PictureLimits().memoryBudget, fitsDefaultBudget);
}

void TestPictures::scaledSize_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<ScaleMode>("mode");
    QTest::addColumn<QSize>("expected");

    const QSize hd(1920, 1080);
    const auto row = [](const char *name, QSize picture, QSize box, ScaleMode mode, QSize size) {
        QTest::newRow(name) << picture << box << mode << size;
    };
    row("16:9 into 16:9, smaller box", {3840, 2160}, hd, ScaleMode::Fit, hd);
    // The smaller ratio decides: 1920 / 4000 is 0.48 and 1080 / 3000 is 0.36, so the picture
    // becomes 1440 x 1080 and leaves room at the sides.
    row("4:3 into 16:9: full height, centred across", {4000, 3000}, hd, ScaleMode::Fit,
        {1440, 1080});
    row("1:2 into 16:9", {1000, 2000}, hd, ScaleMode::Fit, {540, 1080});
    row("very wide: full width", {8000, 1000}, hd, ScaleMode::Fit, {1920, 240});
    row("smaller: enlarged", {320, 180}, hd, ScaleMode::Fit, hd);
    row("smaller, shrink: its own size", {320, 180}, hd, ScaleMode::Shrink, {320, 180});
    // Only the width is over the box, which is enough for shrink to scale both sides by 0.96.
    row("larger in one side only, shrink: fitted", {2000, 500}, hd, ScaleMode::Shrink, {1920, 480});
    row("larger, shrink: as fit", {4000, 3000}, hd, ScaleMode::Shrink, {1440, 1080});
    row("exactly the box", hd, hd, ScaleMode::Fit, hd);
    row("exactly the box, shrink", hd, hd, ScaleMode::Shrink, hd);
    // Half of 333 is 166.5, which goes up to 167; cutting the fraction off would give 166.
    row("rounded to the nearest pixel", {1000, 333}, {500, 500}, ScaleMode::Fit, {500, 167});
    // 10 rows at a hundredth are 0.1, which would round to nothing. A side is held at one pixel so
    // that the image is never empty.
    row("never below one pixel", {10000, 10}, {100, 100}, ScaleMode::Fit, {100, 1});
    row("clip: the part the box shows", {4000, 300}, hd, ScaleMode::Clip, {1920, 300});
    // The answer is the invalid QSize(), not 0 x 0, so a caller can tell that there is nothing to
    // show.
    row("an empty box", {4000, 3000}, {0, 0}, ScaleMode::Fit, QSize());
}

void TestPictures::scaledSize()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, box);
    QFETCH(ScaleMode, mode);
    QFETCH(QSize, expected);
    // The :: is needed because this method has the same name as the function it tests.
    QCOMPARE(::scaledSize(picture, box, mode), expected);
}

void TestPictures::scaleNumerator_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<int>("numerator");
    // The decoder can scale by eighths while it decodes. The numerator wanted is the smallest
    // whose output covers the size in both directions, leaving the resampling only to shrink: 1/8
    // would give 1000 x 750, which is too small.
    QTest::newRow("8000x6000 to 1440x1080: 2/8 gives 2000x1500")
        << QSize(8000, 6000) << QSize(1440, 1080) << 2;
    // 3/8 gives 1500 x 1125, the first output that is at least 1440 x 1080.
    QTest::newRow("4000x3000 to 1440x1080: 2/8 would give 1000 across")
        << QSize(4000, 3000) << QSize(1440, 1080) << 3;
    // 641 / 8 is 80.125 and 617 / 8 is 77.125. The decoder rounds both up, to 81 x 78, which is
    // just enough; the next row asks for one column more and so needs 2/8.
    QTest::newRow("the output rounds up: 641x617 to 81x78 at 1/8")
        << QSize(641, 617) << QSize(81, 78) << 1;
    QTest::newRow("one pixel more needs the next scale") << QSize(641, 617) << QSize(82, 78) << 2;
    // 1/8 gives 125 each way: enough for the 100 across, not for the 130 down.
    QTest::newRow("the height decides") << QSize(1000, 1000) << QSize(100, 130) << 2;
    QTest::newRow("its own size: 8/8") << QSize(1920, 1080) << QSize(1920, 1080) << 8;
    // The numerator stops at 8, the picture's own size. Enlarging is left to the resampling.
    QTest::newRow("enlarged: 8/8") << QSize(320, 180) << QSize(1920, 1080) << 8;
}

void TestPictures::scaleNumerator()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, wanted);
    QFETCH(int, numerator);
    QCOMPARE(jpegScaleNumerator(picture, wanted), numerator);
}

// Scaled, the estimate adds the DCT-scaled image and the resampled one to the coefficients.
void TestPictures::estimateScaled_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<ScaleMode>("mode");
    QTest::addColumn<qint64>("expected");

    const QList<int> s420{2, 2, 1, 1, 1, 1}, s444{1, 1, 1, 1, 1, 1};
    // A 4:3 picture fitted into the 1920 x 1080 box, at 4 bytes a pixel. It is added beside the
    // decoded image because the resampling reads one while it writes the other.
    const qint64 fitted = 1440 * 1080 * 4;
    QTest::newRow("progressive 4:4:4 8000x6000: coefficients, 2000x1500, 1440x1080")
        << crafted(0xC2, 8000, 6000, s444) << ScaleMode::Fit
        << qint64(3) * 1000 * 750 * 128 + 2000 * 1500 * 4 + fitted;
    QTest::newRow("baseline 4:2:0 8000x6000: two MCU rows, 2000x1500, 1440x1080")
        << crafted(0xC0, 8000, 6000, s420) << ScaleMode::Fit
        << (1000 * 2 + 500 + 500) * 2 * 128 + 2000 * 1500 * 4 + fitted;
    // The decoded image already has the size wanted, so only one image is counted. Adding a second
    // would refuse pictures that fit.
    QTest::newRow("baseline 4:2:0 the box's size: not resampled")
        << crafted(0xC0, 1920, 1080, s420) << ScaleMode::Fit
        << qint64((240 * 2 + 120 + 120) * 2 * 128 + 1920 * 1080 * 4);
    // Enlarged: the decoded image keeps the picture's 320 x 180 and the resampled one has the
    // box's full size, so here the second is much the larger.
    QTest::newRow("baseline 4:4:4 320x180 enlarged")
        << crafted(0xC0, 320, 180, s444) << ScaleMode::Fit
        << qint64(3 * 40 * 2 * 128 + 320 * 180 * 4 + 1920 * 1080 * 4);
    QTest::newRow("baseline 4:4:4 320x180, shrink: its own size")
        << crafted(0xC0, 320, 180, s444) << ScaleMode::Shrink
        << qint64(3 * 40 * 2 * 128 + 320 * 180 * 4);
    // 3/8 of 4000 x 3000 is 1500 x 1125, held as grey at one byte a pixel. The resampled image is
    // RGB32 even for a grey picture, hence 4 bytes for each of its pixels.
    QTest::newRow("grey progressive 4000x3000: 1 byte a decoded pixel, 4 resampled")
        << crafted(0xC2, 4000, 3000, {1, 1}) << ScaleMode::Fit
        << qint64(500) * 375 * 128 + 1500 * 1125 + fitted;
}

void TestPictures::estimateScaled()
{
    QFETCH(QByteArray, header);
    QFETCH(ScaleMode, mode);
    QFETCH(qint64, expected);
    const JpegStructure s = walkJpeg(header);
    QVERIFY2(s.complete, qPrintable(s.error));
    QCOMPARE(estimateDecodeBytes(s, {1920, 1080}, mode), expected);
}

// The whole picture at the fitted size: markers in the corners and the centre land where the
// scale puts them, within a pixel, in every kind of file.
void TestPictures::scaledDecode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<ScaleMode>("mode");
    QTest::addColumn<QSize>("expected");

    // Keeps the picture from before the encoding as a column, since the test takes the markers'
    // places and colours from it and not from the lossy file.
    const auto row = [](const char *name, QSize size, QSize box, ScaleMode mode, bool progressive,
                        QSize expected) {
        const QImage picture = markedImage(size);
        QTest::newRow(name) << qtJpeg(picture, 95, progressive) << picture << box << mode
                            << expected;
    };
    const QSize box(320, 180);
    // The fit is 0.15 of the size. 1/8 would give 200 x 150, too small, so the decoder scales to
    // 400 x 300 and the resampling does the rest.
    row("4:3 shrunk through a DCT scale", {1600, 1200}, box, ScaleMode::Fit, false, {240, 180});
    row("4:3 progressive", {1600, 1200}, box, ScaleMode::Fit, true, {240, 180});
    // 2/8 of 1280 x 720 is exactly the box, so the decoder's own scaling yields the final image
    // and the path without resampling is covered.
    row("16:9 exactly 1/4: no resample", {1280, 720}, box, ScaleMode::Fit, false, box);
    // Bound by the height: 180 / 800 makes 90 columns, and the decoder's 100 x 200 is then
    // resampled.
    row("1:2", {400, 800}, box, ScaleMode::Fit, false, {90, 180});
    row("smaller: enlarged", {160, 90}, box, ScaleMode::Fit, false, box);
    row("smaller, shrink: as it is", {160, 90}, box, ScaleMode::Shrink, false, {160, 90});
    row("the box's size", box, box, ScaleMode::Fit, false, box);
    // Covers the change of format: decoded as one grey channel, then turned into RGB32 by the
    // resampling.
    const QImage grey = markedImage({1600, 1200}, true);
    QTest::newRow("grey, 4:3") << qtJpeg(grey, 95) << grey << box << ScaleMode::Fit
                               << QSize(240, 180);
}

void TestPictures::scaledDecode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QImage, picture);
    QFETCH(QSize, box);
    QFETCH(ScaleMode, mode);
    QFETCH(QSize, expected);
    const QString path = m_dir.filePath(QStringLiteral("scaled.jpg"));
    QVERIFY(writeFile(path, bytes));
    const PictureResult load = loadPicture({path, box, mode});
    QVERIFY2(!load.image.isNull(), qPrintable(load.error));
    QCOMPARE(load.image.size(), expected);
    // Grey stays grey unless it was resampled; everything resampled is RGB32.
    QCOMPARE(load.image.format(), picture.isGrayscale() && expected == picture.size()
                                      ? QImage::Format_Grayscale8
                                      : QImage::Format_RGB32);
    // Each marker's rectangle is mapped from the picture to the image by the same two sizes, then
    // looked for there. An empty text from markerMisplaced() means it was found where it belongs.
    for (Marker marker : markersOf(picture)) {
        marker.rect = scaledRect(marker.rect, picture.size(), expected);
        const QString misplaced = markerMisplaced(load.image, marker);
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
    }
}

void TestPictures::unshowable_data()
{
    QTest::addColumn<QString>("kind"); // file, missing, folder, device
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<QString>("code"); // the reason's name, as metrics label it
    QTest::addColumn<QString>("reason");

    // Rows about something other than memory use the default budget, so that the budget cannot be
    // what refuses them.
    const qint64 normal = PictureLimits().memoryBudget;
    // Larger than the default box in both directions, so the rows below can cut its data before or
    // after what the box shows.
    const QByteArray good = qtJpeg(patternImage({900, 800}), false);
    const QByteArray progressive = qtJpeg(patternImage({1000, 1000}), true);
    QTest::newRow("missing") << "missing" << QByteArray() << normal << "missing"
                             << "No such file";
    QTest::newRow("a folder") << "folder" << QByteArray() << normal << "not_regular_file"
                              << "a directory";
    QTest::newRow("a device") << "device" << QByteArray() << normal << "not_regular_file"
                              << "not a regular file";
    QTest::newRow("empty") << "file" << QByteArray() << normal << "incomplete"
                           << "empty file";
    // An end marker at the end does not make it a JPEG: the first bytes decide. The 78 in the
    // message is the letter x in hexadecimal.
    QTest::newRow("not a picture")
        << "file" << QByteArray(5000, 'x') + kEoi << normal << "unknown_format"
        << "not a JPEG, PNG or BMP file (starts with 78 78 78 78)";
    const QByteArray goodPng = png(patternImage({300, 200}));
    // An IEND chunk holds no data, so it is 12 bytes: length, type and checksum of four each. With
    // only that missing, the pixels are all there and the file still counts as incomplete.
    QTest::newRow("PNG without its IEND chunk")
        << "file" << goodPng.left(goodPng.size() - 12) << normal << "incomplete"
        << "the PNG data ends early (incomplete file)";
    // The signature picks the PNG reader, which then finds the wrong first chunk. That is
    // undecodable, not incomplete: more bytes could not mend it.
    QTest::newRow("malformed PNG")
        << "file" << kPngSignature + pngChunk("IEND", {}) << normal << "undecodable"
        << "not a readable PNG: the first chunk is not IHDR";
    // 400 x 300 pixels at 4 bytes are 480000 bytes, against a budget of 262144.
    QTest::newRow("PNG over the budget")
        << "file" << png(patternImage({400, 300})) << kMiB / 4 << "over_budget"
        << "400 x 300 pixels needs ";
    const QByteArray goodBmp = bmp(patternImage({300, 200}));
    // One byte short is enough to be refused.
    QTest::newRow("BMP cut short")
        << "file" << goodBmp.left(goodBmp.size() - 1) << normal << "incomplete"
        << "the BMP data ends early (incomplete file)";
    QTest::newRow("malformed BMP")
        << "file" << bmpFile({.compression = 4}, 24) << normal << "undecodable"
        << "not a readable BMP: compression 4 at 24 bits a pixel";
    // The bytes after the start marker are passed over as strays, so the walk reaches the end of
    // the file without a marker and calls it incomplete rather than malformed.
    QTest::newRow("JPEG signature, then no marker")
        << "file" << kSoi + QByteArray(5000, 'x') << normal << "incomplete"
        << "no end-of-image marker";
    QTest::newRow("malformed JPEG") << "file" << kSoi + kEoi << normal << "undecodable"
                                    << "not a readable JPEG: end-of-image marker before any scan";
    // One sequential scan may lack its end marker, so this file gets past the walk and it is the
    // decoder that finds rows missing. The progressive one below is refused by the walk, with
    // another message.
    QTest::newRow("truncated: no end marker")
        << "file" << good.left(good.size() / 2) << normal << "incomplete"
        << "the picture data ends before the rows the box shows";
    QTest::newRow("progressive, truncated: no end marker")
        << "file" << progressive.left(progressive.size() / 2) << normal << "incomplete"
        << "no end-of-image marker";
    // A marker inside the box's rows: never a file still being copied, which has none there.
    QTest::newRow("end marker in a trailer of a truncated file")
        << "file" << good.left(good.size() / 2) + QByteArray(1, '\0') + kEoi + "tail" << normal
        << "damaged"
        << "the JPEG data is damaged (premature end of data segment)";
    // The file has its end marker, so nothing more is to come: it is damaged, not incomplete,
    // although data is missing in both cases.
    QTest::newRow("data ends inside the box's rows")
        << "file" << cutScanData(good, 0.2) << normal << "damaged"
        << "the JPEG data is damaged (premature end of data segment)";
    // The coefficients are 126 x 126 + 2 x 63 x 63 blocks of 128 bytes, 3048192, and the box's
    // image 1581988: about 4.4 MiB. The file's own bytes make up the rest of the 5.0.
    QTest::newRow("over the budget")
        << "file" << progressive << 2 * kMiB << "over_budget"
        << "needs 5.0 MiB to decode with the file, over the 2 MiB budget";
    // The size of the file alone is too much here, so the message speaks of no pixels.
    QTest::newRow("file larger than the budget")
        << "file" << good + noise(3 * kMiB, 1) << 2 * kMiB << "over_budget"
        << "is over the 2 MiB budget";
    // The picture has 10 scans of its own, and 100 repeats of the first make 110. The limit of 100
    // is the one unshowable() passes in.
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
    // Refused for its coding and not for what is missing: the whole file fares no better than the
    // cut one.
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
    // Sequential, but with a scan for each component: without the end marker, nothing tells
    // whether another component's scan was still to come.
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
    // Checked when the table is built, because for root the folder below would open and the row
    // would fail for no fault of the loader.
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
    // Counted up before use, so each row has a path that nothing has been created at. The kind
    // "missing" has no branch below and simply leaves it so.
    QString path = m_dir.filePath(QStringLiteral("%1.jpg").arg(++m_files));
    if (kind == u"folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == u"device") {
#ifdef Q_OS_WIN
        path = QStringLiteral("NUL");
#else
        // Exists and can be opened, and reading it ends at once. Only a look at the file's type
        // tells it from an empty file.
        path = QStringLiteral("/dev/null");
#endif
    } else if (kind == u"file") {
        QVERIFY(writeFile(path, bytes));
#ifdef Q_OS_UNIX
    } else if (kind == u"loop") {
        // A link that points to itself: following it never arrives anywhere, which the system
        // reports as too many levels.
        QVERIFY(QFile::link(path, path));
    } else if (kind == u"under a file") {
        QVERIFY(writeFile(path, "a file"));
        // Goes on through the plain file as though it were a folder.
        path += QStringLiteral("/5.jpg");
    } else if (kind == u"unsearchable") {
        QVERIFY(QDir().mkpath(path));
        QVERIFY(writeFile(path + QStringLiteral("/5.jpg"), "a file"));
        // A folder that may be read but not searched: its names can be listed, yet opening a file
        // inside by its path is denied. The file has to be written first, while that is still
        // allowed.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
        path += QStringLiteral("/5.jpg");
#endif
    }
    // The scan limit is fixed at 100, which the row over the limit relies on. The limit on passes
    // is left at its default.
    const PictureResult load = loadPicture(clipped(path), {budget, 100});
    QVERIFY(load.image.isNull());
    QVERIFY2(load.error.contains(reason), qPrintable(load.error));
    // The code must match in full, as metrics are labelled with it, while the text above need only
    // contain the row's part.
    QCOMPARE(QString::fromLatin1(refusalName(load.reason)), code);
}

// A file is read as what its first bytes say it is, whatever its name.
void TestPictures::readerChosenByFirstBytes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("error"); // for a file not shown

    const QImage picture = patternImage({120, 80});
    const QByteArray jpeg = qtJpeg(picture, false);
    // The :: is needed because the variable being declared has the function's name.
    const QByteArray png = ::png(picture);
    QTest::newRow("JPEG named .jpg") << "a.jpg" << jpeg << true << "";
    QTest::newRow("JPEG named .png") << "a.png" << jpeg << true << "";
    QTest::newRow("JPEG with no extension") << "a" << jpeg << true << "";
    QTest::newRow("PNG named .jpg") << "b.jpg" << png << true << "";
    QTest::newRow("BMP named .png") << "c.png" << bmp(picture) << true << "";
    // Formats a plant's files come in, named by their first bytes.
    const QString notRead = QStringLiteral("%1: not a JPEG, PNG or BMP picture");
    QTest::newRow("GIF named .jpg")
        << "d.jpg" << QByteArray("GIF89a\x01\x00\x01\x00") << false << notRead.arg("a GIF file");
    QTest::newRow("GIF 87a") << "d.jpg" << QByteArray("GIF87a\x01\x00") << false
                             << notRead.arg("a GIF file");
    QTest::newRow("TIFF, little-endian")
        << "t.jpg" << QByteArray("II*\0\x08\0\0\0", 8) << false << notRead.arg("a TIFF file");
    QTest::newRow("TIFF, big-endian")
        << "t.jpg" << QByteArray("MM\0*\0\0\0\x08", 8) << false << notRead.arg("a TIFF file");
    // Differs from the little-endian TIFF above in the third byte, + in place of *.
    QTest::newRow("BigTIFF") << "t.jpg" << QByteArray("II+\0\x08\0\0\0", 8) << false
                             << notRead.arg("a TIFF file");
    // RIFF is a container that other media use too; the WEBP at the ninth byte is what tells this
    // one.
    QTest::newRow("WebP") << "w.jpg" << QByteArray("RIFF\x24\0\0\0WEBPVP8 ", 16) << false
                          << notRead.arg("a WebP file");
    // The type box: a size of four bytes, then ftyp, then the brand. The literal is in two pieces
    // because the f would otherwise be read as one more hexadecimal digit of \x18.
    QTest::newRow("HEIF from a phone") << "h.jpg"
                                       << QByteArray("\0\0\0\x18"
                                                     "ftypheic\0\0\0\0mif1heic",
                                                     24)
                                       << false << notRead.arg("a HEIF file");
    QTest::newRow("AVIF") << "v.jpg"
                          << QByteArray("\0\0\0\x1C"
                                        "ftypavif\0\0\0\0",
                                        16)
                          << false << notRead.arg("an AVIF file");
    QTest::newRow("PDF") << "p.jpg" << QByteArray("%PDF-1.7\n") << false
                         << notRead.arg("a PDF file");
    QTest::newRow("SVG after an XML declaration")
        << "s.jpg"
        << QByteArray("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>")
        << false << notRead.arg("an SVG file");
    // A byte order mark and white space may stand before the first tag, so a test of the very
    // first bytes would miss this one.
    QTest::newRow("SVG after a byte order mark and blank lines")
        << "s.jpg" << QByteArray("\xEF\xBB\xBF\n\n  <svg width=\"1\"/>") << false
        << notRead.arg("an SVG file");
    QTest::newRow("ICO") << "i.jpg" << QByteArray("\0\0\1\0\1\0\x10\x10", 8) << false
                         << notRead.arg("an ICO file");
    // Anything else by its first bytes: other media in an ISO box, other markup, no signature.
    const QString unknown = QStringLiteral("not a JPEG, PNG or BMP file (starts with %1)");
    // The same kind of box as HEIF and AVIF, but with the brand isom: ftyp alone must not be taken
    // for a picture.
    QTest::newRow("MP4 video") << "m.jpg"
                               << QByteArray("\0\0\0\x18"
                                             "ftypisom",
                                             12)
                               << false << unknown.arg("00 00 00 18");
    // The text contains svg, but the first tag is html. The message shows the first four bytes,
    // here <htm.
    QTest::newRow("HTML") << "x.jpg" << QByteArray("<html><body>svg</body></html>") << false
                          << unknown.arg("3C 68 74 6D");
    // Close to the ICO row: 00 00 02 00 here, 00 00 01 00 there.
    QTest::newRow("TGA, no signature")
        << "g.jpg" << QByteArray("\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x18\0", 18) << false
        << unknown.arg("00 00 02 00");
    // Shorter than the six bytes of a GIF signature, so it is not called a GIF. The message lists
    // the three bytes there are and must not read a fourth.
    QTest::newRow("three bytes") << "e.jpg" << QByteArray("GIF") << false
                                 << unknown.arg("47 49 46");
}

void TestPictures::readerChosenByFirstBytes()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, shown);
    QFETCH(QString, error);
    const QString path = m_dir.filePath(name);
    QVERIFY(writeFile(path, bytes));
    const PictureResult load = loadPicture(clipped(path));
    QCOMPARE(!load.image.isNull(), shown);
    if (shown) {
        QCOMPARE(load.reason, RefusalReason::None);
        // The expected image comes from Qt with no format given, so both sides go by the content.
        // It is converted to the format the loader chose, because Qt's reader may deliver another,
        // and then has to match in each pixel.
        QCOMPARE(load.image, qtClipped(bytes, kBox, nullptr).convertToFormat(load.image.format()));
    } else {
        QCOMPARE(load.reason, RefusalReason::UnknownFormat);
        QCOMPARE(load.error, error);
    }
}

void TestPictures::fifoIsRefusedWithoutBlocking()
{
#if defined(Q_OS_UNIX)
    const QString path = m_dir.filePath(QStringLiteral("fifo.jpg"));
    // Readable and writable by the owner, so a refusal cannot come from the permissions. Opening a
    // FIFO to read normally waits until somebody opens it to write, and nobody does here.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    int writer = -1;
    // A writer lets a blocked open() return.
    const auto unblock = [&] {
        writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    };
    const auto cleanUp = [&] { ::close(writer); };
#elif defined(Q_OS_WIN)
    // Windows' counterpart: a named pipe, which opens like a file but is not one.
    QLocalServer server;
    // The process number keeps two runs at the same time from claiming one pipe name.
    QVERIFY(server.listen(
        QStringLiteral("pictlink-tst_pictures-%1").arg(QCoreApplication::applicationPid())));
    const QString path = server.fullServerName();
    // Closing the server ends a blocked read.
    const auto unblock = [&] { server.close(); };
    const auto cleanUp = [] {};
#else
    QSKIP("no FIFOs or named pipes here");
#endif
#if defined(Q_OS_UNIX) || defined(Q_OS_WIN)
    PictureResult load;
    // On a thread of its own, so that a blocked open shows as a wait that runs out instead of
    // hanging the whole test. The result is read only after the thread has ended, so it needs no
    // lock.
    QThread *loader = QThread::create([&] { load = loadPicture(clipped(path)); });
    loader->start();
    if (!loader->wait(10000)) {
        // The order matters: the blocked call is released first, then the thread is waited for,
        // and only then deleted, as a QThread must not be destroyed while it runs. It all comes
        // before QFAIL, which returns from the test.
        unblock();
        loader->wait();
        cleanUp();
        delete loader;
        QFAIL("opening it blocked");
    }
    delete loader;
    QVERIFY(load.image.isNull());
    QCOMPARE(load.error, QStringLiteral("not a regular file"));
    QCOMPARE(load.reason, RefusalReason::NotRegularFile);
#endif
}

// On Windows a path passed through the ANSI code page loses these characters and the file is
// not found; the wide-character path finds it.
void TestPictures::pathOutsideTheAnsiCodePage()
{
    const QString folder = m_dir.filePath(QStringLiteral("写真 ü €"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/画像1.jpg");
    QVERIFY(writeFile(path, qtJpeg(patternImage({300, 200}), false)));
    const PictureResult load = loadPicture(clipped(path));
    QVERIFY2(!load.image.isNull(), qPrintable(load.error));
    QCOMPARE(load.image.size(), QSize(300, 200));
}

// A worker keeps its file buffer for the next picture unless it grew past 16 MiB.
void TestPictures::fileBufferKeptUpTo16MiB()
{
    const QByteArray jpeg = qtJpeg(patternImage({200, 100}), false);
    const QString small = m_dir.filePath(QStringLiteral("small.jpg"));
    const QString large = m_dir.filePath(QStringLiteral("large.jpg"));
    // The noise after the end marker makes the file large without changing the picture, so the
    // buffer's size and not the decoding is what varies.
    QVERIFY(writeFile(small, jpeg + noise(kMiB, 4)));
    QVERIFY(writeFile(large, jpeg + noise(17 * kMiB, 5))); // the trailer is read, then ignored
    QVERIFY(!loadPicture(clipped(small)).image.isNull());
    const qsizetype kept = keptFileBufferBytes();
    // The lower bound is the whole file, trailer included: the buffer that is kept must be the one
    // the file was read into. The load runs on this same thread.
    QVERIFY2(kept >= kMiB + jpeg.size() && kept <= 16 * kMiB, qPrintable(QString::number(kept)));
    QVERIFY(!loadPicture(clipped(large)).image.isNull());
    // Over 16 MiB the buffer is given up altogether, not cut down to the limit.
    QCOMPARE(keptFileBufferBytes(), 0);
    // Shows that a released buffer is no obstacle: the next picture allocates a new one, which is
    // kept again.
    QVERIFY(!loadPicture(clipped(small)).image.isNull());
    QVERIFY(keptFileBufferBytes() >= kMiB);
    // A refusal after the read releases it too.
    QVERIFY(writeFile(large, kSoi + noise(17 * kMiB, 6)));
    // A start marker followed by noise: taken for a JPEG, read in full and then refused.
    QVERIFY(loadPicture(clipped(large)).image.isNull());
    QCOMPARE(keptFileBufferBytes(), 0);
}

// Refused by the walk (no end marker), before any decoder could size its buffers; and with the
// end marker added, by the estimate.
void TestPictures::hugeHeaderCutAfterFirstScanIsRefusedAtOnce()
{
    const QByteArray cut = hugeProgressiveHeaderCut();
    // Guards the helper: with another length, the zero bytes it pads with would no longer be what
    // the test is about.
    QCOMPARE(cut.size(), 238);
    QElapsedTimer timer;
    timer.start();
    const PictureResult load = decodePicture(cut, clipped({}));
    QVERIFY(load.image.isNull());
    QCOMPARE(load.error, QStringLiteral("no end-of-image marker (incomplete file)"));
    QCOMPARE(load.reason, RefusalReason::Incomplete);
    // With the end marker the walk passes, and the estimate has to refuse. The coefficients are 3
    // x 1024 x 1024 blocks of 128 bytes, 384 MiB, and the box's image adds the 1.5.
    const PictureResult ended = decodePicture(cut + kEoi, clipped({}));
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

    // Larger than the box both ways, so most rows really crop the picture.
    const QSize big(1000, 700);
    const QImage picture = patternImage(big);
    const QByteArray baseline = qtJpeg(picture, false);
    const auto rgb = QImage::Format_RGB32;
    QTest::newRow("baseline 4:2:0") << baseline << kBox << kBox << rgb;
    // 640 ends exactly on a 16-pixel MCU of a 4:2:0 picture, while 641 ends one column into the
    // next. The two rows cover both kinds of edge for the chroma upsampling.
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
    // The first and the fourth component are stored in full and the two between them at half size
    // each way. The result is RGB32 for four channels as for three.
    QTest::newRow("YCCK") << libjpegJpeg(big, {JCS_CMYK, JCS_YCCK, {2, 2, 1, 1, 1, 1, 2, 2}})
                          << QSize(500, 300) << QSize(500, 300) << rgb;
    QTest::newRow("4:2:2") << libjpegJpeg(big, {JCS_RGB, JCS_YCbCr, {2, 1, 1, 1, 1, 1}}) << kBox
                           << kBox << rgb;
    QTest::newRow("4:4:4 one scan per component")
        << libjpegJpeg(big, {JCS_RGB, JCS_YCbCr, {1, 1, 1, 1, 1, 1}, false, true}) << kBox << kBox
        << rgb;
    // One chroma sample spans four columns, so an MCU is 32 pixels wide and the box's 250 columns
    // end inside the eighth.
    QTest::newRow("4:1:1 progressive")
        << libjpegJpeg(big, {JCS_RGB, JCS_YCbCr, {4, 1, 1, 1, 1, 1}, true}) << QSize(250, 100)
        << QSize(250, 100) << rgb;
    QTest::newRow("smaller than the box")
        << qtJpeg(patternImage({300, 200}), false) << kBox << QSize(300, 200) << rgb;
    // The noise holds an end and a start marker, so a loader that took the last end marker, or the
    // last start, would fail here.
    QTest::newRow("a trailer of 8 KB") << baseline + noise(8 * 1024, 2) << kBox << kBox << rgb;
    QTest::newRow("a trailer of 1 MB") << baseline + noise(kMiB, 3) << kBox << kBox << rgb;
    // A camera's stray bytes between segments: libjpeg warns and goes on, as Qt shows them.
    const qsizetype sos = baseline.indexOf("\xFF\xDA");
    QTest::newRow("stray bytes before a marker")
        << baseline.left(sos) + "\x00\x00\x00" + baseline.mid(sos) << kBox << kBox << rgb;
    // The box shows the first 617 of 1400 rows, 44 in a hundred, and the data is cut at 80. What
    // is missing lies below the box, so the picture may be shown.
    QTest::newRow("data ends after the box's rows")
        << cutScanData(qtJpeg(patternImage({700, 1400}), false), 0.8) << kBox << kBox << rgb;
    // A single-scan picture whose scan is whole lacks nothing the box shows.
    QTest::newRow("baseline without its end marker") << baseline.chopped(2) << kBox << kBox << rgb;
    // The box reaches the last row here, so the decoder has to use the scan data up to its final
    // byte and still not call it short.
    QTest::newRow("baseline without its end marker, every row in the box")
        << qtJpeg(patternImage({300, 200}), false).chopped(2) << kBox << QSize(300, 200) << rgb;
    // Only half of the end marker is gone: the FF left behind must not be taken for damaged data.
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
    const PictureResult load = loadPicture(clipped(path, box));
    QVERIFY2(!load.image.isNull(), qPrintable(load.error));
    QCOMPARE(load.reason, RefusalReason::None);
    QCOMPARE(load.image.size(), shownSize);
    QCOMPARE(load.image.format(), format);
    // The reference reads the same bytes with the same crop. Its format is compared before the
    // pixels, so a difference in format is reported as that. No tolerance is allowed in the
    // pixels.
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
    // The control for the rows below: the same picture with room enough is shown, so their
    // refusals come from what each row changes.
    QTest::newRow("within the budget")
        << progressive << 64 * kMiB << false << RefusalReason::None << "";
    // libjpeg has no backing store here: a coefficient buffer over the limit is an error.
    QTest::newRow("coefficient buffer over the budget")
        << progressive << 2 * kMiB << false << RefusalReason::OverBudget
        << "decoding needs more than the 2 MiB budget";
    QTest::newRow("huge header over the default budget")
        << hugeProgressiveHeaderCut() + kEoi << 320 * kMiB << false << RefusalReason::OverBudget
        << "decoding needs more than the 320 MiB budget";
    // A repeated scan is a progression libjpeg warns of (damaged): 127 scans each of its own.
    QTest::newRow("over the scan limit") << greyScans(127) << 64 * kMiB << false
                                         << RefusalReason::TooManyScans << "more than 100 scans";
    // The flag is set before the decoding starts, so the outcome does not depend on timing. The
    // next row does the same for a single scan, which is decoded without a buffer for the whole
    // picture.
    QTest::newRow("cancelled") << progressive << 64 * kMiB << true << RefusalReason::Cancelled
                               << "decoding cancelled";
    QTest::newRow("cancelled single-scan")
        << qtJpeg(patternImage({1000, 1000}), false) << 64 * kMiB << true
        << RefusalReason::Cancelled << "decoding cancelled";
    QTest::newRow("not a JPEG") << QByteArray("GIF89a") << 64 * kMiB << false
                                << RefusalReason::Undecodable << "not a readable JPEG";
    QTest::newRow("end marker inside the box's rows")
        << cutScanData(qtJpeg(patternImage({1000, 1000}), false), 0.2) << 64 * kMiB << false
        << RefusalReason::Damaged << "the JPEG data is damaged (premature end of data segment)";
    // Ends without any marker, so the reason is incomplete, where the row above, with its end
    // marker, is damaged.
    QTest::newRow("baseline cut inside the box's rows, no end marker")
        << qtJpeg(patternImage({1000, 1000}), false).first(20000) << 64 * kMiB << false
        << RefusalReason::Incomplete << "the picture data ends before the rows the box shows";
    // Cut right before the last scan's header: the scans before it are whole, and so the data
    // breaks off at a clean place. It still must not pass for a finished picture.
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
    // Set once per row and never changed while the decoder runs. The decoder gets a pointer to it,
    // so it must outlive the call.
    const std::atomic_bool cancel = cancelled;
    const PictureResult decoded = decodeJpegTopLeft(bytes, kBox, budget, 100, &cancel);
    QCOMPARE(decoded.reason, code);
    if (reason.isEmpty()) {
        QVERIFY2(!decoded.image.isNull(), qPrintable(decoded.error));
        // A limit that is not reached must leave no trace in the pixels.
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
    // What decodePicture() holds against the budget: the estimate for the box plus the file's own
    // bytes. Taken from the same estimate, so these two rows test the comparison; estimate() tests
    // the figures.
    const qint64 needs = estimateDecodeBytes(walkJpeg(progressive), kBox) + progressive.size();
    const int passes = PictureLimits().maxScanPasses;
    QTest::newRow("the estimate with the file equal to the budget")
        << progressive << needs << 100 << passes << RefusalReason::None;
    QTest::newRow("one byte more than the budget")
        << progressive << needs - 1 << 100 << passes << RefusalReason::OverBudget;
    // A hundred scans, each of its own band or bits; the work bound lifted, to reach the scan
    // limit on its own.
    const QByteArray hundred = greyScans(100);
    // By the reckoning used below, 99 scans of one coefficient cost 17 sixteenths each and the DC
    // scan 16, about 106 passes. The default work limit would refuse that first, hence the 1000.
    QTest::newRow("100 scans with the limit at 100")
        << hundred << 64 * kMiB << 100 << 1000 << RefusalReason::None;
    QTest::newRow("100 scans with the limit at 99")
        << hundred << 64 * kMiB << 99 << 1000 << RefusalReason::TooManyScans;
    // Grey: the DC scan (16 sixteenths of a pass over every block), coefficients 1 to 63 first at
    // 5 bits down and refined four times (79 each), then coefficients 1 to 5 refined once (21):
    // 432, exactly 27 passes.
    std::vector<jpeg_scan_info> script{{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 5}};
    // Four rounds, from bit 5 to 4, 4 to 3, 3 to 2 and 2 to 1. Each refinement must start at the
    // bit the scan before it ended on, or the progression would not be valid.
    for (int bit = 5; bit > 1; --bit)
        script.push_back({1, {0}, 1, 63, bit, bit - 1});
    // Takes only coefficients 1 to 5 down to the last bit. Its 21 sixteenths bring the sum to 432,
    // a whole number of passes, so that the limit can be met exactly.
    script.push_back({1, {0}, 1, 5, 1, 0});
    const QByteArray grey27 =
        libjpegJpeg(patternImage({800, 600}, QImage::Format_Grayscale8), greyEncoding(script));
    // Equal to the limit is still allowed; the next row lowers the limit by one and must be
    // refused.
    QTest::newRow("scans of exactly 27 passes with the limit at 27")
        << grey27 << 64 * kMiB << 100 << 27 << RefusalReason::None;
    QTest::newRow("scans of exactly 27 passes with the limit at 26")
        << grey27 << 64 * kMiB << 100 << 26 << RefusalReason::TooMuchWork;
    // A sequential scan decodes all 64 coefficients whatever band its header names: six grey
    // scans that claim only the DC coefficient are six whole passes of 79 sixteenths, 29.6 in all.
    QByteArray narrowBand = qtJpeg(patternImage({800, 600}, QImage::Format_Grayscale8), false);
    // Counted from the marker: two bytes of marker, two of length, one of component count and two
    // for the one component, then the first coefficient at 7 and the last at 8.
    narrowBand[narrowBand.indexOf("\xFF\xDA") + 8] = 0; // Se of the one scan
    QTest::newRow("sequential scans that claim a narrow band, with the default limit")
        << withFirstScanRepeated(narrowBand, 5) << 64 * kMiB << 100 << PictureLimits().maxScanPasses
        << RefusalReason::TooMuchWork;
    // The default must leave room for ordinary progressive files; this row and the next hold it to
    // that with two samplings.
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
    const PictureResult load = decodePicture(bytes, clipped({}), {budget, maxScans, maxScanPasses});
    QVERIFY2(load.reason == code, qPrintable(load.error));
    // A picture let through at the very edge has to be complete and exact. The decoder is then
    // tried alone with a fixed 64 MiB, and only for rows where nothing but the scan limit could
    // refuse: it is given neither the row's budget nor its limit on passes.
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
    QTest::newRow("rewritten in place, the same size") << "rewritten";
}

// Another writer at work while the file is read: what was read is no picture of any moment.
void TestPictures::fileChangedWhileRead()
{
    QFETCH(QString, change);
    const QString path = m_dir.filePath(QStringLiteral("changing.jpg"));
    const QByteArray jpeg = qtJpeg(patternImage({300, 200}), false);
    QVERIFY(writeFile(path, jpeg));
    {
        // An hour old, so the rewrite's time differs from it at any clock resolution.
        QFile old(path);
        // ReadWrite opens the file without emptying it; WriteOnly alone would truncate the
        // picture.
        QVERIFY(old.open(QIODevice::ReadWrite));
        QVERIFY(old.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                QFileDevice::FileModificationTime));
    }
    QByteArray buffer;
    // An undisturbed read first: it shows that the file and its old time are no cause for refusal.
    // Its bytes are compared before the second call reuses the buffer.
    const PictureFile whole = readPictureFile(path, 64 * kMiB, buffer);
    QCOMPARE(whole.reason, RefusalReason::None);
    QCOMPARE(whole.bytes.toByteArray(), jpeg);
    // The function passed in makes the change while the read is under way, through a second QFile,
    // as another program would. A QVERIFY that fails inside it leaves only the function, not the
    // test.
    const PictureFile read = readPictureFile(path, 64 * kMiB, buffer, [&] {
        QFile other(path);
        if (change == u"shrank") {
            QVERIFY(other.resize(jpeg.size() / 2));
        } else if (change == u"rewritten") {
            QVERIFY(other.open(QIODevice::ReadWrite));
            QByteArray changed = jpeg;
            // The size stays the same, and so do the first and last two bytes, the start and end
            // markers. Neither the length nor a glance at the ends gives the rewrite away.
            std::reverse(changed.begin() + 2, changed.end() - 2);
            QCOMPARE(other.write(changed), qint64(changed.size()));
        } else {
            QVERIFY(other.open(QIODevice::Append));
            // Doubling the file and adding a single byte must both be noticed.
            other.write(change == u"grew" ? jpeg : QByteArray("x"));
        }
    });
    QCOMPARE(read.reason, RefusalReason::ChangedWhileRead);
    QCOMPARE(read.error, QStringLiteral("the file changed while it was read"));
    // What was read before the change was noticed must not be handed on.
    QVERIFY(read.bytes.isEmpty());
}

// Aspect 16:9, 4:3 and 1:2 pictures into a 16:9 box, smaller ones, one exactly the box's size.
void TestPictures::placedSizes_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("clip");
    QTest::addColumn<QSize>("fit");
    QTest::addColumn<QSize>("shrink");
    const QSize box(1920, 1080);
    QTest::newRow("16:9, larger") << QSize(3840, 2160) << box << box << box << box;
    QTest::newRow("4:3, larger") << QSize(4000, 3000) << box << box << QSize(1440, 1080)
                                 << QSize(1440, 1080);
    // Clip cuts only the side that is too long, giving 1000 x 1080; fit and shrink scale both
    // sides by 0.54.
    QTest::newRow("1:2, larger") << QSize(1000, 2000) << box << QSize(1000, 1080)
                                 << QSize(540, 1080) << QSize(540, 1080);
    QTest::newRow("4:3, smaller: enlarged by fit only")
        << QSize(800, 600) << box << QSize(800, 600) << QSize(1440, 1080) << QSize(800, 600);
    QTest::newRow("wider only") << QSize(2000, 500) << box << QSize(1920, 500) << QSize(1920, 480)
                                << QSize(1920, 480);
    QTest::newRow("exactly the box") << box << box << box << box << box;
    // One row scaled by 0.0641 would vanish, so it is held at one.
    QTest::newRow("a strip: at least one row")
        << QSize(10000, 1) << QSize(641, 617) << QSize(641, 1) << QSize(641, 1) << QSize(641, 1);
    // 3 x 0.641 is 1.923, which goes to 2; rounding down would lose a row.
    QTest::newRow("rounded to the nearest pixel, not down")
        << QSize(1000, 3) << QSize(641, 617) << QSize(641, 3) << QSize(641, 2) << QSize(641, 2);
    // One empty side is enough to make the result invalid in each mode.
    QTest::newRow("an empty box") << QSize(100, 100) << QSize(0, 617) << QSize() << QSize()
                                  << QSize();
}

void TestPictures::placedSizes()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, box);
    QFETCH(QSize, clip);
    QFETCH(QSize, fit);
    QFETCH(QSize, shrink);
    QCOMPARE(placedSize(picture, box, ScaleMode::Clip), clip);
    QCOMPARE(placedSize(picture, box, ScaleMode::Fit), fit);
    QCOMPARE(placedSize(picture, box, ScaleMode::Shrink), shrink);
}

// Every prefix of a file in a buffer of exactly its size (a read past the end shows under the
// sanitizer): none is shown, and a prefix that holds the signature is refused as incomplete.
void TestPictures::rasterPrefixesAreNeverShown_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // How many first bytes are needed to know the format: 8 for PNG, 2 for BMP.
    QTest::addColumn<int>("signatureLength");
    const QImage picture = patternImage({23, 11});
    QTest::newRow("PNG, 8-bit RGB") << png(picture) << 8;
    QTest::newRow("PNG, 16-bit RGBA")
        << png(translucentImage({23, 11}).convertToFormat(QImage::Format_RGBA64)) << 8;
    QTest::newRow("BMP, 24-bit") << bmp(picture) << 2;
    QTest::newRow("BMP, 8-bit palette")
        << bmp(picture.convertToFormat(QImage::Format_Indexed8)) << 2;
    QTest::newRow("BMP, 1-bit") << bmp(picture.convertToFormat(QImage::Format_Mono)) << 2;
}

void TestPictures::rasterPrefixesAreNeverShown()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, signatureLength);
    // Stops one byte before the whole file, which is tried after the loop. Below the signature's
    // length the prefix must still be refused, but the reason is left open, as the format cannot
    // be known yet.
    for (qsizetype n = 0; n < bytes.size(); ++n) {
        const std::vector<char> prefix(bytes.begin(), bytes.begin() + n);
        const PictureResult load = decodePicture(QByteArrayView(prefix.data(), n), clipped({}));
        QVERIFY2(load.image.isNull(), qPrintable(QStringLiteral("shown at %1 bytes").arg(n)));
        if (n >= signatureLength)
            QVERIFY2(load.reason == RefusalReason::Incomplete,
                     qPrintable(QStringLiteral("%1 bytes: %2").arg(n).arg(load.error)));
    }
    // Shows that the refusals above came from the missing bytes, and not from a file that could
    // not be read anyway.
    const PictureResult whole = decodePicture(bytes, clipped({}));
    QVERIFY2(!whole.image.isNull(), qPrintable(whole.error));
}

void TestPictures::rasterShownAsQtShowsIt_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("shownSize");
    QTest::addColumn<QImage::Format>("format");

    const QImage picture = patternImage({400, 300});
    const QImage translucent = translucentImage({400, 300});
    const int clip = int(ScaleMode::Clip), fit = int(ScaleMode::Fit),
              shrink = int(ScaleMode::Shrink);
    const auto rgb = QImage::Format_RGB32, argb = QImage::Format_ARGB32_Premultiplied,
               grey = QImage::Format_Grayscale8;
    const QSize wide(320, 120), large(1000, 900);
    QTest::newRow("PNG RGB, clip") << png(picture) << wide << clip << wide << rgb;
    QTest::newRow("PNG RGB, clip, box larger")
        << png(picture) << large << clip << QSize(400, 300) << rgb;
    // Alpha is kept, but premultiplied, so the colours are scaled by it before they are compared.
    QTest::newRow("PNG RGBA, clip") << png(translucent) << wide << clip << wide << argb;
    QTest::newRow("PNG 16-bit RGBA, clip")
        << png(translucent.convertToFormat(QImage::Format_RGBA64)) << wide << clip << wide << argb;
    QTest::newRow("PNG grey, clip")
        << png(picture.convertToFormat(QImage::Format_Grayscale8)) << wide << clip << wide << grey;
    QTest::newRow("PNG palette, clip")
        << png(picture.convertToFormat(QImage::Format_Indexed8)) << wide << clip << wide << rgb;
    // 320 / 400 is 0.8 and 120 / 300 is 0.4; the smaller decides, so the image is 160 x 120.
    QTest::newRow("PNG RGB, fit: height bound")
        << png(picture) << wide << fit << QSize(160, 120) << rgb;
    QTest::newRow("PNG RGB, fit: enlarged")
        << png(picture) << large << fit << QSize(1000, 750) << rgb;
    // Here the width decides, at one half, and the alpha channel has to survive the smooth
    // scaling.
    QTest::newRow("PNG RGBA, fit")
        << png(translucent) << QSize(200, 400) << fit << QSize(200, 150) << argb;
    QTest::newRow("PNG RGB, shrink: larger picture")
        << png(picture) << wide << shrink << QSize(160, 120) << rgb;
    QTest::newRow("PNG RGB, shrink: smaller picture, own size")
        << png(picture) << large << shrink << QSize(400, 300) << rgb;
    QTest::newRow("PNG RGB, exactly the box")
        << png(picture) << QSize(400, 300) << fit << QSize(400, 300) << rgb;
    QTest::newRow("BMP 24-bit, clip") << bmp(picture) << wide << clip << wide << rgb;
    // The same picture with its rows stored from the top. It has to come out the right way up, and
    // the crop has to take the first rows, not the last.
    QTest::newRow("BMP top-down, clip") << topDown(bmp(picture)) << wide << clip << wide << rgb;
    QTest::newRow("BMP 8-bit palette, clip")
        << bmp(picture.convertToFormat(QImage::Format_Indexed8)) << wide << clip << wide << rgb;
    QTest::newRow("BMP 1-bit, clip")
        << bmp(picture.convertToFormat(QImage::Format_Mono)) << wide << clip << wide << rgb;
    QTest::newRow("BMP 24-bit, fit") << bmp(picture) << wide << fit << QSize(160, 120) << rgb;
    QTest::newRow("BMP 24-bit, shrink, box larger")
        << bmp(picture) << large << shrink << QSize(400, 300) << rgb;
}

// The image is what Qt's own reader gives for the box: its clip rectangle for clip, the whole
// picture resampled smoothly to the size for fit and shrink; in a format the box draws directly.
void TestPictures::rasterShownAsQtShowsIt()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, box);
    QFETCH(int, mode);
    QFETCH(QSize, shownSize);
    QFETCH(QImage::Format, format);
    // Qt may spread a smooth scale over its own thread pool, whose futex-based locks
    // ThreadSanitizer cannot see in the uninstrumented Qt: each handover would be reported as a
    // race. The scaled cases run in the other builds.
    if (kThreadSanitizer && ScaleMode(mode) != ScaleMode::Clip)
        QSKIP("Qt may scale over its own thread pool, which ThreadSanitizer cannot see");
    // An extension no format uses, so the name gives the loader no hint.
    const QString path = m_dir.filePath(QStringLiteral("shown.raster"));
    QVERIFY(writeFile(path, bytes));
    const PictureResult load = loadPicture({path, box, ScaleMode(mode)});
    QVERIFY2(!load.image.isNull(), qPrintable(load.error));
    QCOMPARE(load.reason, RefusalReason::None);
    QCOMPARE(load.image.size(), shownSize);
    QCOMPARE(load.image.format(), format);
    // Qt's reader is named by the signature, so it cannot try another format on the same bytes.
    const char *reader = bytes.startsWith("BM") ? "bmp" : "png";
    QImage qt =
        ScaleMode(mode) == ScaleMode::Clip ? qtClipped(bytes, box, reader) : qtWhole(bytes, reader);
    QVERIFY(!qt.isNull());
    // Scaled in the format Qt's reader gives and converted afterwards. At its own size the picture
    // is left alone, as resampling is not expected there either.
    if (qt.size() != shownSize)
        qt = qt.scaled(shownSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QCOMPARE(load.image, qt.convertToFormat(format));
}

// Files damaged as a copy or a disk damages them: bytes changed, a run removed, the end cut.
// Whatever the damage: a reason exactly when there is no image, an image no larger than the
// box, and a cut file never shown.
void TestPictures::mutatedRasterFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QImage picture = patternImage({61, 37});
    QTest::newRow("PNG, 8-bit RGB") << png(picture);
    QTest::newRow("PNG, 16-bit RGBA")
        << png(translucentImage({61, 37}).convertToFormat(QImage::Format_RGBA64));
    QTest::newRow("PNG, palette") << png(picture.convertToFormat(QImage::Format_Indexed8));
    QTest::newRow("BMP, 24-bit") << bmp(picture);
    QTest::newRow("BMP, 8-bit palette") << bmp(picture.convertToFormat(QImage::Format_Indexed8));
}

void TestPictures::mutatedRasterFiles()
{
    QFETCH(QByteArray, bytes);
    const QSize box(40, 30);
    // A fixed seed gives the same damage in each run, so a failing round can be found again by its
    // number.
    QRandomGenerator random(17);
    int shown = 0, refused = 0;
    for (int round = 0; round < 400; ++round) {
        QByteArray mutated = bytes;
        bool cut = false;
        switch (round % 3) {
        case 0: // a few bytes changed, the header's among them now and then
            for (int i = 0, n = 1 + random.bounded(4); i < n; ++i) {
                // Even rounds aim at the first 64 bytes, where the headers are; odd ones at the
                // whole file. The files must therefore be longer than 64 bytes.
                const qsizetype at = random.bounded(round % 2 ? mutated.size() : 64);
                mutated[at] = char(random.bounded(256));
            }
            break;
        case 1: { // a run of bytes removed from inside
            // Starts at byte 8 or later, so the signature stays and the damage gets as far as the
            // format's own checks. The run is 1 to 64 bytes long and leaves at least the last byte
            // in place.
            const qsizetype at = 8 + random.bounded(mutated.size() - 16);
            mutated.remove(at,
                           1 + random.bounded(std::min<qsizetype>(64, mutated.size() - at - 1)));
            break;
        }
        default: // the end cut off
            // The new length is below the old one in each case, so at least one byte is gone and
            // the file must not be shown. It may be zero.
            mutated.truncate(random.bounded(mutated.size()));
            cut = true;
            break;
        }
        const std::vector<char> exact(mutated.begin(), mutated.end());
        // Each kind of damage goes with one scale mode: the round's remainder by three picks both.
        // The bytes are copied to a buffer of exactly their size, so that a read past the end
        // shows under the sanitizer.
        const PictureResult load =
            decodePicture(QByteArrayView(exact.data(), qsizetype(exact.size())),
                          {QString(), box, ScaleMode(round % 3 == 0 ? 0 : round % 3)});
        // The image, the reason and the message have to agree: either an image with no reason and
        // no text, or no image with both.
        QCOMPARE(load.image.isNull(), load.reason != RefusalReason::None);
        QCOMPARE(load.image.isNull(), !load.error.isEmpty());
        if (cut)
            QVERIFY2(load.image.isNull(), qPrintable(QStringLiteral("round %1").arg(round)));
        if (!load.image.isNull()) {
            // Holds even if the damage changed the dimensions in the header: what is shown must
            // never outgrow the box.
            QVERIFY(load.image.width() <= box.width() && load.image.height() <= box.height());
            ++shown;
        } else {
            ++refused;
        }
    }
    QVERIFY(refused > 0); // the damage reached the checks
}

// Palette, 1-bit and grey pictures shrunk more than 2:1 keep their colours and are smoothed as a
// 32-bit picture is: Qt's smooth scaling of a 1-bit image drops its palette, and it samples an
// 8-bit one.
void TestPictures::scaledKeepsItsColours_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage>("picture"); // what the file holds, in 32 bits
    QTest::addColumn<bool>("colour");

    // Stripes of two colours one pixel wide: sampling gives one of them, smoothing their mean.
    QImage mono(QSize(90, 60), QImage::Format_Mono);
    mono.setColorTable({qRgb(200, 30, 30), qRgb(30, 30, 200)});
    // The stripes move over by one column every seven rows, so the two colours change places down
    // the picture and a scaler cannot hit the same one throughout.
    for (int y = 0; y < mono.height(); ++y)
        for (int x = 0; x < mono.width(); ++x)
            mono.setPixel(x, y, (x + y / 7) % 2);
    QImage palette = patternImage({90, 60}).convertToFormat(QImage::Format_Indexed8);
    QImage grey = patternImage({90, 60}, QImage::Format_Grayscale8);
    QTest::newRow("BMP, 1-bit colour")
        << bmp(mono) << mono.convertToFormat(QImage::Format_RGB32) << true;
    QTest::newRow("BMP, 8-bit palette")
        << bmp(palette) << palette.convertToFormat(QImage::Format_RGB32) << true;
    QTest::newRow("BMP, 8-bit grey") << bmp(grey.convertToFormat(QImage::Format_Indexed8))
                                     << grey.convertToFormat(QImage::Format_RGB32) << false;
    QTest::newRow("PNG, 1-bit colour")
        << png(mono) << mono.convertToFormat(QImage::Format_RGB32) << true;
    QTest::newRow("PNG, 8-bit palette")
        << png(palette) << palette.convertToFormat(QImage::Format_RGB32) << true;
    QTest::newRow("PNG, 8-bit grey")
        << png(grey) << grey.convertToFormat(QImage::Format_RGB32) << false;
}

void TestPictures::scaledKeepsItsColours()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QImage, picture);
    QFETCH(bool, colour);
    if (kThreadSanitizer)
        QSKIP("Qt may scale over its own thread pool, which ThreadSanitizer cannot see");
    const QSize box(30, 30); // 3:1
    // 90 x 60 at a third is 30 x 20. The reference is scaled from the 32-bit picture, where no
    // palette can be lost.
    const QImage expected =
        picture.scaled(QSize(30, 20), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The picture is larger than the box, so shrink has to give exactly what fit does.
    for (const ScaleMode mode : {ScaleMode::Fit, ScaleMode::Shrink}) {
        const PictureResult load = decodePicture(bytes, {QString(), box, mode});
        QVERIFY2(!load.image.isNull(), qPrintable(load.error));
        QCOMPARE(load.image.format(), QImage::Format_RGB32);
        QCOMPARE(load.image, expected);
        // A pixel from the middle of the 30 x 20 image. Equal channels in a coloured picture would
        // mean that its palette was lost, and unequal ones in a grey picture that colour was
        // brought in.
        const QRgb middle = load.image.pixel(15, 10);
        QCOMPARE(qRed(middle) == qGreen(middle) && qGreen(middle) == qBlue(middle), !colour);
    }
    // The placement the stand-in pictures share, on the image as Qt's reader gives it.
    const QImage read = QImage::fromData(bytes);
    // Makes sure that Qt's reader really hands over a palette, 1-bit or grey image; with a 32-bit
    // one the comparison below would prove nothing.
    QVERIFY(read.depth() < 32);
    QCOMPARE(placedImage(read, box, ScaleMode::Fit).convertToFormat(QImage::Format_RGB32),
             expected);
}

QTEST_GUILESS_MAIN(TestPictures)
#include "tst_pictures.moc"
