/*
 * Builds picture file names from patterns with a number placeholder and checks them in two ways:
 * through the parser alone, and through a whole station. The functions ending in _data fill
 * tables, and Qt Test runs the function of the same name without _data once per row. Good patterns
 * must parse and give the exact name, while bad ones must fail with the exact message. The station
 * test goes the long way round: a scripted peer supplies the number, a tick carries it out, and
 * the name is read back from the trace of a picture that does not exist.
 */
#include "PictureName.h"
#include "StationRig.h"
#include "TraceCapture.h"

#include <QDir>
#include <QTest>

class TestPictureName : public QObject
{
    Q_OBJECT
  private slots:
    void fileNames_data();
    void fileNames();
    void badPatterns_data();
    void badPatterns();
    void stationAsksForTheNamedFile_data();
    void stationAsksForTheNamedFile();
};

void TestPictureName::fileNames_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("fileName");
    // The pattern and number together make the row's name, so a failure shows its input. The texts
    // go through fromUtf8 because one row holds Japanese characters.
    const auto row = [](const char *pattern, qint64 number, const char *fileName) {
        QTest::addRow("%s %lld", pattern, number)
            << QString::fromUtf8(pattern) << number << QString::fromUtf8(fileName);
    };
    row("{n}.jpg", 12, "12.jpg");
    row("{n}.jpg", 0, "0.jpg");
    row("{n}.jpg", -4, "-4.jpg");
    row("{n}.jpg", 2147483647, "2147483647.jpg");
    row("{n}.jpg", -2147483648LL, "-2147483648.jpg");
    row("step{n:3}.png", 12, "step012.png");
    row("step{n:3}.png", 1234, "step1234.png"); // at least W digits: never cut
    row("step{n:3}.png", -12, "step-012.png");  // the sign stands before the padded digits
    row("{n:1}", 0, "0");
    row("{n:9}.bmp", 7, "000000007.bmp");
    row("{n}/main.jpg", 5, "5/main.jpg");
    row("line 2/{n:2} 手順.jpg", 3, "line 2/03 手順.jpg");
}

void TestPictureName::fileNames()
{
    QFETCH(QString, pattern);
    QFETCH(qint64, number);
    QFETCH(QString, fileName);
    QString error;
    const std::optional<PictureName> name = PictureName::parse(pattern, &error);
    QVERIFY2(name, qPrintable(error));
    QCOMPARE(name->fileName(number), fileName);
}

void TestPictureName::badPatterns_data()
{
    QTest::addColumn<QString>("pattern");
    // Compared for equality, so a change to the parser's wording has to be made here too.
    const char *const one = "one placeholder {n} or {n:W}, W from 1 to 9";
    QTest::addColumn<QString>("error");
    const auto row = [](const char *pattern, const char *error) {
        QTest::addRow("%s", pattern) << QString::fromUtf8(pattern) << QString::fromUtf8(error);
    };
    row("", one);
    row("picture.jpg", one);
    row("{n}{n}.jpg", one);
    row("{n}-{n:2}.jpg", one);
    row("{n:0}.jpg", one);
    row("{n:10}.jpg", one);
    row("{N}.jpg", one);
    row("{n.jpg", one);
    row("{n}}.jpg", one);
    row("{m}{n}.jpg", one);
    row("../{n}.jpg", "a name inside the picture folder, no '..'");
    row("a/../../{n}.jpg", "a name inside the picture folder, no '..'");
    // Backslashes separate folders here as slashes do, whatever system the test runs on.
    row("a\\..\\{n}.jpg", "a name inside the picture folder, no '..'");
    row("{n}/..", "a name inside the picture folder, no '..'");
    row("/srv/{n}.jpg", "a name inside the picture folder, not an absolute path");
    row("\\\\server\\{n}.jpg", "a name inside the picture folder, not an absolute path");
    row("C:{n}.jpg", "a name inside the picture folder, not an absolute path");
}

void TestPictureName::badPatterns()
{
    QFETCH(QString, pattern);
    QFETCH(QString, error);
    QString why;
    QVERIFY(!PictureName::parse(pattern, &why));
    QCOMPARE(why, error);
}

void TestPictureName::stationAsksForTheNamedFile_data()
{
    QTest::addColumn<QString>("pattern"); // empty: the option not given
    QTest::addColumn<QString>("fileName");
    QTest::newRow("default") << QString() << QStringLiteral("12.jpg");
    QTest::newRow("padded, in a sub-folder")
        << QStringLiteral("line{n:4}/main.png") << QStringLiteral("line0012/main.png");
}

// The name reaches the picture service: the trace of the missing file names the path asked for.
void TestPictureName::stationAsksForTheNamedFile()
{
    QFETCH(QString, pattern);
    QFETCH(QString, fileName);
    StationOptions options;
    // Set only for a pattern that is given, so the first row exercises the default that
    // StationOptions brings along.
    if (!pattern.isEmpty())
        options.pictureName = pattern;
    StationRig rig(options);
    QVERIFY(rig.loadQuietly());
    rig.peer.answerByDevice();
    // Has to exist before showPicture runs, since the message looked for is written on that call's
    // account.
    TraceCapture trace(rig.station.debugTools());
    rig.start();
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "12"}};
    const Station::Tick tick = rig.tick();
    // Pins the number before it is used: an empty optional must not reach the dereference below.
    QCOMPARE(tick.picture, std::optional<qint32>(12));
    rig.station.showPicture(QStringLiteral("/nonexistent"), *tick.picture);
    QCoreApplication::processEvents();
    // The trace is expected to hold native separators. The comma after the path in the filter
    // stops a longer name that merely begins with this one from matching.
    const QString path =
        QStringLiteral("/nonexistent") + QDir::separator() + QDir::toNativeSeparators(fileName);
    QVERIFY2(
        !trace.messages.filter(QStringLiteral("画像を表示できません(") + path + u',').isEmpty(),
        qPrintable(trace.messages.join(u'\n')));
}

QTEST_MAIN(TestPictureName)
#include "tst_picturename.moc"
