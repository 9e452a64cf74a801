// The EXIF orientation: the bounded reader of the TIFF structure, and a JPEG turned as it says in
// every scale mode, its pixels against ImageMagick's -auto-orient and djpeg with netpbm's pamflip.
#include "ExifOrientation.h"
#include "JpegStructure.h"
#include "LoadPicture.h"
#include "PictureFixtures.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The tests keep a ScaleMode in their data columns and fetch it back, which needs it known to Qt's
// metatype system.
Q_DECLARE_METATYPE(ScaleMode)

namespace {

// Writes the low 16 bits of v in the chosen byte order and drops higher bits: 0x0112 becomes 01 12
// big-endian and 12 01 little-endian.
QByteArray u16(int v, bool big)
{
    const char hi = char(v >> 8 & 0xFF), lo = char(v & 0xFF);
    QByteArray bytes;
    bytes.append(big ? hi : lo).append(big ? lo : hi);
    return bytes;
}

// The order of the halves has to follow the byte order as well as the bytes in each half:
// 0xFFFFFFF0 little-endian is F0 FF FF FF.
QByteArray u32(quint32 v, bool big)
{
    return big ? u16(int(v >> 16), big) + u16(int(v & 0xFFFF), big)
               : u16(int(v & 0xFFFF), big) + u16(int(v >> 16), big);
}

// One directory entry, 12 bytes once written: tag 2, type 2, count 4 and the value field 4. The
// truncation rows below count on that size.
struct IfdEntry {
    int tag;
    int type;
    quint32 count;
    quint32 value; // a SHORT in the field's first two bytes
};

// A TIFF structure whose first IFD holds entries, at ifdOffset (8 right after the header).
QByteArray tiff(const QList<IfdEntry> &entries, bool big, quint32 ifdOffset = 8)
{
    // The header is 8 bytes: the byte order mark, the number 42, then the offset of the IFD from
    // the start of the data.
    QByteArray t = QByteArray(big ? "MM" : "II") + u16(42, big) + u32(ifdOffset, big);
    // Zeros fill the space between header and IFD, so an offset of 20 gives 12 of them. The offset
    // must be at least 8, or the IFD would not lie where the header says.
    t += QByteArray(qsizetype(ifdOffset) - 8, '\0');
    t += u16(int(entries.size()), big);
    // The value goes first in its 4-byte field and two zeros pad it, in both byte orders. Anything
    // above 65535 would lose its high half.
    for (const IfdEntry &e : entries)
        t += u16(e.tag, big) + u16(e.type, big) + u32(e.count, big) + u16(int(e.value), big) +
             QByteArray(2, '\0');
    return t + u32(0, big); // no next IFD
}

// Another tag comes first, so a reader has to step over one entry. That one takes bytes 10 to 21
// and the orientation bytes 22 to 33, of 38 in all.
QByteArray orientationTiff(int orientation, bool big = false)
{
    return tiff({{0x010F, 2, 4, 0}, {0x0112, 3, 1, quint32(orientation)}}, big);
}

// Red across, green down and a checker in blue: every turn and mirror of it differs.
QByteArray storedPicture(QSize size, J_COLOR_SPACE space = JCS_RGB)
{
    JpegEncoding encoding;
    encoding.input = space;
    encoding.stored = space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_YCbCr;
    // The ramps divide by the side less one, so that they reach 255 at the last pixel; both sides
    // must therefore be at least 2.
    return libjpegJpeg(size, encoding, [size](int x, int y, int c) {
        if (c == 0)
            return x * 255 / (size.width() - 1);
        if (c == 1)
            return y * 255 / (size.height() - 1);
        // Cells are 10 wide and 7 high, with values 0 and 200: at x 10, y 0 the sum is 1, giving
        // 200, and at x 10, y 7 it is 2, giving 0.
        return (x / 10 + y / 7) % 2 * 200;
    });
}

// Returns the picture a program writes to its standard output. Any failure gives a null image,
// which then fails the caller's comparison, with the program's own message in the log.
QImage run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // The wait is also false when the program could not start or is still running after a minute,
    // so the exit status and code are read only for a finished process.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
        return {};
    }
    return QImage::fromData(process.readAllStandardOutput(), "PPM");
}

// QImage's equality needs equal formats, so a reference is brought to the format of the decoded
// image before the two are compared.
QImage asStoredBy(const QImage &image, QImage::Format format)
{
    return image.convertToFormat(format);
}

// netpbm's names for each orientation's transforms, in the order pamflip applies them.
const char *const kPamflip[] = {"",
                                "",
                                "leftright",
                                "leftright,topbottom",
                                "topbottom",
                                "transpose",
                                "transpose,leftright",
                                "transpose,leftright,topbottom",
                                "transpose,topbottom"};

} // namespace

// Qt Test runs each slot once per row of the slot with the same name and _data. The rows share
// nothing but the temporary directory.
class TestOrientation : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void readTag_data();
    void readTag();
    void walkFindsTheTag_data();
    void walkFindsTheTag();
    void turnedAsTheReferenceTurns_data();
    void turnedAsTheReferenceTurns();
    void ignoreShowsItAsStored();
    void estimateUsesTheTurnedSize_data();
    void estimateUsesTheTurnedSize();
    void turnedImageKeepsItsFormat_data();
    void turnedImageKeepsItsFormat();

  private:
    // Holds the JPEG and PPM files the outside programs read, and is removed with the test object.
    // Rows with the same orientation and colour write to the same names, one after another.
    QTemporaryDir m_dir;
};

// Runs before the other slots; if it fails, Qt Test runs none of them, so they can rely on the
// directory.
void TestOrientation::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// The answer for missing or unusable data is 1, upright. Most of the bad rows carry a 6, so a
// reader that wrongly accepts them gives a visibly different answer.
void TestOrientation::readTag_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("orientation");

    for (int o = 1; o <= 8; ++o) {
        QTest::addRow("%d, little-endian", o) << orientationTiff(o, false) << o;
        QTest::addRow("%d, big-endian", o) << orientationTiff(o, true) << o;
    }
    QTest::newRow("IFD after a gap") << tiff({{0x0112, 3, 1, 6}}, true, 20) << 6;
    QTest::newRow("no orientation tag") << tiff({{0x010F, 2, 4, 0}}, false) << 1;
    QTest::newRow("no entries") << tiff({}, false) << 1;
    QTest::newRow("0 is not an orientation") << tiff({{0x0112, 3, 1, 0}}, false) << 1;
    QTest::newRow("9 is not an orientation") << tiff({{0x0112, 3, 1, 9}}, false) << 1;
    // Little-endian, the field 06 00 00 00 reads as 6 in either width, so only the check of the
    // type can turn this row down.
    QTest::newRow("a LONG, not a SHORT") << tiff({{0x0112, 4, 1, 6}}, false) << 1;
    QTest::newRow("a count of 0") << tiff({{0x0112, 3, 0, 6}}, false) << 1;
    // The bytes are 06 00. Read big-endian they make 1536, which is out of range; a reader using
    // the wrong order would see 6.
    QTest::newRow("the value read in the file's byte order")
        << tiff({{0x0112, 3, 1, 0x0600}}, true) << 1;
    QTest::newRow("empty") << QByteArray() << 1;
    // The explicit length keeps the zero byte in the data. Four bytes end before the IFD offset,
    // which must not be read.
    QTest::newRow("header only") << QByteArray("II*\0", 4) << 1;
    QTest::newRow("no byte order mark") << QByteArray("XX") + orientationTiff(6).mid(2) << 1;
    // The plus sign is 43 where the format has 42; everything after it is well formed.
    QTest::newRow("wrong magic") << QByteArray("II+\0", 4) + orientationTiff(6).mid(4) << 1;
    QByteArray far = orientationTiff(6);
    // Bytes 4 to 7 hold the IFD offset, replaced here by one far past the 38 bytes of data.
    far.replace(4, 4, u32(0xFFFFFFF0, false));
    QTest::newRow("IFD offset past the end") << far << 1;
    QByteArray wrapped = orientationTiff(6);
    // Adding the 2 bytes of the entry count to this offset in 32 bits wraps round to 1, which
    // would pass a careless bounds check.
    wrapped.replace(4, 4, u32(0xFFFFFFFF, false));
    QTest::newRow("IFD offset at the largest") << wrapped << 1;
    const QByteArray whole = orientationTiff(6);
    // The orientation is the second entry: cut inside it, it is not read.
    QTest::newRow("cut inside the tag's entry") << whole.left(8 + 2 + 12 + 11) << 1;
    // These 34 bytes hold both entries but not the offset of the next IFD, which the reader does
    // not need. The row above has 33, one too few.
    QTest::newRow("cut just after the tag's entry") << whole.left(8 + 2 + 24) << 6;
    QByteArray counted = whole.left(8 + 2 + 24);
    // 65535 entries would take 786420 bytes. The reader has to stop at the end of the data, yet
    // still find the tag among the two entries present.
    counted.replace(8, 2, u16(65535, false));
    QTest::newRow("more entries counted than there are") << counted << 6;
}

void TestOrientation::readTag()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, orientation);
    QCOMPARE(exifOrientation(bytes), orientation);
}

void TestOrientation::walkFindsTheTag_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("orientation");

    const QByteArray jpeg = storedPicture({40, 24});
    QTest::newRow("none") << jpeg << 1;
    QTest::newRow("6") << withExifSegment(jpeg, orientationTiff(6)) << 6;
    QTest::newRow("8, big-endian") << withExifSegment(jpeg, orientationTiff(8, true)) << 8;
    // Only the first "Exif" segment counts, and only an APP1 segment that starts with the name.
    QTest::newRow("first of two") << withExifSegment(withExifSegment(jpeg, orientationTiff(3)),
                                                     orientationTiff(6))
                                  << 6;
    // The length of 29 includes the zero that ends the name. A valid TIFF with orientation 6
    // follows it, so only the name keeps the segment from counting.
    const QByteArray xmp = QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + orientationTiff(6);
    QByteArray notExif = jpeg;
    // Position 2 is straight after the two-byte start-of-image marker, where a segment may begin.
    notExif.insert(2, jpegSegment(0xE1, xmp));
    QTest::newRow("APP1 of another kind") << notExif << 1;
    QTest::newRow("malformed TIFF")
        << withExifSegment(jpeg, QByteArray("MM\0*\xFF\xFF\xFF\xFF", 8)) << 1;
}

void TestOrientation::walkFindsTheTag()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, orientation);
    const JpegStructure walk = walkJpeg(bytes);
    // Holds for the malformed row too: a bad TIFF inside the segment costs the orientation, not
    // the walk of the JPEG.
    QVERIFY2(walk.complete, qPrintable(walk.error));
    QCOMPARE(walk.orientation, orientation);
}

void TestOrientation::turnedAsTheReferenceTurns_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<ScaleMode>("mode");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<bool>("grey");

    // 200 x 120 stored; turned it is 200 x 120 or 120 x 200.
    for (int o = 1; o <= 8; ++o) {
        // Orientations 5 to 8 swap the sides: for 6 this is 120 x 200, and half of it, the box for
        // the fitted and shrunk rows, is 60 x 100.
        const QSize turned = orientedSize({200, 120}, o);
        QTest::addRow("%d, clipped inside the picture", o)
            << o << ScaleMode::Clip << QSize(70, 50) << false;
        // Only the quarter turns go past a side: 130 is wider than 120, so 120 x 90 is shown.
        // Upright, the box still lies inside 200 x 120.
        QTest::addRow("%d, clipped past one side", o)
            << o << ScaleMode::Clip << QSize(130, 90) << false;
        // Half the turned size: libjpeg's 4/8 scale, no resample, so the pixels are exact.
        QTest::addRow("%d, fitted", o) << o << ScaleMode::Fit << turned / 2 << false;
        QTest::addRow("%d, shrunk", o) << o << ScaleMode::Shrink << turned / 2 << false;
        QTest::addRow("%d, shrink of a smaller picture", o)
            << o << ScaleMode::Shrink << QSize(300, 300) << false;
    }
    for (int o : {5, 6, 7})
        QTest::addRow("%d, grey, clipped", o) << o << ScaleMode::Clip << QSize(70, 50) << true;
}

// Clipped and at its own size against ImageMagick's -auto-orient of the file; fitted against
// djpeg's 4/8 scale turned by pamflip, whose transforms are checked against ImageMagick first.
void TestOrientation::turnedAsTheReferenceTurns()
{
    QFETCH(int, orientation);
    QFETCH(ScaleMode, mode);
    QFETCH(QSize, box);
    QFETCH(bool, grey);

    // Even orientations are written big-endian and odd ones little-endian, so both byte orders go
    // through the whole decode.
    const QByteArray bytes =
        withExifSegment(storedPicture({200, 120}, grey ? JCS_GRAYSCALE : JCS_RGB),
                        orientationTiff(orientation, orientation % 2 == 0));
    const QString path = m_dir.filePath(QStringLiteral("o%1%2.jpg").arg(orientation).arg(grey));
    QVERIFY(writeFile(path, bytes));

    const PictureResult load = decodePicture(bytes, {path, box, mode}, PictureLimits());
    QVERIFY2(!load.image.isNull(), qPrintable(load.error));
    const QImage::Format format = grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32;
    QCOMPARE(load.image.format(), format);
    // The probe comes after the decode, so that the decode and its format are checked even where
    // the outside programs cannot start and the rest is skipped.
    QProcess probe;
    probe.start(QStringLiteral("djpeg"), {QStringLiteral("-version")});
    if (!probe.waitForStarted(60000))
        QSKIP("djpeg, pamflip and ImageMagick do not run here (under Wine)");
    probe.waitForFinished(60000);

    const QImage autoOriented =
        asStoredBy(run(QStringLiteral("convert"),
                       {path, QStringLiteral("-auto-orient"), QStringLiteral("ppm:-")}),
                   format);
    QCOMPARE(autoOriented.size(), orientedSize({200, 120}, orientation));
    const QString ppm = path + QStringLiteral(".ppm");
    const QString flip = QStringLiteral("-xform=") + QLatin1String(kPamflip[orientation]);
    // Decodes the file with djpeg into the PPM file, then turns that with pamflip. Each call
    // overwrites the PPM, and a djpeg failure gives a null image. Orientation 1 has no transform
    // to name, so the PPM is read directly.
    const auto flipped = [&](const QStringList &djpegArguments) {
        QProcess djpeg;
        djpeg.setStandardOutputFile(ppm);
        djpeg.start(QStringLiteral("djpeg"), djpegArguments + QStringList{path});
        if (!djpeg.waitForFinished(60000) || djpeg.exitCode() != 0)
            return QImage();
        return asStoredBy(orientation == 1 ? QImage(ppm, "PPM")
                                           : run(QStringLiteral("pamflip"), {flip, ppm}),
                          format);
    };
    QCOMPARE(flipped({}), autoOriented);

    QImage expected;
    // Clipping keeps the top left corner of the turned picture, not of the stored one: a 130 x 90
    // box on 120 x 200 leaves 120 x 90.
    if (mode == ScaleMode::Clip)
        expected = autoOriented.copy(QRect(QPoint(0, 0), box.boundedTo(autoOriented.size())));
    else if (box.width() >= autoOriented.width() && box.height() >= autoOriented.height() &&
             mode == ScaleMode::Shrink)
        expected = autoOriented;
    else
        expected = flipped({QStringLiteral("-scale"), QStringLiteral("4/8")});
    QCOMPARE(load.image, expected);
}

void TestOrientation::ignoreShowsItAsStored()
{
    const QByteArray stored = storedPicture({200, 120});
    const QByteArray turned = withExifSegment(stored, orientationTiff(6));
    PictureLimits ignore;
    ignore.orientation = PictureOrientation::Ignore;
    // With the tag ignored, the picture must equal the one decoded from the same JPEG without an
    // Exif segment, in each mode.
    for (ScaleMode mode : {ScaleMode::Clip, ScaleMode::Fit, ScaleMode::Shrink}) {
        const PictureRequest request{QString(), QSize(100, 100), mode};
        const PictureResult asStored = decodePicture(turned, request, ignore);
        QVERIFY2(!asStored.image.isNull(), qPrintable(asStored.error));
        QCOMPARE(asStored.image, decodePicture(stored, request, PictureLimits()).image);
        // The same file turned by default: a different picture.
        QVERIFY(decodePicture(turned, request, PictureLimits()).image != asStored.image);
    }
}

void TestOrientation::estimateUsesTheTurnedSize_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<ScaleMode>("mode");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<qint64>("estimate");

    // Grey single-scan 800 x 100: 100 blocks across, two rows of them at 128 bytes, 25600 bytes.
    // Clipped, the part shown (and, turned, its turned copy) at a byte a pixel.
    QTest::newRow("clip, upright")
        << 1 << ScaleMode::Clip << QSize(300, 50) << QSize(300, 50) << qint64(25600 + 300 * 50);
    // Turned, the picture is 100 x 800, so the box shows 100 x 50. Those 5000 bytes count twice,
    // before and after the turn: 35600 in all.
    QTest::newRow("clip, turned a quarter")
        << 6 << ScaleMode::Clip << QSize(300, 50) << QSize(100, 50) << qint64(25600 + 2 * 100 * 50);
    // A half turn keeps the sides but still needs a second copy: 25600 and twice 15000 make 55600.
    QTest::newRow("clip, turned half round")
        << 3 << ScaleMode::Clip << QSize(300, 50) << QSize(300, 50) << qint64(25600 + 2 * 300 * 50);
    // Fitted: upright 400 x 50 at libjpeg's 4/8; turned 25 x 200, decoded as 200 x 25 at 2/8.
    QTest::newRow("fit, upright") << 1 << ScaleMode::Fit << QSize(400, 200) << QSize(400, 50)
                                  << qint64(25600 + 400 * 50);
    // 100 x 800 fits a height of 200 at a quarter, 25 x 200. The two copies of 5000 bytes bring
    // the estimate to 35600.
    QTest::newRow("fit, turned a quarter") << 8 << ScaleMode::Fit << QSize(400, 200)
                                           << QSize(25, 200) << qint64(25600 + 200 * 25 + 25 * 200);
    // Shrunk to 50 x 400, decoded at 4/8 as 400 x 50 (no resample), then turned.
    QTest::newRow("shrink, turned a quarter")
        << 5 << ScaleMode::Shrink << QSize(60, 400) << QSize(50, 400)
        << qint64(25600 + 400 * 50 + 50 * 400);
}

// The estimate against hand-counted bytes, and the budget at it admitting the picture and one
// byte below refusing it: the decode is held to the turned estimate.
void TestOrientation::estimateUsesTheTurnedSize()
{
    QFETCH(int, orientation);
    QFETCH(ScaleMode, mode);
    QFETCH(QSize, box);
    QFETCH(QSize, shown);
    QFETCH(qint64, estimate);

    const QByteArray bytes =
        withExifSegment(storedPicture({800, 100}, JCS_GRAYSCALE), orientationTiff(orientation));
    const JpegStructure walk = walkJpeg(bytes);
    QCOMPARE(walk.orientation, orientation);
    QCOMPARE(estimateDecodeBytes(walk, box, mode, orientation), estimate);

    PictureLimits limits;
    // The budget has to cover the file's own bytes besides the decode estimate, so both are added
    // to reach the exact limit.
    limits.memoryBudget = estimate + bytes.size();
    const PictureResult load = decodePicture(bytes, {QString(), box, mode}, limits);
    QVERIFY2(!load.image.isNull(), qPrintable(load.error));
    QCOMPARE(load.image.size(), shown);
    // One byte less must be refused for the budget and for no other reason, which shows that the
    // limit above is exact.
    limits.memoryBudget -= 1;
    QCOMPARE(decodePicture(bytes, {QString(), box, mode}, limits).reason,
             RefusalReason::OverBudget);
}

void TestOrientation::turnedImageKeepsItsFormat_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<QImage::Format>("turnedFormat");
    // The formats range from 1 to 16 bytes a pixel, and the indexed one adds a colour table that
    // has to survive the turn.
    for (QImage::Format f : {QImage::Format_Grayscale8, QImage::Format_RGB16, QImage::Format_RGB888,
                             QImage::Format_ARGB32, QImage::Format_RGBA64,
                             QImage::Format_RGBA32FPx4, QImage::Format_Indexed8})
        QTest::addRow("%d", int(f)) << f << f;
    // Pixels smaller than a byte come back as one byte each, so this is the row where the format
    // changes.
    QTest::newRow("1-bit") << QImage::Format_Mono << QImage::Format_Indexed8;
}

// Every quarter turn and mirror at each pixel size, against Qt's own exact transforms.
void TestOrientation::turnedImageKeepsItsFormat()
{
    QFETCH(QImage::Format, format);
    QFETCH(QImage::Format, turnedFormat);
    // The sides are unequal and odd, so a swapped width and height, or a middle row or column left
    // out of a mirror, shows.
    QImage source(37, 21, QImage::Format_ARGB32);
    // Red ends at 252, green at 240 and alpha runs from 255 down to 219, so none of them wraps;
    // blue is reduced to stay within a byte.
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, qRgba(x * 7, y * 12, (x ^ y) * 5 % 256, 255 - x));
    const QImage image = source.convertToFormat(format);
    const QImage reference = image.convertToFormat(turnedFormat);
    const QTransform quarter = QTransform().rotate(90);
    // Entry o - 1 belongs to orientation o. The order of steps matters: a clockwise quarter turn,
    // then a left-right mirror, takes (x, y) to (y, x), which is orientation 5.
    const QImage expected[] = {
        reference,
        reference.mirrored(true, false),
        reference.mirrored(true, true),
        reference.mirrored(false, true),
        reference.transformed(quarter).mirrored(true, false),
        reference.transformed(quarter),
        reference.transformed(quarter).mirrored(false, true),
        reference.transformed(quarter.inverted()),
    };
    // Starts at 2, as 1 needs no turn; the first entry of the array only keeps the indices in
    // step.
    for (int o = 2; o <= 8; ++o) {
        const QImage turned = orientedImage(image, o);
        QCOMPARE(turned.format(), turnedFormat);
        QCOMPARE(turned.size(), orientedSize(image.size(), o));
        QCOMPARE(turned.colorTable(), reference.colorTable());
        // Both sides become ARGB32, so that indexed pictures are compared by the colours they
        // show.
        const QImage want = expected[o - 1].convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(turned.convertToFormat(QImage::Format_ARGB32) == want,
                 qPrintable(QStringLiteral("orientation %1").arg(o)));
    }
}

QTEST_GUILESS_MAIN(TestOrientation)
#include "tst_orientation.moc"
