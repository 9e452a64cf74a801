// --check-pictures and --render-picture from outside: the real program run with no display, its
// exit status and lines, and a render compared pixel for pixel with what an independent decoder
// (djpeg, pngtopam, bmptopnm) reads from the same file, placed in the box by hand.
#include "PictureFixtures.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QRgb kGrey = qRgb(64, 64, 64); // the box's background

struct Run {
    int status = -1;
    QStringList lines; // standard output
    QString error;     // standard error
};

// The program with no display at all: no platform named, no X or Wayland display.
Run pictlink(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QLatin1String(name));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PICTLINK_PATH), arguments);
    Run run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = process.exitCode();
    // Compared as on Linux: a Windows build ends its lines with CR LF and writes its paths with
    // backslashes.
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.lines = QDir::fromNativeSeparators(output).remove(u'\r').split(u'\n');
    if (run.lines.constLast().isEmpty())
        run.lines.removeLast();
    run.error = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// The picture another program decodes from path, read back from its PPM output; null when that
// program is missing or fails.
QImage decodedBy(const QString &program, const QString &path)
{
    QProcess process;
    process.start(program, {path});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return QImage::fromData(process.readAllStandardOutput(), "PPM")
        .convertToFormat(QImage::Format_RGB32);
}

// Colour in every channel, different in each row and column.
QImage patternImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 5 + y) & 0xFF, (y * 7) & 0xFF, ((x ^ y) * 3) & 0xFF));
    return image;
}

// A box of `box` showing `picture` at `at`, over the background: the viewer's drawing done by
// hand.
QImage boxShowing(const QImage &picture, QSize box, QPoint at)
{
    QImage expected(box, QImage::Format_RGB32);
    expected.fill(kGrey);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (QRect(QPoint(), box).contains(at + QPoint(x, y)))
                expected.setPixel(at + QPoint(x, y), picture.pixel(x, y));
    return expected;
}

} // namespace

class TestPictureCheck : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void checkLinesAndStatus_data();
    void checkLinesAndStatus();
    void usageErrors_data();
    void usageErrors();
    void renderAsAnotherDecoderReadsIt_data();
    void renderAsAnotherDecoderReadsIt();
    void renderOfARefusedPicture();

  private:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

void TestPictureCheck::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QImage picture = patternImage({320, 200});
    QVERIFY(QDir(m_dir.path()).mkpath("good/line 3"));
    QVERIFY(writeFile(file("good/1.jpg"), qtJpeg(picture)));
    QVERIFY(writeFile(file("good/2.png"), qtEncoded(picture, "png")));
    QVERIFY(writeFile(file("good/line 3/3.bmp"), qtEncoded(picture, "bmp")));
    QVERIFY(writeFile(file("good/.hidden.txt"), "not a picture, and hidden"));
    const QByteArray png = qtEncoded(picture, "png");
    QVERIFY(writeFile(file("cut.png"), png.left(png.size() - 20)));
    // A phone photo stored sideways: EXIF orientation 6 (turn a quarter clockwise), a TIFF
    // structure of one entry, little-endian.
    const QByteArray orientation6("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0",
                                  26);
    QVERIFY(writeFile(file("turned.jpg"), withExifSegment(qtJpeg(picture), orientation6)));
    QVERIFY(writeFile(file("drawing.gif"), QByteArray("GIF89a\x01\x00\x01\x00", 10)));
}

void TestPictureCheck::checkLinesAndStatus_data()
{
    QTest::addColumn<QStringList>("arguments"); // FOLDER standing for the test's folder
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("lines"); // patterns, FOLDER standing for the test's folder

    const QString decoded = QStringLiteral(", estimate [0-9.]+ MiB, decoded in [0-9.]+ ms");
    QTest::newRow("a folder taken whole, in name order, into the form's box")
        << QStringList{"--check-pictures", "FOLDER/good"} << 0
        << QStringList{"FOLDER/good/1.jpg: shown, JPEG, 320 x 200, drawn 320 x 200" + decoded,
                       "FOLDER/good/2.png: shown, PNG, 320 x 200, drawn 320 x 200" + decoded,
                       "FOLDER/good/line 3/3.bmp: shown, BMP, 320 x 200, drawn 320 x 200" +
                           decoded};
    QTest::newRow("clipped to a box")
        << QStringList{"--check-pictures", "--box", "100x50", "FOLDER/good/2.png"} << 0
        << QStringList{"FOLDER/good/2.png: shown, PNG, 320 x 200, drawn 100 x 50" + decoded};
    QTest::newRow("fitted to a box")
        << QStringList{"--check-pictures", "--box", "100x100",
                       "--scale",          "fit",   "FOLDER/good/1.jpg"}
        << 0 << QStringList{"FOLDER/good/1.jpg: shown, JPEG, 320 x 200, drawn 100 x 63" + decoded};
    QTest::newRow("one refused among the shown")
        << QStringList{"--check-pictures", "FOLDER/cut.png", "FOLDER/good/line 3",
                       "FOLDER/drawing.gif", "FOLDER/none.jpg"}
        << 1
        << QStringList{"FOLDER/cut.png: refused, incomplete, the PNG data ends early "
                       "\\(incomplete file\\)",
                       "FOLDER/good/line 3/3.bmp: shown, BMP, 320 x 200, drawn 320 x 200" + decoded,
                       "FOLDER/drawing.gif: refused, unknown_format, a GIF file: not a JPEG, PNG "
                       "or BMP picture",
                       "FOLDER/none.jpg: refused, missing, .+"};
    QTest::newRow("turned as its EXIF orientation says")
        << QStringList{"--check-pictures", "FOLDER/turned.jpg"} << 0
        << QStringList{"FOLDER/turned.jpg: shown, JPEG, 200 x 320, drawn 200 x 320" + decoded};
    QTest::newRow("shown as stored with --orientation ignore")
        << QStringList{"--check-pictures", "--orientation", "ignore", "FOLDER/turned.jpg"} << 0
        << QStringList{"FOLDER/turned.jpg: shown, JPEG, 320 x 200, drawn 320 x 200" + decoded};
    // Fitted to the form's box, the 320 x 200 BMP is enlarged to 641 x 401.
    QTest::newRow("over a budget of 1 MiB")
        << QStringList{"--check-pictures",        "--max-picture-memory", "1", "--scale", "fit",
                       "FOLDER/good/line 3/3.bmp"}
        << 1
        << QStringList{"FOLDER/good/line 3/3.bmp: refused, over_budget, 320 x 200 pixels needs "
                       "1.4 MiB to decode, over the 1 MiB budget"};
}

void TestPictureCheck::checkLinesAndStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, lines);
    arguments.replaceInStrings(QStringLiteral("FOLDER"), m_dir.path());
    const Run run = pictlink(arguments);
    QVERIFY2(run.status == status, qPrintable(run.lines.join(u'\n') + run.error));
    QCOMPARE(run.lines.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString pattern = QString(lines[i]).replace(QStringLiteral("FOLDER"),
                                                          QRegularExpression::escape(m_dir.path()));
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern))
                     .match(run.lines[i])
                     .hasMatch(),
                 qPrintable(run.lines[i]));
    }
}

void TestPictureCheck::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing to check")
        << QStringList{"--check-pictures"}
        << "pictlink: --check-pictures needs a file or folder to check.";
    QTest::newRow("a bad box") << QStringList{"--check-pictures", "--box", "641", "a.jpg"}
                               << "pictlink: Bad value '641' for --box";
    QTest::newRow("a render with nowhere to write")
        << QStringList{"--render-picture", "a.jpg"} << "pictlink: --render-picture needs --output.";
}

// Status 2 and one line on standard error, as for every usage error.
void TestPictureCheck::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const Run run = pictlink(arguments);
    QCOMPARE(run.status, 2);
    QVERIFY(run.lines.isEmpty());
    QVERIFY2(run.error.startsWith(error), qPrintable(run.error));
}

void TestPictureCheck::renderAsAnotherDecoderReadsIt_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QString>("scale");
    QTest::addColumn<QSize>("drawn"); // the picture as placed, before the box's edges cut it

    const QImage picture = patternImage({90, 70});
    const QByteArray jpeg = qtJpeg(picture), png = qtEncoded(picture, "png"),
                     bmp = qtEncoded(picture, "bmp");
    QTest::newRow("JPEG, clipped")
        << "r.jpg" << jpeg << "djpeg" << QSize(60, 50) << "clip" << QSize(90, 70);
    QTest::newRow("JPEG, in a larger box")
        << "r.jpg" << jpeg << "djpeg" << QSize(130, 71) << "clip" << QSize(90, 70);
    QTest::newRow("PNG, clipped") << "r.png" << png << "pngtopam" << QSize(33, 80) << "clip"
                                  << QSize(90, 70);
    QTest::newRow("PNG, shrunk: own size, centred")
        << "r.png" << png << "pngtopam" << QSize(101, 75) << "shrink" << QSize(90, 70);
    QTest::newRow("BMP, clipped") << "r.bmp" << bmp << "bmptopnm" << QSize(89, 69) << "clip"
                                  << QSize(90, 70);
    // 90 x 70 in 80 rows: 102.86 columns, rounded to the nearest; centred, 39 columns left over.
    QTest::newRow("BMP, fitted: rounded, centred on whole pixels")
        << "r.bmp" << bmp << "bmptopnm" << QSize(181, 80) << "fit" << QSize(103, 80);
}

// The render's pixels are the other decoder's picture placed as the box places it: at the
// top-left for clip, centred for fit and shrink, scaled smoothly for fit, over the grey.
void TestPictureCheck::renderAsAnotherDecoderReadsIt()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, decoder);
    QFETCH(QSize, box);
    QFETCH(QString, scale);
    QFETCH(QSize, drawn);
    if (QStandardPaths::findExecutable(decoder).isEmpty())
        QSKIP("the other decoder is not installed (scripts/deps installs it)");
    const QString path = file(name), output = file(QStringLiteral("render.png"));
    QVERIFY(writeFile(path, bytes));
    const Run run = pictlink({"--render-picture", path, "--box",
                              QStringLiteral("%1x%2").arg(box.width()).arg(box.height()), "--scale",
                              scale, "--output", output});
    QVERIFY2(run.status == 0, qPrintable(run.lines.join(u'\n') + run.error));
    QCOMPARE(run.lines.size(), 1);
    QVERIFY2(run.lines[0].contains(QStringLiteral(": shown, ")), qPrintable(run.lines[0]));

    QImage other = decodedBy(decoder, path);
    QVERIFY(!other.isNull());
    QPoint at;
    if (other.size() != drawn)
        other = other.scaled(drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scale != u"clip")
        at = QPoint((box.width() - other.width()) / 2, (box.height() - other.height()) / 2);
    const QImage rendered = QImage(output).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(rendered.size(), box);
    QCOMPARE(rendered, boxShowing(other, box, at));
}

void TestPictureCheck::renderOfARefusedPicture()
{
    const QString output = file(QStringLiteral("never.png"));
    const Run run =
        pictlink({"--render-picture", file("cut.png"), "--box", "20x20", "--output", output});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.lines,
             QStringList{file("cut.png") +
                         ": refused, incomplete, the PNG data ends early (incomplete file)"});
    QVERIFY(!QFile::exists(output));
}

QTEST_GUILESS_MAIN(TestPictureCheck)
#include "tst_picturecheck.moc"
