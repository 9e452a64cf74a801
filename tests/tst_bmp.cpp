// The BMP reader: its headers and where the pixels lie, what it refuses and why, and pixels as
// an independent decoder (netpbm's bmptopnm, ImageMagick's convert) reads the same files.
#include "BmpDecoder.h"
#include "LoadPicture.h"
#include "PictureFixtures.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <vector>

namespace {

constexpr QSize kBox(641, 617);

// Colour in every channel, different in each row and column.
QImage gradientImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 11) & 0xFF, (y * 13) & 0xFF, ((x + y) * 5) & 0xFF));
    return image;
}

QByteArray bmp(const QImage &image)
{
    return qtEncoded(image, "bmp");
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out += char(v);
    return out;
}

// Rows of pixels of `bits` (16 or 32) from pixel(x, y), the bottom row first, each padded to
// whole 32-bit words.
QByteArray packedRows(QSize size, int bits, const std::function<quint32(int, int)> &pixel)
{
    QByteArray out;
    for (int y = size.height() - 1; y >= 0; --y) {
        QByteArray row;
        for (int x = 0; x < size.width(); ++x)
            for (int b = 0; b < bits / 8; ++b)
                row += char(pixel(x, y) >> (8 * b));
        out += row + QByteArray((4 - row.size() % 4) % 4, '\0');
    }
    return out;
}

// Palette indices of `bits` (1, 4 or 8) from index(x, y), packed and padded the same way.
QByteArray indexRows(QSize size, int bits, const std::function<int(int, int)> &index)
{
    QByteArray out;
    for (int y = size.height() - 1; y >= 0; --y) {
        QByteArray row((size.width() * bits + 31) / 32 * 4, '\0');
        for (int x = 0; x < size.width(); ++x) {
            const int at = x * bits;
            row[at / 8] = char(uchar(row[at / 8]) | index(x, y) << (8 - bits - at % 8));
        }
        out += row;
    }
    return out;
}

// The runs an encoder writes for rows of indices (the bottom row first as stored): a run where
// an index repeats three times or more, absolute runs of three or more between, runs of one or
// (RLE4) two alternating indices for what is left, an end of row after each row and the end of
// the bitmap.
QByteArray runLength(QSize size, bool four, const std::function<int(int, int)> &index)
{
    QByteArray out;
    const int width = size.width();
    for (int y = size.height() - 1; y >= 0; --y) {
        const auto at = [&](int x) { return index(x, y); };
        const auto repeats = [&](int x) {
            int n = 1;
            while (x + n < width && n < 255 && at(x + n) == at(x))
                ++n;
            return n;
        };
        int x = 0;
        while (x < width) {
            if (const int n = repeats(x); n >= 3) {
                out += char(n);
                out += char(four ? at(x) << 4 | at(x) : at(x));
                x += n;
                continue;
            }
            int m = 0;
            while (x + m < width && m < 255 && repeats(x + m) < 3)
                ++m;
            if (m >= 3) {
                QByteArray run;
                for (int i = 0; i < m; ++i) {
                    if (!four)
                        run += char(at(x + i));
                    else if (i % 2 == 0)
                        run += char(at(x + i) << 4);
                    else
                        run[run.size() - 1] = char(uchar(run.back()) | at(x + i));
                }
                out += char(0);
                out += char(m);
                out += run + QByteArray(run.size() % 2, '\0');
                x += m;
            } else if (four && x + 1 < width) {
                out += char(2);
                out += char(at(x) << 4 | at(x + 1));
                x += 2;
            } else {
                out += char(1);
                out += char(four ? at(x) << 4 : at(x));
                x += 1;
            }
        }
        out += bytes({0, 0});
    }
    return out + bytes({0, 1});
}

// Empty when the images hold the same pixels, each channel within tolerance; else the first
// that differs, in both.
QString firstDifference(const QImage &ours, const QImage &other, int tolerance = 0)
{
    if (ours.size() != other.size())
        return QStringLiteral("sizes differ");
    const auto near = [tolerance](QRgb a, QRgb b) {
        return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
               qAbs(qBlue(a) - qBlue(b)) <= tolerance;
    };
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x)
            if (!near(ours.pixel(x, y), other.pixel(x, y)))
                return QStringLiteral("at %1, %2: %3 against %4")
                    .arg(x)
                    .arg(y)
                    .arg(QColor(ours.pixel(x, y)).name(), QColor(other.pixel(x, y)).name());
    return {};
}

QList<QRgb> paletteOf(int colours)
{
    QList<QRgb> palette;
    for (int i = 0; i < colours; ++i)
        palette.append(qRgb((i * 53) & 0xFF, (i * 101 + 40) & 0xFF, (255 - i * 29) & 0xFF));
    return palette;
}

// A run-length file of `size` with a palette of `colours`, over the data given.
QByteArray runLengthFile(QSize size, bool four, int colours, const QByteArray &data)
{
    return bmpFile({.width = size.width(),
                    .height = size.height(),
                    .bits = four ? 4 : 8,
                    .compression = four ? 2u : 1u,
                    .dataSize = quint32(data.size()),
                    .coloursUsed = quint32(colours),
                    .palette = paletteOf(colours)},
                   data);
}

// RLE8 over 4 x 2 pixels and 4 colours; the data given as its bytes.
QByteArray rle8(std::initializer_list<int> data)
{
    return runLengthFile({4, 2}, false, 4, bytes(data));
}

QByteArray rle4(std::initializer_list<int> data)
{
    return runLengthFile({4, 2}, true, 4, bytes(data));
}

// A V4 header (masks inside it) over 16- or 32-bit pixels.
QByteArray maskedFile(QSize size, int bits, const QList<quint32> &masks,
                      const std::function<quint32(int, int)> &pixel, int infoSize = 108,
                      quint32 compression = 3)
{
    return bmpFile({.infoSize = infoSize,
                    .width = size.width(),
                    .height = size.height(),
                    .bits = bits,
                    .compression = compression,
                    .masks = masks},
                   packedRows(size, bits, pixel));
}

} // namespace

class TestBmp : public QObject
{
    Q_OBJECT

  private slots:
    void layouts_data();
    void layouts();
    void refusals_data();
    void refusals();
    void pixelsAsAnotherDecoderReadsThem_data();
    void pixelsAsAnotherDecoderReadsThem();
    void alphaChannels_data();
    void alphaChannels();
    void pixelsADeltaSkipsShowTheFirstColour();
    void prefixesAreNeverShown_data();
    void prefixesAreNeverShown();
    void estimateAgainstTheBudget_data();
    void estimateAgainstTheBudget();

  private:
    QTemporaryDir m_dir;
};

void TestBmp::layouts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("endOffset"); // -1: the whole data
    QTest::addColumn<QString>("error");

    const QSize size(30, 20);
    const QImage picture = gradientImage(size);
    const QByteArray rgbBmp = bmp(picture);
    QTest::newRow("24-bit") << rgbBmp << size << true << -1 << "";
    QTest::newRow("8-bit palette")
        << bmp(picture.convertToFormat(QImage::Format_Indexed8)) << size << true << -1 << "";
    QTest::newRow("1-bit") << bmp(picture.convertToFormat(QImage::Format_Mono)) << size << true
                           << -1 << "";
    QTest::newRow("top-down") << topDown(rgbBmp) << size << true << -1 << "";
    QTest::newRow("bytes after the pixels")
        << rgbBmp + "trailer" << size << true << int(rgbBmp.size()) << "";
    QTest::newRow("one byte short") << rgbBmp.left(rgbBmp.size() - 1) << size << false << -1 << "";
    QTest::newRow("headers only") << rgbBmp.left(54) << size << false << -1 << "";
    QTest::newRow("file header only") << rgbBmp.left(14) << QSize() << false << -1 << "";
    // 4 x 2 at 24 bits: rows of 12 bytes; at 1 bit: rows of 4 bytes after a 2-colour palette.
    QTest::newRow("crafted 24-bit") << bmpFile({}, 24) << QSize(4, 2) << true << -1 << "";
    QTest::newRow("crafted 24-bit short") << bmpFile({}, 23) << QSize(4, 2) << false << -1 << "";
    QTest::newRow("OS/2 header, 24-bit")
        << bmpFile({.infoSize = 12}, 24) << QSize(4, 2) << true << -1 << "";
    QTest::newRow("1-bit after its palette")
        << bmpFile({.bits = 1}, 8) << QSize(4, 2) << true << -1 << "";
    QTest::newRow("1-bit cut in its pixels")
        << bmpFile({.bits = 1}, 7) << QSize(4, 2) << false << -1 << "";
    QTest::newRow("16-bit bit fields")
        << bmpFile({.bits = 16, .compression = 3}, 16) << QSize(4, 2) << true << -1 << "";
    QTest::newRow("pixels after a gap")
        << bmpFile({.pixelOffset = 200}, 24) << QSize(4, 2) << true << -1 << "";
    QTest::newRow("pixels after a gap, short")
        << bmpFile({.pixelOffset = 200}, 20) << QSize(4, 2) << false << -1 << "";
    QTest::newRow("RLE8 of its stated size")
        << bmpFile({.bits = 8, .compression = 1, .dataSize = 6}, 6) << QSize(4, 2) << true << -1
        << "";
    QTest::newRow("RLE8 short of its stated size")
        << bmpFile({.bits = 8, .compression = 1, .dataSize = 6}, 5) << QSize(4, 2) << false << -1
        << "";
    QTest::newRow("RLE8 without a size") << bmpFile({.bits = 8, .compression = 1}, 6) << QSize()
                                         << false << -1 << "run-length data with no size";
    QTest::newRow("56-byte header") << bmpFile({.infoSize = 56}, 24) << QSize() << false << -1
                                    << "an information header of 56 bytes";
    QTest::newRow("compression 4") << bmpFile({.compression = 4}, 24) << QSize() << false << -1
                                   << "compression 4 at 24 bits a pixel";
    QTest::newRow("RLE8 at 24 bits") << bmpFile({.compression = 1, .dataSize = 6}, 24) << QSize()
                                     << false << -1 << "compression 1";
    QTest::newRow("zero width") << bmpFile({.width = 0}, 24) << QSize() << false << -1
                                << "0 x 2 pixels";
    QTest::newRow("two planes") << bmpFile({.planes = 2}, 24) << QSize() << false << -1
                                << "2 planes";
    QTest::newRow("2 bits a pixel")
        << bmpFile({.bits = 2}, 24) << QSize() << false << -1 << "2 bits a pixel";
    QTest::newRow("300 colours") << bmpFile({.bits = 8, .coloursUsed = 300}, 8) << QSize() << false
                                 << -1 << "a palette of 300 colours";
    // Rows of 2^31 - 1 pixels at 32 bits, 2^31 - 1 of them: no overflow, just too short.
    QTest::newRow("2^31 - 1 square")
        << bmpFile({.width = 0x7FFFFFFF, .height = 0x7FFFFFFF, .bits = 32}, 16)
        << QSize(0x7FFFFFFF, 0x7FFFFFFF) << false << -1 << "";

    // The masks after a 40-byte header, 12 or 16 bytes of them, come before the pixel data.
    const QByteArray masks = bmpFile({.bits = 16, .compression = 3}, 16);
    QTest::newRow("bit fields, cut 8 bytes short")
        << masks.left(masks.size() - 8) << QSize(4, 2) << false << -1 << "";
    const QByteArray alphaMasks =
        bmpFile({.bits = 16, .compression = 6, .masks = {0x0F00, 0x00F0, 0x000F, 0xF000}}, 16);
    QTest::newRow("alpha bit fields") << alphaMasks << QSize(4, 2) << true << -1 << "";
    QTest::newRow("alpha bit fields, cut 4 bytes short")
        << alphaMasks.left(alphaMasks.size() - 4) << QSize(4, 2) << false << -1 << "";
    QTest::newRow("alpha bit fields, cut in the masks")
        << alphaMasks.left(14 + 40 + 14) << QSize(4, 2) << false << -1 << "";
    QTest::newRow("bit fields in a V4 header") << bmpFile({.infoSize = 108,
                                                           .bits = 32,
                                                           .compression = 3,
                                                           .masks = {0xFF0000, 0xFF00, 0xFF, 0}},
                                                          32)
                                               << QSize(4, 2) << true << -1 << "";
    QTest::newRow("bit masks before a pixel offset that ignores them")
        << bmpFile({.bits = 16, .compression = 3, .pixelOffset = 54}, 16) << QSize() << false << -1
        << "the bit masks run into the pixel data (bit masks to byte 66, pixels from byte 54)";
    QTest::newRow("pixels said to start inside the headers")
        << bmpFile({.bits = 16, .pixelOffset = 14 + 39}, 16) << QSize() << false << -1
        << "the pixel data starts at byte 53, inside the headers";
    // OS/2's 12-byte header: 3 bytes a palette entry, 256 of them at 8 bits.
    QTest::newRow("OS/2 palette into the pixels")
        << bmpFile({.infoSize = 12, .bits = 8, .pixelOffset = 14 + 12 + 3 * 16}, 8) << QSize()
        << false << -1
        << "the palette runs into the pixel data (palette to byte 794, pixels from byte 74)";
    QTest::newRow("Huffman-coded OS/2 2.x")
        << bmpFile({.infoSize = 64, .bits = 16, .compression = 3}, 16) << QSize() << false << -1
        << "compression 3 at 16 bits a pixel";
}

void TestBmp::layouts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(bool, complete);
    QFETCH(int, endOffset);
    QFETCH(QString, error);
    const BmpLayout layout = readBmpLayout(bytes);
    QVERIFY2(error.isEmpty() ? layout.error.isEmpty() : layout.error.contains(error),
             qPrintable(layout.error));
    if (!error.isEmpty())
        return;
    QCOMPARE(layout.complete, complete);
    QCOMPARE(layout.size, size);
    if (complete)
        QCOMPARE(layout.endOffset, endOffset < 0 ? bytes.size() : endOffset);
}

void TestBmp::refusals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("code"); // the reason's name; "none" for a picture shown
    QTest::addColumn<QString>("error");

    // Run-length data over 4 x 2 pixels and 4 colours, the bottom row first.
    QTest::newRow("RLE8, two rows and the end") << rle8({4, 1, 0, 0, 4, 2, 0, 1}) << "none"
                                                << "";
    QTest::newRow("RLE8, an end of row after the last row")
        << rle8({4, 1, 0, 0, 4, 2, 0, 0, 0, 1}) << "none"
        << "";
    QTest::newRow("RLE8, the last row ended early") << rle8({4, 1, 0, 0, 2, 2, 0, 1}) << "none"
                                                    << "";
    QTest::newRow("RLE8, the data ends after the last row") << rle8({4, 1, 0, 0, 4, 2}) << "none"
                                                            << "";
    QTest::newRow("RLE8, a delta inside the picture") << rle8({0, 2, 2, 1, 2, 3, 0, 1}) << "none"
                                                      << "";
    QTest::newRow("RLE8, absolute runs")
        << rle8({0, 3, 1, 2, 3, 0, 1, 0, 0, 0, 0, 4, 3, 2, 1, 0, 0, 1}) << "none"
        << "";
    QTest::newRow("RLE8, a run past the end of its row")
        << rle8({5, 1, 0, 0, 4, 2, 0, 1}) << "damaged"
        << "the BMP data is damaged (a run of 5 pixels past the end of row 0 at pixel 0)";
    QTest::newRow("RLE8, an absolute run past the end of its row")
        << rle8({2, 1, 0, 3, 1, 2, 3, 0, 0, 1}) << "damaged"
        << "a run of 3 pixels past the end of row 0 at pixel 2";
    QTest::newRow("RLE8, a run past the last row")
        << rle8({4, 1, 0, 0, 4, 2, 0, 0, 1, 1, 0, 1}) << "damaged"
        << "a run past the picture's last row";
    QTest::newRow("RLE8, an end of row past the last row")
        << rle8({4, 1, 0, 0, 4, 2, 0, 0, 0, 0, 0, 1}) << "damaged"
        << "an end of row past the picture's last row";
    QTest::newRow("RLE8, a delta past the end of the row")
        << rle8({0, 2, 5, 0, 0, 1}) << "damaged"
        << "a delta of 5, 0 from pixel 0 of row 0";
    QTest::newRow("RLE8, a delta past the last row") << rle8({0, 2, 0, 2, 0, 1}) << "damaged"
                                                     << "a delta of 0, 2 from pixel 0 of row 0";
    QTest::newRow("RLE8, the end of the bitmap before the last row")
        << rle8({4, 1, 0, 1}) << "damaged"
        << "the runs end with 1 of 2 rows drawn";
    QTest::newRow("RLE8, the end of the bitmap before the last row, after an end of row")
        << runLengthFile({4, 3}, false, 4, bytes({4, 1, 0, 0, 0, 1})) << "damaged"
        << "the runs end with 1 of 3 rows drawn";
    QTest::newRow("RLE8, the data ends before the last row")
        << rle8({4, 1, 0, 0}) << "damaged"
        << "the runs end with 1 of 2 rows drawn";
    QTest::newRow("RLE8, the data ends inside a delta") << rle8({4, 1, 0, 0, 0, 2, 1}) << "damaged"
                                                        << "the data ends inside a delta";
    QTest::newRow("RLE8, the data ends inside an absolute run")
        << rle8({4, 1, 0, 0, 0, 4, 1, 2}) << "damaged"
        << "the data ends inside a run of 4 pixels";
    QTest::newRow("RLE8, an index beyond the palette in a run")
        << rle8({4, 7, 0, 0, 4, 2, 0, 1}) << "damaged"
        << "colour index 7 beyond the palette of 4 colours";
    QTest::newRow("RLE8, an index beyond the palette in an absolute run")
        << rle8({0, 4, 1, 2, 9, 1, 0, 0, 4, 2, 0, 1}) << "damaged"
        << "colour index 9 beyond the palette of 4 colours";
    QTest::newRow("RLE4, alternating indices") << rle4({4, 0x12, 0, 0, 4, 0x30, 0, 1}) << "none"
                                               << "";
    // Only the first of a run of one's two indices is drawn.
    QTest::newRow("RLE4, an unused second index")
        << rle4({1, 0x1F, 3, 0x22, 0, 0, 4, 0x33, 0, 1}) << "none"
        << "";
    QTest::newRow("RLE4, a run past the end of its row")
        << rle4({6, 0x12, 0, 1}) << "damaged"
        << "a run of 6 pixels past the end of row 0";
    QTest::newRow("RLE4, an index beyond the palette")
        << rle4({2, 0x15, 2, 0x11, 0, 0, 4, 0x22, 0, 1}) << "damaged"
        << "colour index 5 beyond the palette of 4 colours";
    QTest::newRow("RLE4, an index beyond the palette in an absolute run")
        << rle4({0, 3, 0x12, 0xE0, 1, 0, 0, 0, 4, 0x22, 0, 1}) << "damaged"
        << "colour index 14 beyond the palette of 4 colours";
    QTest::newRow("8-bit, an index beyond a palette of 4")
        << bmpFile({.bits = 8, .coloursUsed = 4},
                   indexRows({4, 2}, 8, [](int x, int y) { return x == 3 && y == 0 ? 9 : x; }))
        << "damaged"
        << "colour index 9 beyond the palette of 4 colours";
    QTest::newRow("4-bit, an index beyond a palette of 3")
        << bmpFile({.bits = 4, .coloursUsed = 3},
                   indexRows({4, 2}, 4, [](int x, int) { return x; }))
        << "damaged"
        << "colour index 3 beyond the palette of 3 colours";

    // Bit masks other than those shown are named.
    const auto pixel = [](int, int) { return quint32(0); };
    QTest::newRow("10-10-10-2")
        << maskedFile({4, 2}, 32, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, pixel)
        << "unsupported"
        << "an unsupported BMP: bit masks red 3FF00000, green 000FFC00, blue 000003FF, alpha "
           "C0000000 (10-10-10-2 bits) are not shown";
    QTest::newRow("11-11-10") << maskedFile({4, 2}, 32, {0xFFE00000, 0x001FFC00, 0x3FF, 0}, pixel)
                              << "unsupported"
                              << "(11-11-10-0 bits)";
    QTest::newRow("3-10-3") << maskedFile({4, 2}, 16, {0xE000, 0x1FF8, 0x0007}, pixel, 40)
                            << "unsupported"
                            << "red E000, green 1FF8, blue 0007, alpha 0000";
    QTest::newRow("6-5-5") << maskedFile({4, 2}, 16, {0xFC00, 0x03E0, 0x001F}, pixel, 40)
                           << "unsupported"
                           << "(6-5-5-0 bits)";
    QTest::newRow("a mask in two pieces")
        << maskedFile({4, 2}, 16, {0xF00F, 0x0FC0, 0x0030}, pixel, 40) << "unsupported"
        << "(not each one run of bits)";
    QTest::newRow("overlapping masks")
        << maskedFile({4, 2}, 16, {0xF800, 0x07E0, 0x07C0}, pixel, 40) << "unsupported"
        << "red F800, green 07E0, blue 07C0";
    QTest::newRow("a mask beyond 16 bits")
        << maskedFile({4, 2}, 16, {0x1F0000, 0x07E0, 0x001F}, pixel, 40) << "unsupported"
        << "red 1F0000";

    // A complete file whose palette the pixels overlap: no copy will ever finish it.
    QTest::newRow("OS/2 palette into the pixels")
        << bmpFile({.infoSize = 12,
                    .width = 4,
                    .height = 2,
                    .bits = 8,
                    .pixelOffset = 14 + 12 + 3 * 16},
                   8 + 3 * 240)
        << "undecodable"
        << "not a readable BMP: the palette runs into the pixel data (palette to byte 794, "
           "pixels from byte 74)";
    const QByteArray masks = bmpFile({.bits = 16, .compression = 3}, 16);
    QTest::newRow("bit fields, cut 8 bytes short") << masks.left(masks.size() - 8) << "incomplete"
                                                   << "the BMP data ends early (incomplete file)";
}

void TestBmp::refusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, code);
    QFETCH(QString, error);
    const PictureResult load = decodePicture(bytes, {QString(), kBox, ScaleMode::Clip});
    QVERIFY2(load.error.contains(error), qPrintable(load.error));
    QCOMPARE(QString::fromLatin1(refusalName(load.reason)), code);
    QCOMPARE(load.image.isNull(), code != u"none");
}

// Generated files against another decoder's reading of them, pixel for pixel: bmptopnm scales
// each channel to the full range as the reader should (ImageMagick fills 4-bit channels only to
// 240); ImageMagick reads the masks after a 40-byte header, which bmptopnm takes for pixels, and
// the masks of 32-bit pixels, which bmptopnm ignores.
void TestBmp::pixelsAsAnotherDecoderReadsThem_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("decoder"); // bmptopnm or convert
    // ImageMagick widens 5 and 6 bits by repeating their top bits, 1 above netpbm's rounding
    // down for some levels.
    QTest::addColumn<int>("tolerance");

    // Every level of each channel somewhere in the picture.
    const QSize levels(64, 32);
    const auto rgb565 = [](int x, int y) { return quint32(y << 11 | x << 5 | ((x + y) & 31)); };
    QTest::newRow("16-bit 5-6-5") << maskedFile(levels, 16, {0xF800, 0x07E0, 0x001F, 0}, rgb565)
                                  << "bmptopnm" << 0;
    QTest::newRow("16-bit 5-6-5 after a 40-byte header")
        << maskedFile(levels, 16, {0xF800, 0x07E0, 0x001F}, rgb565, 40) << "convert" << 1;
    QTest::newRow("16-bit 5-6-5, blue at the top")
        << maskedFile(levels, 16, {0x001F, 0x07E0, 0xF800, 0}, rgb565) << "bmptopnm" << 0;
    const auto rgb555 = [](int x, int y) {
        return quint32((y & 31) << 10 | (x & 31) << 5 | ((x * 3 + y) & 31));
    };
    QTest::newRow("16-bit 5-5-5 uncompressed")
        << maskedFile(levels, 16, {}, rgb555, 40, 0) << "bmptopnm" << 0;
    QTest::newRow("16-bit 5-5-5 masks")
        << maskedFile(levels, 16, {0x7C00, 0x03E0, 0x001F, 0}, rgb555) << "bmptopnm" << 0;
    // Alpha at its full value, so the premultiplied colour is the colour.
    QTest::newRow("16-bit 5-5-5-1, opaque")
        << maskedFile(levels, 16, {0x7C00, 0x03E0, 0x001F, 0x8000},
                      [&](int x, int y) { return rgb555(x, y) | 0x8000; })
        << "bmptopnm" << 0;
    QTest::newRow("16-bit 4-4-4-4, opaque")
        << maskedFile({16, 16}, 16, {0x0F00, 0x00F0, 0x000F, 0xF000},
                      [](int x, int y) { return quint32(0xF000 | y << 8 | x << 4 | (x ^ y)); })
        << "bmptopnm" << 0;
    const auto rgb888 = [](int x, int y) {
        return quint32((x * 4) << 16 | (y * 8) << 8 | ((x + y) * 3 & 0xFF));
    };
    QTest::newRow("32-bit 8-8-8 uncompressed")
        << maskedFile(levels, 32, {}, rgb888, 40, 0) << "bmptopnm" << 0;
    QTest::newRow("32-bit 8-8-8, red in the low byte")
        << maskedFile(levels, 32, {0x000000FF, 0x0000FF00, 0x00FF0000, 0}, rgb888) << "convert"
        << 0;
    QTest::newRow("32-bit 8-8-8, in the top three bytes")
        << maskedFile(levels, 32, {0xFF000000, 0x00FF0000, 0x0000FF00, 0},
                      [&](int x, int y) { return rgb888(x, y) << 8; })
        << "convert" << 0;
    QTest::newRow("32-bit 8-8-8-8, opaque")
        << maskedFile(levels, 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
                      [&](int x, int y) { return rgb888(x, y) | 0xFF000000; })
        << "bmptopnm" << 0;

    const QImage picture = gradientImage({37, 23});
    QTest::newRow("24-bit") << bmp(picture) << "bmptopnm" << 0;
    QTest::newRow("24-bit, top-down") << topDown(bmp(picture)) << "bmptopnm" << 0;
    QTest::newRow("24-bit, OS/2 header")
        << bmpFile({.infoSize = 12, .width = 37, .height = 23}, bmp(picture).mid(54)) << "bmptopnm"
        << 0;
    QTest::newRow("8-bit palette")
        << bmp(picture.convertToFormat(QImage::Format_Indexed8)) << "bmptopnm" << 0;
    QTest::newRow("1-bit") << bmp(picture.convertToFormat(QImage::Format_Mono)) << "bmptopnm" << 0;
    const auto index = [](int colours) {
        return [colours](int x, int y) {
            return ((x / 3) * (y + 1) + (x > 20 ? x * 7 : 0)) % colours;
        };
    };
    QTest::newRow("4-bit palette of 11")
        << bmpFile(
               {.width = 37, .height = 23, .bits = 4, .coloursUsed = 11, .palette = paletteOf(11)},
               indexRows({37, 23}, 4, index(11)))
        << "bmptopnm" << 0;
    QTest::newRow("RLE8") << runLengthFile({37, 23}, false, 200,
                                           runLength({37, 23}, false, index(200)))
                          << "bmptopnm" << 0;
    QTest::newRow("RLE4") << runLengthFile({37, 23}, true, 16, runLength({37, 23}, true, index(16)))
                          << "bmptopnm" << 0;
}

void TestBmp::pixelsAsAnotherDecoderReadsThem()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, decoder);
    QFETCH(int, tolerance);
    if (QStandardPaths::findExecutable(decoder).isEmpty())
        QSKIP("the other decoder is not installed (scripts/deps installs it)");
    const QString path = m_dir.filePath(QStringLiteral("against.bmp"));
    QVERIFY(writeFile(path, bytes));
    QProcess process;
    process.start(decoder, decoder == u"bmptopnm" ? QStringList{path}
                                                  : QStringList{path, QStringLiteral("ppm:-")});
    QVERIFY(process.waitForFinished(30000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    const QImage other = QImage::fromData(process.readAllStandardOutput(), "PPM");
    QVERIFY(!other.isNull());

    const PictureResult load = loadPicture({path, kBox, ScaleMode::Clip});
    QVERIFY2(!load.image.isNull(), qPrintable(load.error));
    const QString difference =
        firstDifference(load.image.convertToFormat(QImage::Format_RGB32),
                        other.convertToFormat(QImage::Format_RGB32), tolerance);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// Alpha from its mask, scaled to the full range; the colour premultiplied by it.
void TestBmp::alphaChannels_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QRgb>>("expected"); // unpremultiplied, left to right

    QTest::newRow("5-5-5-1")
        << maskedFile({4, 1}, 16, {0x7C00, 0x03E0, 0x001F, 0x8000},
                      [](int x, int) {
                          return std::array<quint32, 4>{0xFFFF, 0x7FFF, 0x8421, 0x0000}[x];
                      })
        << QList<QRgb>{qRgba(255, 255, 255, 255), qRgba(255, 255, 255, 0), qRgba(8, 8, 8, 255),
                       qRgba(0, 0, 0, 0)};
    QTest::newRow("4-4-4-4")
        << maskedFile({4, 1}, 16, {0x0F00, 0x00F0, 0x000F, 0xF000},
                      [](int x, int) {
                          return std::array<quint32, 4>{0xFFFF, 0x8765, 0x1F00, 0x0FFF}[x];
                      })
        << QList<QRgb>{qRgba(255, 255, 255, 255), qRgba(119, 102, 85, 136), qRgba(255, 0, 0, 17),
                       qRgba(255, 255, 255, 0)};
    QTest::newRow("8-8-8-8, alpha in the low byte")
        << maskedFile({3, 1}, 32, {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF},
                      [](int x, int) {
                          return std::array<quint32, 3>{0xFFFFFFFF, 0x20406080, 0xFF000001}[x];
                      })
        << QList<QRgb>{qRgba(255, 255, 255, 255), qRgba(0x20, 0x40, 0x60, 0x80),
                       qRgba(255, 0, 0, 1)};
    QTest::newRow("alpha bit fields after a 40-byte header")
        << maskedFile(
               {2, 1}, 16, {0x0F00, 0x00F0, 0x000F, 0xF000},
               [](int x, int) { return x ? 0x7FFFu : 0xF123u; }, 40, 6)
        << QList<QRgb>{qRgba(17, 34, 51, 255), qRgba(255, 255, 255, 119)};
}

void TestBmp::alphaChannels()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QRgb>, expected);
    const PictureResult load = decodePicture(bytes, {QString(), kBox, ScaleMode::Clip});
    QVERIFY2(!load.image.isNull(), qPrintable(load.error));
    QCOMPARE(load.image.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(load.image.width(), expected.size());
    for (int x = 0; x < expected.size(); ++x)
        QCOMPARE(
            QString::number(reinterpret_cast<const QRgb *>(load.image.constScanLine(0))[x], 16),
            QString::number(qPremultiply(expected[x]), 16));
}

// No other decoder agrees on what a delta leaves: some draw nothing, some the first colour.
void TestBmp::pixelsADeltaSkipsShowTheFirstColour()
{
    // 4 x 2: one pixel of colour 1 at the bottom left, a delta over to the top row's third
    // pixel, two of colour 2, and the end.
    const QByteArray file = rle8({1, 1, 0, 2, 1, 1, 2, 2, 0, 1});
    const PictureResult load = decodePicture(file, {QString(), kBox, ScaleMode::Clip});
    QVERIFY2(!load.image.isNull(), qPrintable(load.error));
    const QList<QRgb> palette = paletteOf(4);
    const QRgb o = palette[0], a = palette[1], b = palette[2];
    const QList<QList<QRgb>> rows{{o, o, b, b}, {a, o, o, o}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            QCOMPARE(load.image.pixel(x, y), rows[y][x]);
}

// Every prefix of a file in a buffer of exactly its size (a read past the end shows under the
// sanitizer): none is shown, and each is refused as incomplete.
void TestBmp::prefixesAreNeverShown_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("bit fields after a 40-byte header") << maskedFile(
        {5, 3}, 16, {0xF800, 0x07E0, 0x001F}, [](int x, int y) { return x * y; }, 40);
    QTest::newRow("alpha bit fields after a 40-byte header") << maskedFile(
        {5, 3}, 16, {0x0F00, 0x00F0, 0x000F, 0xF000}, [](int x, int y) { return x + y; }, 40, 6);
    QTest::newRow("bit fields in a V5 header") << maskedFile(
        {5, 3}, 32, {0xFF0000, 0xFF00, 0xFF, 0}, [](int x, int) { return x; }, 124);
    QTest::newRow("OS/2 header, 4-bit")
        << bmpFile({.infoSize = 12, .width = 5, .height = 3, .bits = 4},
                   indexRows({5, 3}, 4, [](int x, int y) { return x + y; }));
    const auto index = [](int x, int y) { return (x / 2 + y) % 6; };
    QTest::newRow("RLE8") << runLengthFile({9, 4}, false, 6, runLength({9, 4}, false, index));
    QTest::newRow("RLE4") << runLengthFile({9, 4}, true, 6, runLength({9, 4}, true, index));
}

void TestBmp::prefixesAreNeverShown()
{
    QFETCH(QByteArray, bytes);
    for (qsizetype n = 2; n < bytes.size(); ++n) {
        const std::vector<char> prefix(bytes.begin(), bytes.begin() + n);
        const PictureResult load =
            decodePicture(QByteArrayView(prefix.data(), n), {QString(), kBox, ScaleMode::Clip});
        QVERIFY2(load.reason == RefusalReason::Incomplete,
                 qPrintable(QStringLiteral("%1 bytes: %2").arg(n).arg(load.error)));
    }
    const PictureResult whole = decodePicture(bytes, {QString(), kBox, ScaleMode::Clip});
    QVERIFY2(!whole.image.isNull(), qPrintable(whole.error));
}

void TestBmp::estimateAgainstTheBudget_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("box");
    // Without the file: the decoded image, and the shown one when it is a second image.
    QTest::addColumn<qint64>("pixels");

    const QImage picture = gradientImage({300, 200});
    const qint64 one = 300 * 200 * 4, clipped = 100 * 50 * 4;
    QTest::newRow("24-bit, box larger: shown as read") << bmp(picture) << kBox << one;
    QTest::newRow("24-bit, clipped") << bmp(picture) << QSize(100, 50) << one + clipped;
    QTest::newRow("8-bit, box larger: read straight into 32 bits")
        << bmp(picture.convertToFormat(QImage::Format_Indexed8)) << kBox << one;
    QTest::newRow("8-bit, clipped: still 4 bytes a pixel")
        << bmp(picture.convertToFormat(QImage::Format_Indexed8)) << QSize(100, 50) << one + clipped;
    QTest::newRow("16-bit bit fields, clipped")
        << maskedFile(
               {300, 200}, 16, {0xF800, 0x07E0, 0x001F}, [](int x, int) { return x; }, 40)
        << QSize(100, 50) << one + clipped;
    QTest::newRow("RLE8, box larger")
        << runLengthFile({300, 200}, false, 8,
                         runLength({300, 200}, false, [](int x, int y) { return (x + y) / 7 % 8; }))
        << kBox << one;
}

// Shown when the estimate, file included, equals the budget; refused one byte under it, which
// is more than one image and less than two.
void TestBmp::estimateAgainstTheBudget()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, box);
    QFETCH(qint64, pixels);
    const PictureRequest request{QString(), box, ScaleMode::Clip};
    const qint64 needs = pixels + bytes.size();
    QCOMPARE(estimateBmpBytes(readBmpLayout(bytes), bytes.size(), request), needs);
    const PictureResult within = decodePicture(bytes, request, {needs, 100});
    QVERIFY2(!within.image.isNull(), qPrintable(within.error));
    QCOMPARE(within.estimatedBytes, needs);
    const PictureResult over = decodePicture(bytes, request, {needs - 1, 100});
    QCOMPARE(over.reason, RefusalReason::OverBudget);
    QVERIFY2(over.error.startsWith(QStringLiteral("300 x 200 pixels needs ")),
             qPrintable(over.error));
}

QTEST_GUILESS_MAIN(TestBmp)
#include "tst_bmp.moc"
