// A damaged JPEG is refused: each of libjpeg's warnings, raised by a file made for it, refuses the
// picture as damaged, leaves it incomplete or shows it, as the decoder's rule table says. djpeg
// reads each file too: it must give the same warning (so the file is what its row claims), and a
// picture shown must be djpeg's pixels.
#include "JpegDecoder.h"
#include "LoadPicture.h"
#include "PictureFixtures.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(RefusalReason)
Q_DECLARE_METATYPE(ScaleMode)

namespace {

// A photo's worth of detail, so every scan carries varied codes.
QImage detailed(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator noise(7);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y,
                           qRgb((x * 3 + int(noise.bounded(40))) % 256, (y * 5) % 256,
                                (x * y / 7 + int(noise.bounded(30))) % 256));
    return image;
}

QByteArray encoded(bool progressive, int restartInterval = 0)
{
    JpegEncoding encoding;
    encoding.progressive = progressive;
    encoding.restartInterval = restartInterval;
    return libjpegJpeg(detailed({240, 160}), encoding);
}

// Where the entropy-coded data of the scan at index begins.
qsizetype scanData(const QByteArray &jpeg, int index)
{
    qsizetype sos = -1;
    for (int i = 0; i <= index; ++i)
        sos = jpeg.indexOf("\xFF\xDA", sos + 1);
    return sos + 2 + (uchar(jpeg[sos + 2]) << 8 | uchar(jpeg[sos + 3]));
}

// Where the scan's entropy-coded data ends: the first marker that is neither a stuffed byte nor
// a restart.
qsizetype scanEnd(const QByteArray &jpeg, qsizetype from)
{
    for (qsizetype at = jpeg.indexOf('\xFF', from); at >= 0; at = jpeg.indexOf('\xFF', at + 1)) {
        const uchar next = uchar(jpeg[at + 1]);
        if (next != 0x00 && (next < 0xD0 || next > 0xD7))
            return at;
    }
    return jpeg.size();
}

// 64 one bits (stuffed) over the data at offset at: no Huffman table holds a code of sixteen ones,
// so a decoder reading them finds a bad code. libjpeg-turbo's fast sequential decoder, which it
// uses while more than a few kilobytes of data follow, takes a bad code silently for a zero: only
// damage near a sequential file's end, or in a progressive scan, is reported.
QByteArray withBadCode(const QByteArray &jpeg, qsizetype at)
{
    while (uchar(jpeg[at - 1]) == 0xFF)
        ++at;
    QByteArray damaged = jpeg;
    for (int i = 0; i < 16; i += 2) {
        damaged[at + i] = '\xFF';
        damaged[at + i + 1] = '\0';
    }
    return damaged;
}

// An offset inside the scan at index, fraction of the way through its data.
qsizetype inScan(const QByteArray &jpeg, int index, double fraction)
{
    const qsizetype start = scanData(jpeg, index);
    return start + qsizetype(double(scanEnd(jpeg, start) - start) * fraction);
}

// An offset in the last scan's data, bytes before its end.
qsizetype beforeEnd(const QByteArray &jpeg, qsizetype bytes)
{
    return scanEnd(jpeg, scanData(jpeg, 0)) - bytes;
}

QByteArray inserted(const QByteArray &jpeg, qsizetype at, const QByteArray &bytes)
{
    QByteArray result = jpeg;
    return result.insert(at, bytes);
}

const QByteArray kStray(16, '\x55');

} // namespace

class TestJpegDamage : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void warningRules_data();
    void warningRules();

  private:
    QTemporaryDir m_dir;
};

void TestJpegDamage::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestJpegDamage::warningRules_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<ScaleMode>("mode");
    QTest::addColumn<RefusalReason>("code");
    QTest::addColumn<QString>("reason");    // the refusal's text; empty when shown
    QTest::addColumn<QString>("djpegSays"); // the warning djpeg gives on the whole file
    QTest::addColumn<QStringList>("djpegArguments");

    const QSize whole(300, 200);
    const QSize topRows(240, 16);
    const QByteArray baseline = encoded(false);
    const QByteArray progressive = encoded(true);
    const QByteArray restarts = encoded(false, 4);
    const QString damaged = QStringLiteral("the JPEG data is damaged (%1)");
    const auto refused = [&](const char *name, const QByteArray &bytes, const char *warning,
                             QSize box = QSize(300, 200), ScaleMode mode = ScaleMode::Clip) {
        const QString text = QString::fromLatin1(warning);
        QTest::newRow(name) << bytes << box << mode << RefusalReason::Damaged
                            << damaged.arg(
                                   text.mid(text.indexOf(u':') < 0 ? 0 : text.indexOf(u':') + 2))
                            << text << QStringList();
    };
    const auto shown = [&](const char *name, const QByteArray &bytes, const char *warning,
                           QSize box = QSize(300, 200), QStringList arguments = {}) {
        QTest::newRow(name) << bytes << box << ScaleMode::Clip << RefusalReason::None << QString()
                            << QString::fromLatin1(warning) << arguments;
    };

    // Bad Huffman codes: in the one scan, in the box's rows, clipped and fitted; in a
    // progressive file's first scan, read whole before the first row, below a box of one MCU row.
    refused("bad code in a baseline scan", withBadCode(baseline, beforeEnd(baseline, 1000)),
            "Corrupt JPEG data: bad Huffman code");
    refused("bad code, fitted", withBadCode(baseline, beforeEnd(baseline, 1000)),
            "Corrupt JPEG data: bad Huffman code", QSize(120, 80), ScaleMode::Fit);
    refused("bad code in a progressive scan below the box",
            withBadCode(progressive, inScan(progressive, 0, 0.8)),
            "Corrupt JPEG data: bad Huffman code", topRows);
    refused("bad code between restart markers", withBadCode(restarts, beforeEnd(restarts, 1000)),
            "Corrupt JPEG data: bad Huffman code");
    // A baseline file's rows below the box are never read: damage there goes unseen.
    shown("bad code below a clipped baseline box", withBadCode(baseline, beforeEnd(baseline, 1000)),
          "Corrupt JPEG data: bad Huffman code", topRows);

    // The scan data cut and an end marker after it, in a file whose copy has finished.
    const qsizetype cut = scanData(baseline, 0) + (baseline.size() - scanData(baseline, 0)) / 3;
    refused("a marker inside the scan data", baseline.left(cut) + "\xFF\xD9",
            "Corrupt JPEG data: premature end of data segment");

    QByteArray resync = restarts;
    resync[resync.indexOf("\xFF\xD1", scanData(restarts, 0)) + 1] = '\xD5';
    refused("a restart marker out of order", resync,
            "Corrupt JPEG data: found marker 0xd5 instead of RST1");

    QByteArray narrow = baseline;
    narrow[baseline.indexOf("\xFF\xDA") + 2 + 2 + 1 + 2 * 3 + 1] = 0; // Se of the one scan
    refused("a sequential scan that names a band", narrow,
            "Invalid SOS parameters for sequential JPEG");

    refused("a progressive scan repeated", withFirstScanRepeated(progressive, 1),
            "Inconsistent progression sequence for component 0 coefficient 0");

    refused("stray bytes before a restart marker",
            inserted(restarts, restarts.indexOf("\xFF\xD0", scanData(restarts, 0)), kStray),
            "Corrupt JPEG data: 16 extraneous bytes before marker 0xd0");
    refused(
        "stray bytes before a table between scans",
        inserted(progressive, progressive.indexOf("\xFF\xC4", scanData(progressive, 0)), kStray),
        "Corrupt JPEG data: 16 extraneous bytes before marker 0xc4");
    // Cameras and editors write such bytes into good files.
    shown("stray bytes before a progressive file's end marker",
          inserted(progressive, progressive.size() - 2, kStray),
          "extraneous bytes before marker 0xd9");
    shown("stray bytes before a baseline file's end marker",
          inserted(baseline, baseline.size() - 2, kStray), "extraneous bytes before marker 0xd9");

    // Warnings about the file's metadata: the picture data is whole.
    QByteArray jfix2 = baseline;
    jfix2[baseline.indexOf("JFIF") + 5] = 2;
    shown("an unknown JFIF version", jfix2, "Warning: unknown JFIF revision number 2.01");
    const QByteArray adobe = QByteArray("Adobe\0\x64\0\0\0\0\x07", 12);
    // With a JFIF segment libjpeg takes YCbCr and never looks at the transform.
    const qsizetype jfifEnd = 4 + (uchar(baseline[4]) << 8 | uchar(baseline[5]));
    const QByteArray adobeOnly =
        baseline.left(2) + jpegSegment(0xEE, adobe) + baseline.mid(jfifEnd);
    shown("an unknown Adobe transform", adobeOnly, "Unknown Adobe color transform code 7");
    const QByteArray icc = QByteArray("ICC_PROFILE\0\0\0", 14) + "profile";
    shown("a malformed ICC profile segment", inserted(baseline, 2, jpegSegment(0xE2, icc)),
          "Corrupt JPEG data: bad ICC marker", whole,
          QStringList{QStringLiteral("-icc"), QStringLiteral("/dev/null")});

    // A file still being written: the data ends inside the box's rows, no end marker after it.
    QTest::newRow("data ending inside the box's rows")
        << baseline.left(cut) << whole << ScaleMode::Clip << RefusalReason::Incomplete
        << QStringLiteral("the picture data ends before the rows the box shows")
        << QStringLiteral("Premature end of JPEG file") << QStringList();
}

void TestJpegDamage::warningRules()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, box);
    QFETCH(ScaleMode, mode);
    QFETCH(RefusalReason, code);
    QFETCH(QString, reason);
    QFETCH(QString, djpegSays);
    QFETCH(QStringList, djpegArguments);

    const QString path = m_dir.filePath(QStringLiteral("%1.jpg").arg(QTest::currentDataTag()));
    QVERIFY(writeFile(path, bytes));
    QProcess djpeg;
    djpeg.start(QStringLiteral("djpeg"), djpegArguments + QStringList{path});
    // Under Wine no djpeg runs: the verdict is still checked, the reference only where it runs.
    const bool reference = djpeg.waitForStarted(60000);
    if (reference) {
        QVERIFY(djpeg.waitForFinished(60000));
        const QString warnings = QString::fromLocal8Bit(djpeg.readAllStandardError());
        QVERIFY2(warnings.contains(djpegSays), qPrintable(warnings));
    }

    const PictureResult load = decodePicture(bytes, {path, box, mode}, PictureLimits());
    QCOMPARE(load.reason, code);
    if (code != RefusalReason::None) {
        QVERIFY(load.image.isNull());
        QCOMPARE(load.error, reason);
        return;
    }
    QVERIFY2(!load.image.isNull(), qPrintable(load.error));
    if (!reference)
        QSKIP("djpeg does not run here: the pixels are compared where it does");
    const QImage expected = QImage::fromData(djpeg.readAllStandardOutput(), "PPM")
                                .convertToFormat(QImage::Format_RGB32);
    QCOMPARE(load.image, expected.copy(QRect(QPoint(0, 0), box.boundedTo(expected.size()))));
}

QTEST_GUILESS_MAIN(TestJpegDamage)
#include "tst_jpegdamage.moc"
