// PNG through libspng: the chunk walk, pixels against an independent decoder for every colour
// type and bit depth, files cut or damaged, the clip that decodes only the box's rows, the
// estimate against the budget, and silence on standard error.
#include "LoadPicture.h"
#include "PictureFixtures.h"
#include "PngDecoder.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const QByteArray kSignature("\x89PNG\r\n\x1A\n", 8);

QByteArray header(quint32 width, quint32 height, int depth, int colourType, int interlace = 0)
{
    QByteArray data(13, '\0');
    qToBigEndian(width, data.data());
    qToBigEndian(height, data.data() + 4);
    data[8] = char(depth);
    data[9] = char(colourType);
    data[12] = char(interlace);
    return pngChunk("IHDR", data);
}

// Samples over the whole range of the depth, different in every channel and column.
std::function<int(int, int, int)> samples(int depth)
{
    const int top = (1 << depth) - 1;
    return [top](int x, int y, int c) { return (x * 37 + y * 101 + c * 71 + x * y) % (top + 1); };
}

struct Chunk {
    qsizetype at; // its length field
    QByteArray type;
    QByteArray data;
};

QList<Chunk> chunksOf(const QByteArray &png)
{
    QList<Chunk> chunks;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        chunks.append({at, png.mid(at + 4, 4), png.mid(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

// The file with one chunk's data replaced and its CRC made right again: damage only the zlib
// stream or the filters can show.
QByteArray withChunkData(const QByteArray &png, const Chunk &chunk, const QByteArray &data)
{
    return png.left(chunk.at) + pngChunk(chunk.type.constData(), data) +
           png.mid(chunk.at + 12 + chunk.data.size());
}

// The picture as another decoder reads it, as a PAM (netpbm's pngtopam, or ImageMagick where
// pngtopam is wrong), in RGBA8888 or, past 8 bits, RGBA64; null when it cannot run.
QImage referencePicture(const QString &path, const QString &decoder)
{
    QProcess process;
    if (decoder == u"pngtopam")
        process.start(QStringLiteral("pngtopam"), {QStringLiteral("-alphapam"), path});
    else
        process.start(QStringLiteral("convert"), {path, QStringLiteral("PAM:-")});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    const QByteArray pam = process.readAllStandardOutput();
    const qsizetype end = pam.indexOf("ENDHDR\n");
    if (!pam.startsWith("P7\n") || end < 0)
        return {};
    int width = 0, height = 0, depth = 0, maxval = 0;
    for (const QByteArray &line : pam.left(end).split('\n')) {
        const QList<QByteArray> field = line.split(' ');
        if (field.size() < 2)
            continue;
        const int value = field[1].toInt();
        if (field[0] == "WIDTH")
            width = value;
        else if (field[0] == "HEIGHT")
            height = value;
        else if (field[0] == "DEPTH")
            depth = value;
        else if (field[0] == "MAXVAL")
            maxval = value;
    }
    const int bytes = maxval > 255 ? 2 : 1;
    const uchar *in = reinterpret_cast<const uchar *>(pam.constData()) + end + 7;
    if (depth < 1 || depth > 4 || maxval < 1 ||
        pam.size() - end - 7 < qsizetype(width) * height * depth * bytes)
        return {};
    QImage image(width, height, bytes == 2 ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    const int top = bytes == 2 ? 65535 : 255;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int v[4] = {0, 0, 0, top};
            for (int c = 0; c < depth; ++c, in += bytes)
                v[c] = int(qint64(bytes == 2 ? in[0] << 8 | in[1] : in[0]) * top / maxval);
            if (depth <= 2) { // grey, and alpha
                v[3] = depth == 2 ? v[1] : top;
                v[1] = v[2] = v[0];
            }
            if (bytes == 2)
                reinterpret_cast<QRgba64 *>(image.scanLine(y))[x] =
                    qRgba64(quint16(v[0]), quint16(v[1]), quint16(v[2]), quint16(v[3]));
            else
                image.setPixelColor(x, y, QColor(v[0], v[1], v[2], v[3]));
        }
    return image;
}

// Where stderr goes while an object of this lives: a file, read back by written().
class StandardErrorCapture
{
  public:
    explicit StandardErrorCapture(const QString &path) : m_path(path)
    {
#ifdef Q_OS_UNIX
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        m_file = std::fopen(qPrintable(path), "w");
        if (m_file)
            ::dup2(::fileno(m_file), STDERR_FILENO);
#endif
    }
    ~StandardErrorCapture()
    {
        restore();
    }
    void restore()
    {
#ifdef Q_OS_UNIX
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
        if (m_file)
            std::fclose(m_file);
        m_file = nullptr;
#endif
    }
    bool capturing() const
    {
        return m_file != nullptr;
    }
    QByteArray written()
    {
        restore();
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(not read)");
    }

  private:
    QString m_path;
    int m_saved = -1;
    std::FILE *m_file = nullptr;
};

} // namespace

class TestPng : public QObject
{
    Q_OBJECT

  private slots:
    void walk_data();
    void walk();
    void matchesAnIndependentDecoder_data();
    void matchesAnIndependentDecoder();
    void cutOrDamagedIsRefused_data();
    void cutOrDamagedIsRefused();
    void clipDecodesOnlyTheBoxRows_data();
    void clipDecodesOnlyTheBoxRows();
    void estimateAgainstTheBudget_data();
    void estimateAgainstTheBudget();
    void nothingOnStandardError();
    void turnedAsItsExifSays_data();
    void turnedAsItsExifSays();

  private:
    QTemporaryDir m_dir;
};

void TestPng::walk_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("endOffset"); // -1: the whole data
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("exif");

    const QSize size(30, 20);
    const QByteArray rgb = pngFile(size, {}, samples(8));
    const QByteArray end = pngChunk("IEND", {});
    QTest::newRow("8-bit RGB") << rgb << size << true << -1 << "none"
                               << "" << QByteArray();
    QTest::newRow("16-bit RGBA") << pngFile(size, {.colourType = 6, .depth = 16}, samples(16))
                                 << size << true << -1 << "none"
                                 << "" << QByteArray();
    QTest::newRow("bytes after IEND")
        << rgb + "trailer" << size << true << int(rgb.size()) << "none"
        << "" << QByteArray();
    QTest::newRow("no IEND chunk") << rgb.left(rgb.size() - 12) << size << false << -1 << "none"
                                   << "" << QByteArray();
    QTest::newRow("cut in the IEND chunk's CRC")
        << rgb.left(rgb.size() - 1) << size << false << -1 << "none"
        << "" << QByteArray();
    QTest::newRow("signature only") << kSignature << QSize() << false << -1 << "none"
                                    << "" << QByteArray();
    QTest::newRow("cut in IHDR") << rgb.left(20) << QSize() << false << -1 << "none"
                                 << "" << QByteArray();
    QTest::newRow("smallest header with IEND")
        << kSignature + header(1, 1, 1, 0) + end << QSize(1, 1) << true << -1 << "none"
        << "" << QByteArray();
    QTest::newRow("first chunk not IHDR")
        << kSignature + pngChunk("gAMA", "abcd") + header(1, 1, 8, 2) + end << QSize() << false
        << -1 << "undecodable"
        << "the first chunk is not IHDR" << QByteArray();
    QTest::newRow("two IHDR chunks") << kSignature + header(1, 1, 8, 2) + header(1, 1, 8, 2) + end
                                     << QSize() << false << -1 << "undecodable"
                                     << "a second IHDR chunk" << QByteArray();
    QTest::newRow("chunk type not letters")
        << kSignature + header(1, 1, 8, 2) + pngChunk("ID4T", "x") + end << QSize() << false << -1
        << "damaged"
        << "not four letters at byte 33" << QByteArray();
    QTest::newRow("chunk length over 2^31 - 1")
        << kSignature + header(1, 1, 8, 2) + QByteArray("\x80\0\0\0IDAT", 8) << QSize() << false
        << -1 << "damaged"
        << "over 2^31 - 1 at byte 33" << QByteArray();
    // A length changed so that the chunk runs on past the end: the file still ends in IEND, so it
    // is not a file cut short.
    QByteArray longer = rgb;
    longer[chunksOf(rgb)[1].at + 1] = char(0x70);
    QTest::newRow("a chunk length past the IEND at the end")
        << longer << QSize() << false << -1 << "damaged"
        << "the IDAT chunk at byte 33 runs past the IEND chunk" << QByteArray();
    QTest::newRow("zero width") << kSignature + header(0, 20, 8, 2) + end << QSize() << false << -1
                                << "undecodable"
                                << "0 x 20 pixels" << QByteArray();
    QTest::newRow("RGB at 4 bits")
        << kSignature + header(1, 1, 4, 2) + end << QSize() << false << -1 << "undecodable"
        << "colour type 2 at 4 bits" << QByteArray();
    QTest::newRow("interlace method 2")
        << kSignature + header(1, 1, 8, 2, 2) + end << QSize() << false << -1 << "undecodable"
        << "interlace 2" << QByteArray();
    QTest::newRow("IHDR of 12 bytes") << kSignature + pngChunk("IHDR", QByteArray(12, '\1')) + end
                                      << QSize() << false << -1 << "undecodable"
                                      << "an IHDR chunk of 12 bytes" << QByteArray();
    // A header claiming the most pixels a PNG can: no overflow, and the estimate refuses it.
    QTest::newRow("2^31 - 1 square, 16-bit")
        << kSignature + header(0x7FFFFFFF, 0x7FFFFFFF, 16, 6) + end << QSize(0x7FFFFFFF, 0x7FFFFFFF)
        << true << -1 << "none"
        << "" << QByteArray();

    // Every chunk's CRC, the header's, the rows' and the end's alike.
    const QList<Chunk> chunks = chunksOf(rgb);
    for (const Chunk &chunk : chunks) {
        QByteArray damaged = rgb;
        damaged[chunk.at + 8 + chunk.data.size() / 2] ^= 0x10;
        if (chunk.data.isEmpty()) // IEND: its CRC itself
            damaged[chunk.at + 9] ^= 0x10;
        QTest::addRow("a changed byte in %s", chunk.type.constData())
            << damaged << QSize() << false << -1 << "damaged"
            << QStringLiteral("the %1 chunk at byte %2 fails its checksum")
                   .arg(QString::fromLatin1(chunk.type))
                   .arg(chunk.at)
            << QByteArray();
    }

    const QByteArray tiff("MM\0*\0\0\0\x08\0\0", 10);
    QTest::newRow("eXIf, TIFF bytes")
        << pngFile(size, {.exif = tiff}, samples(8)) << size << true << -1 << "none"
        << "" << tiff;
    QTest::newRow("eXIf after an Exif prefix")
        << pngFile(size, {.exif = QByteArray("Exif\0\0", 6) + tiff}, samples(8)) << size << true
        << -1 << "none"
        << "" << tiff;
}

void TestPng::walk()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(bool, complete);
    QFETCH(int, endOffset);
    QFETCH(QString, reason);
    QFETCH(QString, error);
    QFETCH(QByteArray, exif);
    const PngStructure png = walkPng(bytes);
    QCOMPARE(QString::fromLatin1(refusalName(png.reason)), reason);
    QVERIFY2(error.isEmpty() ? png.error.isEmpty() : png.error.contains(error),
             qPrintable(png.error));
    if (!error.isEmpty())
        return;
    QCOMPARE(png.complete, complete);
    QCOMPARE(png.size, size);
    QCOMPARE(png.exif.toByteArray(), exif);
    if (complete)
        QCOMPARE(png.endOffset, endOffset < 0 ? bytes.size() : endOffset);
}

// Files written here in every colour type, bit depth and interlacing, each shown at its own size
// and clipped, against netpbm's pngtopam (ImageMagick for RGB and 16-bit grey with a transparent
// colour, which pngtopam 11.1 shows opaque); the format converted as Qt converts it.
void TestPng::matchesAnIndependentDecoder_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<QImage::Format>("format");

    const auto grey = QImage::Format_Grayscale8, rgb = QImage::Format_RGB32,
               argb = QImage::Format_ARGB32_Premultiplied;
    const QSize size(53, 37); // not a multiple of 8: the interlace passes end partly filled
    const auto row = [&](const char *name, const PngEncoding &e, QImage::Format format,
                         const char *decoder = "pngtopam") {
        QTest::newRow(name) << pngFile(size, e, samples(e.depth)) << QString::fromLatin1(decoder)
                            << format;
    };
    for (const int depth : {1, 2, 4, 8, 16})
        row(qPrintable(QStringLiteral("grey, %1-bit").arg(depth)),
            {.colourType = 0, .depth = depth}, depth == 16 ? rgb : grey);
    // Transparent grey values that the samples hit.
    row("grey 2-bit, tRNS", {.colourType = 0, .depth = 2, .transparency = QByteArray("\0\1", 2)},
        argb);
    row("grey 8-bit, tRNS", {.colourType = 0, .depth = 8, .transparency = QByteArray("\0\x25", 2)},
        argb);
    row("grey 16-bit, tRNS",
        {.colourType = 0, .depth = 16, .transparency = QByteArray("\0\x25", 2)}, argb, "convert");
    row("RGB 8-bit", {.colourType = 2, .depth = 8}, rgb);
    row("RGB 16-bit", {.colourType = 2, .depth = 16}, rgb);
    // (x, y) = (0, 0) is (0, 71, 142).
    row("RGB 8-bit, tRNS",
        {.colourType = 2, .depth = 8, .transparency = QByteArray("\0\0\0\x47\0\x8e", 6)}, argb,
        "convert");
    row("RGB 16-bit, tRNS",
        {.colourType = 2, .depth = 16, .transparency = QByteArray("\0\0\0\x47\0\x8e", 6)}, argb,
        "convert");
    QByteArray palette;
    for (int i = 0; i < 256; ++i)
        palette += QByteArray(1, char(i * 3)) + char(255 - i) + char(i * 7);
    for (const int depth : {1, 2, 4, 8})
        row(qPrintable(QStringLiteral("palette, %1-bit").arg(depth)),
            {.colourType = 3, .depth = depth, .palette = palette.left(3 << depth)}, rgb);
    row("palette 8-bit, tRNS",
        {.colourType = 3,
         .depth = 8,
         .palette = palette,
         .transparency = QByteArray("\0\x80\xFF\x10", 4)},
        argb);
    row("palette 2-bit, tRNS",
        {.colourType = 3,
         .depth = 2,
         .palette = palette.left(12),
         .transparency = QByteArray("\x40")},
        argb);
    row("grey and alpha, 8-bit", {.colourType = 4, .depth = 8}, argb);
    row("grey and alpha, 16-bit", {.colourType = 4, .depth = 16}, argb);
    row("RGBA 8-bit", {.colourType = 6, .depth = 8}, argb);
    row("RGBA 16-bit", {.colourType = 6, .depth = 16}, argb);
    row("interlaced grey, 1-bit", {.colourType = 0, .depth = 1, .interlaced = true}, grey);
    row("interlaced RGB 8-bit", {.colourType = 2, .depth = 8, .interlaced = true}, rgb);
    row("interlaced palette 4-bit, tRNS",
        {.colourType = 3,
         .depth = 4,
         .interlaced = true,
         .palette = palette.left(48),
         .transparency = QByteArray("\0\x33\x66", 3)},
        argb);
    row("interlaced RGBA 16-bit", {.colourType = 6, .depth = 16, .interlaced = true}, argb);
    row("interlaced RGB 16-bit, tRNS",
        {.colourType = 2,
         .depth = 16,
         .interlaced = true,
         .transparency = QByteArray("\0\0\0\x47\0\x8e", 6)},
        argb, "convert");
}

void TestPng::matchesAnIndependentDecoder()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, decoder);
    QFETCH(QImage::Format, format);
    if (QStandardPaths::findExecutable(decoder).isEmpty())
        QSKIP(qPrintable(decoder + QStringLiteral(" is not installed")));
    const QString path = m_dir.filePath(QStringLiteral("%1.png").arg(QTest::currentDataTag()));
    QVERIFY(writeFile(path, bytes));
    const QImage reference = referencePicture(path, decoder);
    QVERIFY2(!reference.isNull(), qPrintable(decoder + QStringLiteral(" did not read it")));
    QCOMPARE(reference.size(), QSize(53, 37));
    const QImage expected = reference.convertToFormat(format);
    // Its own size, a box that cuts it in both directions, a box one row high.
    for (const QSize box : {QSize(641, 617), QSize(20, 13), QSize(53, 1)}) {
        const PictureResult load = loadPicture({path, box, ScaleMode::Clip});
        QVERIFY2(!load.image.isNull(), qPrintable(load.error));
        QCOMPARE(load.image.format(), format);
        QCOMPARE(load.image, expected.copy(QRect(QPoint(0, 0), box.boundedTo(expected.size()))));
    }
    if (format == QImage::Format_ARGB32_Premultiplied) { // the transparency reached a pixel
        bool translucent = false;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                translucent = translucent || qAlpha(expected.pixel(x, y)) < 255;
        QVERIFY(translucent);
    }
}

void TestPng::cutOrDamagedIsRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("error");

    const int clip = int(ScaleMode::Clip), fit = int(ScaleMode::Fit);
    const QByteArray good = pngFile({120, 90}, {.idatBytes = 4000}, samples(8));
    const QList<Chunk> chunks = chunksOf(good);
    const Chunk &firstRows = chunks[1];
    QVERIFY(firstRows.type == "IDAT" && chunks.size() > 4);
    const QString incomplete = QStringLiteral("the PNG data ends early (incomplete file)");
    QTest::newRow("cut in the first IDAT")
        << good.left(firstRows.at + 100) << clip << "incomplete" << incomplete;
    QTest::newRow("cut between IDAT chunks")
        << good.left(chunks[3].at) << clip << "incomplete" << incomplete;
    QTest::newRow("cut before IEND") << good.chopped(12) << fit << "incomplete" << incomplete;
    QTest::newRow("cut in IEND's CRC") << good.chopped(2) << fit << "incomplete" << incomplete;
    QByteArray flipped = good;
    flipped[firstRows.at + 40] ^= 0x01;
    QTest::newRow("a bit flipped in the rows") << flipped << clip << "damaged"
                                               << "the IDAT chunk at byte 33 fails its checksum";
    QByteArray crc = good;
    crc[firstRows.at + 8 + firstRows.data.size()] ^= 0x80;
    QTest::newRow("a bit flipped in a CRC") << crc << clip << "damaged"
                                            << "the IDAT chunk at byte 33 fails its checksum";
    // Another file's bytes after the cut, as a copy over an older file leaves them.
    QTest::newRow("cut, then an older file's bytes")
        << good.left(chunks[2].at + 50) + good.mid(chunks[2].at + 50 + 700) << clip << "damaged"
        << "fails its checksum";

    // The CRCs right, the zlib stream or the filters wrong: only decoding the rows finds it.
    const Chunk &lastRows = chunks[chunks.size() - 2];
    QByteArray adler = lastRows.data;
    adler[adler.size() - 1] = char(adler[adler.size() - 1] ^ 0x01);
    QTest::newRow("zlib checksum wrong, whole picture")
        << withChunkData(good, lastRows, adler) << fit << "damaged"
        << "the PNG data is damaged (IDAT stream error)";
    QTest::newRow("zlib stream short, whole picture")
        << withChunkData(good, lastRows, lastRows.data.left(lastRows.data.size() / 2)) << fit
        << "damaged"
        << "the PNG data is damaged (IDAT stream too short)";
    QByteArray garbage = firstRows.data;
    for (qsizetype i = 10; i < garbage.size(); i += 7)
        garbage[i] = char(garbage[i] ^ 0x5A);
    QTest::newRow("zlib data garbled in the box's rows")
        << withChunkData(good, firstRows, garbage) << clip << "damaged"
        << "the PNG data is damaged";
    // A filter type 5 on the first row, in a stream compressed anew.
    PngEncoding encoding;
    QByteArray rows;
    for (int y = 0; y < 4; ++y)
        rows += QByteArray(1, y == 0 ? '\5' : '\0') + QByteArray(4 * 3, char(y));
    QByteArray compressed = qCompress(rows).mid(4); // Qt's zlib stream after its length prefix
    QTest::newRow("filter type 5")
        << kSignature + header(4, 4, 8, 2) + pngChunk("IDAT", compressed) + pngChunk("IEND", {})
        << clip << "damaged"
        << "the PNG data is damaged";
    QTest::newRow("palette picture without PLTE")
        << pngFile({8, 8}, {.colourType = 3, .depth = 8}, samples(2)) << clip << "undecodable"
        << "not a readable PNG: ";
    QTest::newRow("no IDAT") << kSignature + header(4, 4, 8, 2) + pngChunk("IEND", {}) << clip
                             << "undecodable"
                             << "not a readable PNG: ";
    QTest::newRow("an unknown critical chunk")
        << good.left(firstRows.at) + pngChunk("ABCD", "x") + good.mid(firstRows.at) << clip
        << "undecodable"
        << "not a readable PNG: ";
}

void TestPng::cutOrDamagedIsRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, mode);
    QFETCH(QString, code);
    QFETCH(QString, error);
    const PictureResult load = decodePicture(bytes, {QString(), QSize(641, 617), ScaleMode(mode)});
    QVERIFY(load.image.isNull());
    QCOMPARE(QString::fromLatin1(refusalName(load.reason)), code);
    QVERIFY2(load.error.contains(error), qPrintable(load.error));
}

// Damage to the compressed rows below the box, with every CRC right, goes unseen by clip, as
// the rows are never inflated; fit and shrink, which need them, refuse the file. An interlaced
// picture spreads every row over the whole stream: its clip reads into the last pass.
void TestPng::clipDecodesOnlyTheBoxRows_data()
{
    QTest::addColumn<bool>("interlaced");
    QTest::addColumn<int>("boxRows");
    QTest::addColumn<bool>("clipShown");
    QTest::newRow("box over the first rows") << false << 40 << true;
    QTest::newRow("box over all the rows") << false << 300 << false;
    QTest::newRow("interlaced, box over all the rows") << true << 300 << false;
}

void TestPng::clipDecodesOnlyTheBoxRows()
{
    QFETCH(bool, interlaced);
    QFETCH(int, boxRows);
    QFETCH(bool, clipShown);
    const QByteArray good =
        pngFile({200, 300}, {.interlaced = interlaced, .idatBytes = 2000}, samples(8));
    const QList<Chunk> chunks = chunksOf(good);
    const Chunk &lastRows = chunks[chunks.size() - 2];
    QVERIFY(lastRows.type == "IDAT" && chunks.size() > 6);
    QByteArray garbage = lastRows.data;
    for (qsizetype i = 0; i < garbage.size(); i += 5)
        garbage[i] = char(garbage[i] ^ 0xA5);
    const QByteArray damaged = withChunkData(good, lastRows, garbage);
    const PictureRequest clip{QString(), QSize(150, boxRows), ScaleMode::Clip};
    const PictureResult shown = decodePicture(damaged, clip);
    QCOMPARE(shown.image.isNull(), !clipShown);
    if (clipShown)
        QCOMPARE(shown.image, decodePicture(good, clip).image);
    else
        QCOMPARE(shown.reason, RefusalReason::Damaged);
    for (const ScaleMode mode : {ScaleMode::Fit, ScaleMode::Shrink}) {
        const PictureResult whole = decodePicture(damaged, {QString(), QSize(150, 40), mode});
        QCOMPARE(whole.reason, RefusalReason::Damaged);
        QVERIFY(!decodePicture(good, {QString(), QSize(150, 40), mode}).image.isNull());
    }
}

// Shown when the budget is the estimate, refused a byte under it; and the estimate counts the
// images and rows the decode makes.
void TestPng::estimateAgainstTheBudget_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<int>("mode");
    QTest::addColumn<qint64>("images"); // the bytes of the images made
    QTest::addColumn<qint64>("rows");   // the rows decoded into, besides libspng's own

    const QSize size(300, 200);
    const int clip = int(ScaleMode::Clip), fit = int(ScaleMode::Fit);
    const qint64 whole = 300 * 200 * 4;
    const QByteArray rgb = pngFile(size, {}, samples(8));
    const QByteArray transparent =
        pngFile(size, {.transparency = QByteArray("\0\0\0\x47\0\x8e", 6)}, samples(8));
    // Qt's reader made a second image (ARGB32) of this one at its own size; libspng's rows go
    // straight into the one the box shows.
    QTest::newRow("8-bit RGB with tRNS at its own size")
        << transparent << QSize(641, 617) << clip << whole << qint64(300 * 4);
    QTest::newRow("8-bit RGB, clipped")
        << rgb << QSize(100, 50) << clip << qint64(100 * 50 * 4) << qint64(300 * 4);
    QTest::newRow("8-bit grey, clipped: one byte a pixel")
        << pngFile(size, {.colourType = 0}, samples(8)) << QSize(100, 50) << clip
        << qint64(100 * 50) << qint64(300);
    QTest::newRow("16-bit RGBA, clipped: rows of 8 bytes a pixel and Qt's converted row")
        << pngFile(size, {.colourType = 6, .depth = 16}, samples(16)) << QSize(100, 50) << clip
        << qint64(100 * 50 * 4) << qint64(300 * 8 + 100 * 4);
    QTest::newRow("interlaced, clipped: the box's rows kept while the passes fill them")
        << pngFile(size, {.interlaced = true}, samples(8)) << QSize(100, 50) << clip
        << qint64(100 * 50 * 4) << qint64(300 * 4 + 50 * 300 * 4);
    QTest::newRow("fit: the whole picture, then scaled")
        << rgb << QSize(150, 150) << fit << qint64(whole + 150 * 100 * 4) << qint64(300 * 4);
    QTest::newRow("grey, fit: decoded in 32 bits, then scaled")
        << pngFile(size, {.colourType = 0}, samples(8)) << QSize(150, 150) << fit
        << qint64(whole + 150 * 100 * 4) << qint64(300);
    QTest::newRow("fit at its own size: not scaled")
        << rgb << QSize(300, 200) << fit << whole << qint64(300 * 4);
}

void TestPng::estimateAgainstTheBudget()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, box);
    QFETCH(int, mode);
    QFETCH(qint64, images);
    QFETCH(qint64, rows);
    const PictureRequest request{QString(), box, ScaleMode(mode)};
    const PngStructure png = walkPng(bytes);
    const qint64 needs = estimatePngBytes(png, bytes.size(), request);
    // libspng's own: its scanlines and zlib's state, about 45 KiB for this width.
    const qint64 library = needs - bytes.size() - images - rows;
    QVERIFY2(library >= 45 * 1024 && library <= 70 * 1024, qPrintable(QString::number(library)));

    const PictureResult within = decodePicture(bytes, request, {needs, 100});
    QVERIFY2(!within.image.isNull(), qPrintable(within.error));
    const PictureResult over = decodePicture(bytes, request, {needs - 1, 100});
    QCOMPARE(over.reason, RefusalReason::OverBudget);
    QVERIFY2(over.error.startsWith(QStringLiteral("300 x 200 pixels needs ")),
             qPrintable(over.error));
    // A budget between one and two images of the picture holds one at its own size.
    if (QTest::currentDataTag() == QByteArrayLiteral("8-bit RGB with tRNS at its own size")) {
        QCOMPARE(within.image.format(), QImage::Format_ARGB32_Premultiplied);
        QVERIFY(needs < bytes.size() + 2 * images);
    }
}

// libspng reports through its results only; Qt's PNG reader had libpng print its own error line.
void TestPng::nothingOnStandardError()
{
#ifndef Q_OS_UNIX
    QSKIP("standard error is captured through its file descriptor");
#else
    const QByteArray good = pngFile({64, 48}, {.idatBytes = 500}, samples(8));
    const QList<Chunk> chunks = chunksOf(good);
    QByteArray garbled = chunks[1].data;
    for (qsizetype i = 4; i < garbled.size(); i += 3)
        garbled[i] = char(garbled[i] ^ 0x3C);
    const QList<QByteArray> files = {
        good.chopped(20),
        withChunkData(good, chunks[1], garbled),
        withChunkData(good, chunks[2], chunks[2].data.left(3)),
        good.left(chunks[1].at) + pngChunk("ABCD", "x") + good.mid(chunks[1].at),
    };
    StandardErrorCapture capture(m_dir.filePath(QStringLiteral("stderr.txt")));
    QVERIFY(capture.capturing());
    int refused = 0;
    for (const QByteArray &bytes : files)
        for (const ScaleMode mode : {ScaleMode::Clip, ScaleMode::Fit}) {
            const QString path = m_dir.filePath(QStringLiteral("quiet.png"));
            if (!writeFile(path, bytes))
                continue;
            refused += loadPicture({path, QSize(641, 617), mode}).image.isNull();
        }
    const QByteArray written = capture.written();
    QCOMPARE(refused, 8);
    QCOMPARE(written, QByteArray());
#endif
}

// The TIFF bytes of an eXIf chunk holding only the orientation tag (0x0112, one SHORT).
QByteArray orientationTiff(int orientation, bool bigEndian)
{
    QByteArray tiff =
        bigEndian ? QByteArray("MM\0*\0\0\0\x08", 8) : QByteArray("II*\0\x08\0\0\0", 8);
    const auto u16 = [bigEndian](int v) {
        return bigEndian ? QByteArray(1, char(v >> 8)) + char(v)
                         : QByteArray(1, char(v)) + char(v >> 8);
    };
    tiff += u16(1) + u16(0x0112) + u16(3) +
            (bigEndian ? QByteArray("\0\0\0\1", 4) : QByteArray("\1\0\0\0", 4));
    tiff += u16(orientation) + u16(0) + QByteArray(4, '\0');
    return tiff;
}

// Where the turned picture's pixel (u, v) comes from in the stored one of size w x h, as the
// EXIF orientations name the turns: 2 mirrored, 3 half a turn, 4 upside down, 5 transposed,
// 6 a quarter turn clockwise, 7 transversed, 8 a quarter turn anticlockwise.
QPoint storedPixel(int orientation, int u, int v, int w, int h)
{
    switch (orientation) {
    case 2:
        return {w - 1 - u, v};
    case 3:
        return {w - 1 - u, h - 1 - v};
    case 4:
        return {u, h - 1 - v};
    case 5:
        return {v, u};
    case 6:
        return {v, h - 1 - u};
    case 7:
        return {w - 1 - v, h - 1 - u};
    case 8:
        return {w - 1 - v, u};
    default:
        return {u, v};
    }
}

// Each orientation in each scale mode, an eXIf chunk with and without the JPEG's "Exif\0\0"
// prefix; ignored when the station is told to.
void TestPng::turnedAsItsExifSays_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("prefixed");
    QTest::addColumn<bool>("interlaced");
    QTest::addColumn<bool>("ignored");
    for (int o = 1; o <= 8; ++o) {
        QTest::addRow("%d", o) << o << (o % 2 == 0) << false << false;
        QTest::addRow("%d, interlaced", o) << o << (o % 2 == 1) << true << false;
    }
    QTest::newRow("6, ignored") << 6 << false << false << true;
}

void TestPng::turnedAsItsExifSays()
{
    QFETCH(int, orientation);
    QFETCH(bool, prefixed);
    QFETCH(bool, interlaced);
    QFETCH(bool, ignored);
    const QSize stored(61, 37);
    const QByteArray tiff = orientationTiff(orientation, orientation % 3 == 0);
    const QByteArray bytes = pngFile(
        stored,
        {.interlaced = interlaced, .exif = prefixed ? QByteArray("Exif\0\0", 6) + tiff : tiff},
        samples(8));
    PictureLimits limits;
    const QImage upright = decodePicture(pngFile(stored, {.interlaced = interlaced}, samples(8)),
                                         {QString(), QSize(1000, 1000), ScaleMode::Clip})
                               .image;
    QCOMPARE(upright.size(), stored);
    const int turn = ignored ? 1 : orientation;
    if (ignored)
        limits.orientation = PictureOrientation::Ignore;
    const bool swaps = turn >= 5;
    QImage turned(swaps ? stored.transposed() : stored, QImage::Format_RGB32);
    for (int v = 0; v < turned.height(); ++v)
        for (int u = 0; u < turned.width(); ++u)
            turned.setPixel(
                u, v, upright.pixel(storedPixel(turn, u, v, stored.width(), stored.height())));

    // A box that cuts the turned picture in both directions, whichever way it lies.
    const QSize box(30, 20);
    const PictureResult clip = decodePicture(bytes, {QString(), box, ScaleMode::Clip}, limits);
    QVERIFY2(!clip.image.isNull(), qPrintable(clip.error));
    QCOMPARE(clip.image, turned.copy(QRect(QPoint(0, 0), box)));
    for (const ScaleMode mode : {ScaleMode::Fit, ScaleMode::Shrink}) {
        const PictureResult scaled = decodePicture(bytes, {QString(), box, mode}, limits);
        QVERIFY2(!scaled.image.isNull(), qPrintable(scaled.error));
        const QSize size = scaledSize(turned.size(), box, mode);
        QCOMPARE(scaled.image,
                 turned.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    // The turned copy counted, and the budget held at the estimate.
    const PictureRequest request{QString(), box, ScaleMode::Clip};
    const qint64 needs = estimatePngBytes(walkPng(bytes), bytes.size(), request, turn);
    // An interlaced picture turned a quarter keeps a box's width of rows, not its height.
    const qint64 keptRows =
        interlaced && swaps ? (box.width() - box.height()) * stored.width() * 4 : 0;
    QCOMPARE(needs - estimatePngBytes(walkPng(bytes), bytes.size(), request, 1),
             turn == 1 ? 0 : qint64(box.width()) * box.height() * 4 + keptRows);
    QVERIFY(!decodePicture(bytes, request, {needs, 100, 24, limits.orientation}).image.isNull());
    QCOMPARE(decodePicture(bytes, request, {needs - 1, 100, 24, limits.orientation}).reason,
             RefusalReason::OverBudget);
}

QTEST_GUILESS_MAIN(TestPng)
#include "tst_png.moc"
