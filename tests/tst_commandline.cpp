/*
 * Checks parseCommandLine(), which turns an argument list, and a settings file named with
 * --config, into a CommandLine. The tables expect one of two outcomes: a run with exit code 0, no
 * texts and a given set of options, or a refusal with exit code 2 and an exact error text. Help
 * and version form a third outcome, with no run, exit code 0 and text in output. Qt Test fills a
 * table from each _data slot, then calls the slot of the same name once per row, and rows with a
 * settings file get a temporary folder of their own. Two tests compare the shipped example file
 * and the help with optionTable(), so an option added there must show up in both unless the table
 * marks it as command-line only.
 */
#include "CommandLine.h"
#include "ConnectionMode.h"
#include "OptionTable.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One line naming every preset, so a failed comparison shows which one differs.
QString describe(const StationOptions &o)
{
    // An unset option prints as a bare -, a set one in quotes, so unset, set to an empty text and
    // set to "-" give three different results.
    const auto text = [](const std::optional<QString> &v) {
        return v ? u'"' + *v + u'"' : QStringLiteral("-");
    };
    // These arrays are indexed by the integer value of the enumerators, so the names must stand in
    // the order of the enum, with one entry for each enumerator that can occur here.
    const char *const levels[] = {"all", "failures", "none"};
    const char *const modes[] = {"per-read", "close", "keep"};
    const char *const scales[] = {"clip", "fit", "shrink"};
    // Each arg() call fills the lowest numbers still open, so the order of the chain matters:
    // thirteen texts take %1 to %13, the single number takes %14 and the last four texts %15 to
    // %18. Texts passed in one call are put in together, so a "%2" inside a host is not filled by
    // a later argument of that call. The parts joined with + are formatted separately and start
    // again at %1.
    return QStringLiteral("host=%1 port=%2 trigger=%3 picture=%4 dir=%5 start=%6 fullscreen=%7 "
                          "unattended=%8 trace=%9 picture-memory=%10 picture-name=%11 "
                          "missing-picture=%12 offline-picture=%13 offline-after=%14 "
                          "interval=%15 connection=%16 connect-timeout=%17 metrics=%18")
               .arg(text(o.host), text(o.port), text(o.triggerDevice), text(o.pictureDevice),
                    text(o.dir), QString::number(o.start), QString::number(o.fullscreen),
                    QString::number(o.unattended), QLatin1String(levels[int(o.trace)]),
                    QString::number(o.maxPictureMemoryMiB), o.pictureName, text(o.missingPicture),
                    text(o.offlinePicture))
               .arg(o.offlineAfterSeconds)
               .arg(o.intervalMs ? QString::number(*o.intervalMs) : QStringLiteral("-"),
                    QLatin1String(modes[int(o.connection)]),
                    o.connectTimeoutMs ? QString::number(*o.connectTimeoutMs) : QStringLiteral("-"),
                    o.metrics ? QStringLiteral("%1 port %2")
                                    .arg(o.metrics->address.toString())
                                    .arg(o.metrics->port)
                              : QStringLiteral("-")) +
           QStringLiteral(" layout=%1 scale=%2 screen=%3 orientation=%4")
               .arg(QLatin1String(o.layout == Layout::Picture ? "picture" : "form"),
                    o.scale ? QLatin1String(scales[int(*o.scale)]) : QLatin1String("-"),
                    text(o.screen),
                    QLatin1String(o.orientation == PictureOrientation::Exif ? "exif" : "ignore")) +
           QStringLiteral(" check-pictures=%1 paths=%2 render-picture=%3 box=%4 output=%5")
               .arg(QString::number(o.checkPictures), o.checkPaths.join(u'|'),
                    text(o.renderPicture),
                    o.box ? QStringLiteral("%1x%2").arg(o.box->width()).arg(o.box->height())
                          : QStringLiteral("-"),
                    text(o.output));
}

// The file's path in `dir`, or an empty text if it could not be written.
QString writeSettings(const QTemporaryDir &dir, const QByteArray &bytes)
{
    // The name is fixed, so a folder holds one settings file and a second call with the same
    // folder replaces the first. The QTemporaryDir deletes its folder when it goes out of scope,
    // so it has to outlive every use of the returned path.
    const QString path = dir.filePath(QStringLiteral("station.ini"));
    QFile out(path);
    // The file is opened without text mode, so the bytes reach the disk unchanged on every
    // platform. The rows on CR LF, lone carriage returns and invalid UTF-8 depend on that. A short
    // write counts as a failure too.
    if (!dir.isValid() || !out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    // Leaving the function destroys the QFile, which flushes and closes it, so the parser that
    // opens the path next sees the whole content.
    return path;
}

} // namespace

// Qt Test finds the tests through the meta-object: private slots run in the order declared here,
// and a slot ending in _data is not a test but fills the table of the one it is named after. The
// two names must therefore change together.
class TestCommandLine : public QObject
{
    Q_OBJECT
  private slots:
    void presets_data();
    void presets();
    void usageErrors_data();
    void usageErrors();
    void settingsFile_data();
    void settingsFile();
    void unsafeCharactersInAValue_data();
    void unsafeCharactersInAValue();
    void sizeLimit_data();
    void sizeLimit();
    void unreadableSettingsFile();
    void exampleSettingsNameEveryKey();
    void helpNamesEveryOption();
    void version();
};

// Each row pairs arguments, without the program name, with the complete options expected from
// them. The expected value starts from a default StationOptions and sets just what the row is
// about, so a row also fails if an option it does not name has changed.
void TestCommandLine::presets_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<StationOptions>("expected");
    // A braced list cannot be streamed into a row directly. As parameters of this lambda the lists
    // get their types, and {} stands for no arguments or for the default options.
    const auto row = [](const char *name, QStringList arguments, StationOptions expected) {
        QTest::newRow(name) << arguments << expected;
    };
    row("none: every default", {}, {});
    // Shared by the next two rows: the same options written as "--port 8502" and as "--port=8502"
    // must give the same result.
    StationOptions all;
    all.host = QStringLiteral("192.0.2.7");
    all.port = QStringLiteral("8502");
    all.triggerDevice = QStringLiteral("R5");
    all.pictureDevice = QStringLiteral("EM7.S");
    all.dir = QStringLiteral("/srv/pictures");
    all.start = all.fullscreen = all.unattended = true;
    all.trace = TraceLevel::Failures;
    all.maxPictureMemoryMiB = 64;
    all.pictureName = QStringLiteral("step{n:3}.png");
    all.intervalMs = 250;
    all.connection = ConnectionMode::Keep;
    all.connectTimeoutMs = 3000;
    row("every option",
        {"--host",
         "192.0.2.7",
         "--port",
         "8502",
         "--trigger",
         "R5",
         "--picture-device",
         "EM7.S",
         "--dir",
         "/srv/pictures",
         "--start",
         "--fullscreen",
         "--unattended",
         "--trace",
         "failures",
         "--max-picture-memory",
         "64",
         "--picture-name",
         "step{n:3}.png",
         "--interval",
         "250",
         "--connection",
         "keep",
         "--connect-timeout",
         "3000"},
        all);
    row("= form",
        {"--host=192.0.2.7", "--port=8502", "--trigger=R5", "--picture-device=EM7.S",
         "--dir=/srv/pictures", "--start", "--fullscreen", "--unattended", "--trace=failures",
         "--max-picture-memory=64", "--picture-name=step{n:3}.png", "--interval=250",
         "--connection=keep", "--connect-timeout=3000"},
        all);
    // 100 and 60000 are the accepted ends, while 99 and 60001 are refused in usageErrors_data().
    // Both members are optionals, so a value that is given counts as set and differs from an
    // option left out, whatever the number is.
    for (const int ms : {100, 1000, 60000}) {
        StationOptions interval;
        interval.intervalMs = ms;
        QTest::addRow("interval %d, the default value given", ms)
            << QStringList{"--interval", QString::number(ms)} << interval;
        StationOptions connect;
        connect.connectTimeoutMs = quint32(ms);
        QTest::addRow("connect time-out %d", ms)
            << QStringList{"--connect-timeout", QString::number(ms)} << connect;
    }
    // The mode is not an optional, so spelling out the default cannot be told from leaving the
    // option out, and the expected options are plain defaults.
    row("connection per-read", {"--connection", "per-read"}, {});
    StationOptions close;
    close.connection = ConnectionMode::Close;
    row("connection close", {"--connection", "close"}, close);
    // 1 and 65536 are the accepted ends of the range in MiB; 0 and 65537 are refused in
    // usageErrors_data().
    StationOptions smallest;
    smallest.maxPictureMemoryMiB = 1;
    row("smallest picture memory", {"--max-picture-memory", "1"}, smallest);
    StationOptions largest;
    largest.maxPictureMemoryMiB = 65536;
    row("largest picture memory", {"--max-picture-memory", "65536"}, largest);
    // The port is validated as the number 8501 but stored with its spaces and its zero. The empty
    // folder is a set option holding an empty text: describe() prints it as "", where an option
    // left out would print -.
    StationOptions asGiven;
    asGiven.host = QStringLiteral(" plc-a ");
    asGiven.port = QStringLiteral(" 08501 ");
    asGiven.dir = QString();
    row("texts kept as given: spaces, leading zero, an empty folder",
        {"--host", " plc-a ", "--port", " 08501 ", "--dir", ""}, asGiven);
    StationOptions none;
    none.trace = TraceLevel::None;
    row("trace none", {"--trace", "none"}, none);
    // "offscreen" and ":1" belong to -platform and -display and must be skipped together with
    // them, or they would be refused as stray arguments. What remains is --start.
    StationOptions started;
    started.start = true;
    row("the window toolkit's own options are passed over",
        {"-platform", "offscreen", "--start", "-display", ":1", "--reverse"}, started);
    row("trace all", {"--trace", "all"}, {});
    StationOptions last;
    last.host = QStringLiteral("b");
    row("an option given twice: the last wins", {"--host", "a", "--host", "b"}, last);
    StationOptions lowest;
    lowest.port = QStringLiteral("1");
    row("lowest port", {"--port", "1"}, lowest);
    // Traced from left to right: start goes on and off, unattended goes off and on, and fullscreen
    // is turned off without having been on. Only unattended is left set.
    StationOptions offAgain;
    offAgain.unattended = true;
    row("a --no- form turns a flag off, the last one given wins",
        {"--start", "--no-start", "--no-unattended", "--unattended", "--no-fullscreen"}, offAgain);
    StationOptions highest;
    highest.port = QStringLiteral("65535");
    row("highest port", {"--port", "65535"}, highest);
    // offlineAfterSeconds is left at its default here. The object is also the base that the loop
    // over 0 and 86400 seconds copies.
    StationOptions fallbacks;
    fallbacks.unattended = true;
    fallbacks.missingPicture = QStringLiteral("/srv/none.png");
    fallbacks.offlinePicture = QStringLiteral("/srv/offline.bmp");
    row("fallback pictures, offline after the default 10 s",
        {"--unattended", "--missing-picture", "/srv/none.png", "--offline-picture",
         "/srv/offline.bmp"},
        fallbacks);
    // The counterpart is in usageErrors_data(): --offline-picture without --unattended is refused,
    // while this picture stands alone.
    StationOptions missingOnly;
    missingOnly.missingPicture = QStringLiteral("none.png");
    row("a missing-picture needs no unattended mode", {"--missing-picture", "none.png"},
        missingOnly);
    // Both ends are inclusive, so 0 is a valid delay and does not mean "not given"; -1 and 86401
    // are refused.
    for (int seconds : {0, 86400}) {
        StationOptions offline = fallbacks;
        offline.offlineAfterSeconds = seconds;
        // The text behind qPrintable() lives until the end of this statement, which is long enough
        // because newRow() keeps its own copy of the name.
        QTest::newRow(qPrintable(QStringLiteral("offline after %1 s").arg(seconds)))
            << QStringList{"--unattended",          "--missing-picture", "/srv/none.png",
                           "--offline-picture",     "/srv/offline.bmp",  "--offline-after",
                           QString::number(seconds)}
            << offline;
    }
    // The rows cover the lowest and the highest port and both address families. An IPv6 address
    // needs brackets so that its colons are not mixed up with the one before the port:
    // "[::1]:65535" is the address ::1 and the port 65535.
    for (const auto &[text, address, port] :
         {std::tuple{"0.0.0.0:9464", "0.0.0.0", 9464}, std::tuple{"127.0.0.1:1", "127.0.0.1", 1},
          std::tuple{"[::1]:65535", "::1", 65535}, std::tuple{"[::]:9464", "::", 9464}}) {
        StationOptions metrics;
        metrics.metrics = ListenAddress{QHostAddress(QLatin1String(address)), quint16(port)};
        QTest::newRow(qPrintable(QStringLiteral("metrics %1").arg(QLatin1String(text))))
            << QStringList{"--metrics", QLatin1String(text)} << metrics;
    }
    StationOptions station;
    station.start = station.unattended = true;
    station.layout = Layout::Picture;
    row("the picture layout with --start and --unattended",
        {"--layout", "picture", "--start", "--unattended"}, station);
    // The rule that the picture layout needs --start and --unattended looks at the final values.
    // The layout ends as Form, so the earlier "picture" asks for nothing.
    StationOptions formAgain;
    formAgain.layout = Layout::Form;
    row("the picture layout taken back: no rule applies", {"--layout", "picture", "--layout=form"},
        formAgain);
    for (const auto &[name, mode] :
         {std::pair{"clip", ScaleMode::Clip}, std::pair{"fit", ScaleMode::Fit},
          std::pair{"shrink", ScaleMode::Shrink}}) {
        StationOptions scaled;
        scaled.scale = mode;
        QTest::newRow(qPrintable(QStringLiteral("scale %1").arg(QLatin1String(name))))
            << QStringList{"--scale", QLatin1String(name)} << scaled;
    }
    // The -1 after --shown-none has to be read as its value, not as an option, although it starts
    // with a dash. It is accepted because the .S format of the shown device holds negative
    // numbers; the same -1 with a plain DM1001 is refused.
    StationOptions loop;
    loop.triggerMode = TriggerMode::Change;
    loop.shownDevice = QStringLiteral("DM1001.S");
    loop.shownNone = -1;
    loop.ackDevice = QStringLiteral("MR10001");
    row("writing back in change mode",
        {"--trigger-mode", "change", "--shown-device", "DM1001.S", "--shown-none", "-1",
         "--ack-device", "MR10001"},
        loop);
    // 4294967295 is 2^32 - 1, the top of the accepted range, and fits the .D format. It does not
    // fit a signed 32-bit number, so the literal is a long long. The bare "100" is accepted for
    // the ack device, while --shown-device refuses it.
    StationOptions wide;
    wide.shownDevice = QStringLiteral("EM5.D");
    wide.shownNone = 4294967295LL;
    wide.ackDevice = QStringLiteral("100");
    row("the widest none value, a relay without its type",
        {"--shown-device", "EM5.D", "--shown-none", "4294967295", "--ack-device", "100"}, wide);
    StationOptions unturned;
    unturned.orientation = PictureOrientation::Ignore;
    row("orientation ignored", {"--orientation", "ignore"}, unturned);
    row("orientation as EXIF says, the default", {"--orientation", "exif"}, StationOptions());
    // The name is stored as given, so the row does not depend on the screens of the machine that
    // runs the test.
    StationOptions onScreen;
    onScreen.screen = QStringLiteral("HDMI-1");
    onScreen.fullscreen = true;
    row("a screen by name, checked later", {"--fullscreen", "--screen", "HDMI-1"}, onScreen);
    // With --check-pictures, arguments that are not options become paths, even one standing before
    // it. The "--" ends the options, so "--literally.png" is kept as a path instead of being
    // refused as unknown.
    StationOptions check;
    check.checkPictures = true;
    check.checkPaths = QStringList{"12.jpg", "/srv/pictures", "--literally.png"};
    row("check pictures: files and folders, in their order, after the options too",
        {"12.jpg", "--check-pictures", "/srv/pictures", "--", "--literally.png"}, check);
    // Starts as a copy of the options above, so checkPictures stays set and only the paths are
    // replaced. It shows that box, scale and memory budget may accompany a check.
    StationOptions checkAsShown = check;
    checkAsShown.checkPaths = QStringList{"12.jpg"};
    checkAsShown.box = QSize(1920, 1080);
    checkAsShown.scale = ScaleMode::Fit;
    checkAsShown.maxPictureMemoryMiB = 64;
    row("check pictures in a box, scale and budget of their own",
        {"--check-pictures", "--box", "1920x1080", "--scale", "fit", "--max-picture-memory", "64",
         "12.jpg"},
        checkAsShown);
    // 32767 and 1 are the largest and the smallest side a box may have. The rows with 0 and 32768
    // in usageErrors_data() stand just outside.
    StationOptions render;
    render.renderPicture = QStringLiteral("12.png");
    render.output = QStringLiteral("/tmp/box.png");
    render.box = QSize(32767, 1);
    row("render a picture, the box at its largest and smallest",
        {"--render-picture", "12.png", "--output", "/tmp/box.png", "--box", "32767x1"}, render);
}

void TestCommandLine::presets()
{
    QFETCH(QStringList, arguments);
    QFETCH(StationOptions, expected);
    // The first entry takes the place of the program name, as in argv, and is not read as an
    // argument. The rows leave it out.
    const CommandLine result = parseCommandLine(QStringList{"pictlink"} + arguments);
    // Checked first and with the parser's own message, so a row refused by mistake reports the
    // reason and not just a false condition.
    QVERIFY2(result.run, qPrintable(result.error));
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.output.isEmpty());
    QVERIFY(result.error.isEmpty());
    // The texts are compared before the objects because a failure here prints both lines. If only
    // the next line fails, the difference lies in something describe() does not print, such as
    // triggerMode or shownDevice.
    QCOMPARE(describe(result.options), describe(expected));
    QVERIFY(result.options == expected);
}

// The rows give the message without its closing hint " Try 'pictlink --help'.", which
// usageErrors() adds to each of them.
void TestCommandLine::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    // The message is decoded as UTF-8, since some rows quote characters outside ASCII, such as
    // full-width digits. Loops that use QLatin1String hold plain ASCII values.
    const auto row = [](const char *name, QStringList arguments, const char *error) {
        QTest::newRow(name) << arguments << QString::fromUtf8(error);
    };
    row("unknown option", {"--bogus"}, "pictlink: Unknown option 'bogus'.");
    row("unknown short option", {"-x"}, "pictlink: Unknown option 'x'.");
    // An unknown option is reported even where help was asked for first. A bad value is not:
    // helpNamesEveryOption() expects exit code 0 for "--port 0 --help".
    row("an error beats help", {"--help", "--bogus"}, "pictlink: Unknown option 'bogus'.");
    row("value to a flag", {"--version=2"}, "pictlink: Unexpected value after '--version'.");
    row("missing value", {"--host"}, "pictlink: Missing value after '--host'.");
    row("missing value at the end", {"--start", "--dir"}, "pictlink: Missing value after '--dir'.");
    row("value to a switch", {"--start=yes"}, "pictlink: Unexpected value after '--start'.");
    row("a stray argument", {"--start", "extra"}, "pictlink: Unexpected argument 'extra'.");
    // 0 and 65536 lie one step outside the range. "+8501" and "0x1F" are spellings that common
    // number conversions accept, and a trailing tab is refused although spaces around the number
    // are allowed. The tab appears in the message as \x09, so the expected text replaces it.
    for (const char *port : {"0", "65536", "", "abc", "+8501", "85 01", "0x1F", "8501\t"})
        QTest::newRow(qPrintable(QStringLiteral("port '%1'").arg(QLatin1String(port))))
            << QStringList{"--port", QLatin1String(port)}
            << QStringLiteral("pictlink: Bad value '%1' for --port (1 to 65535).")
                   .arg(QString::fromLatin1(port).replace(u'\t', QStringLiteral("\\x09")));
    // These characters are digits to Unicode, but the parser takes ASCII digits only.
    row("port in full-width digits", {"--port", "８５０１"},
        "pictlink: Bad value '８５０１' for --port (1 to 65535).");
    row("a PIN in place of its digest", {"--maintenance-pin", "2580"},
        "pictlink: Bad value '2580' for --maintenance-pin (what 'pictlink --hash-pin' prints).");
    row("trigger outside the grammar", {"--trigger", "M R"},
        "pictlink: Bad value 'M R' for --trigger (not a device name).");
    row("empty trigger", {"--trigger", ""},
        "pictlink: Bad value '' for --trigger (not a device name).");
    row("picture device outside the grammar", {"--picture-device", "DM1000;"},
        "pictlink: Bad value 'DM1000;' for --picture-device (not a device name).");
    // The last value has twenty digits and exceeds 64 bits. It must be refused as out of range and
    // not wrap round to a number that would pass.
    for (const char *mib : {"0", "65537", "", "-1", "1.5", "320M", "99999999999999999999"})
        QTest::newRow(qPrintable(QStringLiteral("picture memory '%1'").arg(QLatin1String(mib))))
            << QStringList{"--max-picture-memory", QLatin1String(mib)}
            << QStringLiteral("pictlink: Bad value '%1' for --max-picture-memory (1 to 65536 MiB).")
                   .arg(QLatin1String(mib));
    // U+FFFD is what decoding leaves in place of bytes it cannot read. A folder name that contains
    // it no longer names the folder the user meant, so it is refused instead of being looked for.
    row("folder bytes the system's encoding cannot decode", {"--dir", "/srv/\uFFFDpictures"},
        "pictlink: Bad value '/srv/\uFFFDpictures' for --dir (not valid text in the system's "
        "encoding).");
    row("a --no- form takes no value", {"--no-start=true"},
        "pictlink: Unexpected value after '--no-start'.");
    // The --no- forms exist for switches. For an option with a value the whole "no-host" is looked
    // up as a name and not found.
    row("no --no- form for a value", {"--no-host"}, "pictlink: Unknown option 'no-host'.");
    row("picture name without a placeholder", {"--picture-name", "main.jpg"},
        "pictlink: Bad value 'main.jpg' for --picture-name (one placeholder {n} or {n:W}, W from 1 "
        "to 9).");
    row("picture name leaving the folder", {"--picture-name", "../{n}.jpg"},
        "pictlink: Bad value '../{n}.jpg' for --picture-name (a name inside the picture folder, "
        "no '..').");
    // Only an IP literal: a name would be looked up before the window opens.
    for (const char *address :
         {"9464", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "localhost:9464",
          "::1:9464", "[::1]", "[127.0.0.1:9464", "300.0.0.1:9464", ":9464", ""})
        QTest::newRow(qPrintable(QStringLiteral("metrics '%1'").arg(QLatin1String(address))))
            << QStringList{"--metrics", QLatin1String(address)}
            << QStringLiteral("pictlink: Bad value '%1' for --metrics (an IP address and a port, "
                              "e.g. 0.0.0.0:9464).")
                   .arg(QLatin1String(address));
    for (const char *seconds : {"86401", "-1", "", "1.5", "10s"})
        QTest::newRow(qPrintable(QStringLiteral("offline after '%1'").arg(QLatin1String(seconds))))
            << QStringList{"--offline-after", QLatin1String(seconds)}
            << QStringLiteral("pictlink: Bad value '%1' for --offline-after (0 to 86400 seconds).")
                   .arg(QLatin1String(seconds));
    row("an offline picture without unattended mode", {"--offline-picture", "offline.png"},
        "pictlink: --offline-picture needs --unattended.");
    // Rules between options are judged once all arguments have been read. Unattended mode was on
    // when the picture was named, but it is off at the end, and that decides.
    row("an offline picture with unattended mode turned off again",
        {"--unattended", "--offline-picture", "offline.png", "--no-unattended"},
        "pictlink: --offline-picture needs --unattended.");
    // Both options share the range and the wording of the refusal, so each value is tried with
    // each of them. Unlike the port, these numbers allow no space: " 500" is refused.
    for (const char *option : {"interval", "connect-timeout"}) {
        for (const char *ms :
             {"99", "60001", "", "0", "-100", "1e3", "250ms", " 500", "9999999999"})
            QTest::addRow("%s '%s'", option, ms)
                << QStringList{QStringLiteral("--") + QLatin1String(option), QLatin1String(ms)}
                << QStringLiteral("pictlink: Bad value '%1' for --%2 (100 to 60000 ms).")
                       .arg(QLatin1String(ms), QLatin1String(option));
    }
    // The names are compared exactly, so a capital letter or a dropped hyphen is an error and not
    // a near match.
    for (const char *mode : {"Keep", "perread", "", "open"})
        QTest::addRow("connection '%s'", mode)
            << QStringList{"--connection", QLatin1String(mode)}
            << QStringLiteral(
                   "pictlink: Bad value '%1' for --connection (per-read, close or keep).")
                   .arg(QLatin1String(mode));
    row("scale mode", {"--scale", "stretch"},
        "pictlink: Bad value 'stretch' for --scale (clip, fit or shrink).");
    row("scale mode is case-sensitive", {"--scale", "Fit"},
        "pictlink: Bad value 'Fit' for --scale (clip, fit or shrink).");
    row("orientation", {"--orientation", "auto"},
        "pictlink: Bad value 'auto' for --orientation (exif or ignore).");
    row("layout", {"--layout", "kiosk"},
        "pictlink: Bad value 'kiosk' for --layout (form or picture).");
    // The message lists the flags that are missing at the end: both here, one in each of the next
    // two rows, and again one where --no-unattended has taken the flag back.
    row("picture layout without --start or --unattended", {"--layout", "picture"},
        "pictlink: --layout picture needs --start and --unattended.");
    row("picture layout without --start", {"--layout", "picture", "--unattended"},
        "pictlink: --layout picture needs --start.");
    row("picture layout without --unattended", {"--start", "--layout", "picture"},
        "pictlink: --layout picture needs --unattended.");
    row("picture layout with --unattended turned off again",
        {"--layout", "picture", "--start", "--unattended", "--no-unattended"},
        "pictlink: --layout picture needs --unattended.");
    row("trace level", {"--trace", "some"},
        "pictlink: Bad value 'some' for --trace (all, failures or none).");
    row("trace level is case-sensitive", {"--trace", "All"},
        "pictlink: Bad value 'All' for --trace (all, failures or none).");
    row("trigger mode", {"--trigger-mode", "level"},
        "pictlink: Bad value 'level' for --trigger-mode (edge or change).");
    // Refused although each option is valid by itself, so the user learns that the trigger would
    // have no effect.
    row("a trigger in change mode", {"--trigger-mode", "change", "--trigger", "MR0"},
        "pictlink: --trigger has no use with --trigger-mode change.");
    // The two wordings are the reasons quoted in the refusals below. They also tell the lists
    // apart: bit devices and the bare "100" are wrong as a shown device, word devices are wrong as
    // an ack device.
    const char *const word = "a word device: DM, EM, FM, ZF, W, TM, Z, AT, CM or VM, with .U, .S, "
                             ".D, .L or none";
    const char *const bit = "a bit device: R, B, MR, LR, CR or VB, without a suffix";
    for (const char *device : {"MR10001", "100", "TC1", "CC2", "DM1001.H", "DM 1", ""})
        QTest::addRow("shown device '%s'", device)
            << QStringList{"--shown-device", QLatin1String(device)}
            << QStringLiteral("pictlink: Bad value '%1' for --shown-device (%2).")
                   .arg(QLatin1String(device), QLatin1String(word));
    // "MR10001.U" names a bit device but carries a suffix, and "mr1" is written in small letters.
    // Both are refused, while "MR10001" passes in presets_data().
    for (const char *device : {"DM1001", "TS1", "CS2", "MR10001.U", "W0", "mr1"})
        QTest::addRow("ack device '%s'", device)
            << QStringList{"--ack-device", QLatin1String(device)}
            << QStringLiteral("pictlink: Bad value '%1' for --ack-device (%2).")
                   .arg(QLatin1String(device), QLatin1String(bit));
    // The range runs from the smallest signed to the largest unsigned 32-bit number, and the first
    // two values lie one step outside. Whether a number inside it suits the shown device is a
    // separate check with its own message, tested by the next two rows.
    for (const char *value : {"4294967296", "-2147483649", "1.5", "", "+1", "0x10"})
        QTest::addRow("shown none '%s'", value)
            << QStringList{"--shown-none", QLatin1String(value)}
            << QStringLiteral("pictlink: Bad value '%1' for --shown-none (a whole number, "
                              "-2147483648 to 4294967295).")
                   .arg(QLatin1String(value));
    row("a none value the shown device's format cannot hold",
        {"--shown-device", "DM1001", "--shown-none", "-1"},
        "pictlink: --shown-none -1 does not fit DM1001's data format.");
    // 40000 lies in the general range, but a signed 16-bit number ends at 32767.
    row("a none value beyond .S", {"--shown-device", "DM1001.S", "--shown-none", "40000"},
        "pictlink: --shown-none 40000 does not fit DM1001.S's data format.");
    row("a value that would steer a terminal is shown escaped", {"--port", "\x1B]0;x\x07\u202E1"},
        "pictlink: Bad value '\\x1B]0;x\\x07\\u202E1' for --port (1 to 65535).");
    // Each row is otherwise a complete check command with a path, so the box is the one thing that
    // can be refused. Signs, spaces, a capital X and a third number are errors, and 0 and 32768
    // lie one step outside the allowed sides.
    for (const char *box : {"0x10", "10x0", "641", "641x", "x617", "641X617", "641 x 617",
                            "32768x1", "1x32768", "-1x5", "+641x617", "", "641x617x3"})
        QTest::addRow("box '%s'", box)
            << QStringList{"--check-pictures", "--box", QLatin1String(box), "a.jpg"}
            << QStringLiteral("pictlink: Bad value '%1' for --box (a width and a height from 1 "
                              "to 32767, e.g. 641x617).")
                   .arg(QLatin1String(box));
    // The box here is valid; what is refused is the empty list of paths.
    row("check pictures with nothing to check", {"--check-pictures", "--box", "10x10"},
        "pictlink: --check-pictures needs a file or folder to check.");
    row("check and render at once",
        {"--check-pictures", "a.jpg", "--render-picture", "a.jpg", "--output", "b.png"},
        "pictlink: --check-pictures and --render-picture cannot be combined.");
    row("render without an output", {"--render-picture", "a.jpg"},
        "pictlink: --render-picture needs --output.");
    row("an output without a render", {"--output", "b.png"},
        "pictlink: --output needs --render-picture.");
    row("a box for the station", {"--start", "--box", "10x10"},
        "pictlink: --box needs --check-pictures or --render-picture.");
    // Paths are collected for --check-pictures alone. A render gets its single input as the
    // option's value, so a further path is a stray argument.
    row("a path beside the render", {"--render-picture", "a.jpg", "--output", "b.png", "c.jpg"},
        "pictlink: Unexpected argument 'c.jpg'.");
}

void TestCommandLine::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const CommandLine result = parseCommandLine(QStringList{"pictlink"} + arguments);
    QVERIFY(!result.run);
    // Exit code 2 marks every refusal in these tests, from the command line as well as from the
    // settings file, while help and version end with 0.
    QCOMPARE(result.exitCode, 2);
    QVERIFY(result.output.isEmpty());
    QCOMPARE(result.error, error + QStringLiteral(" Try 'pictlink --help'."));
    // A refusal has to fit on one line, whatever the rejected value contains.
    QVERIFY(!result.error.contains(u'\n'));
}

// The content is given as raw bytes because some rows need a byte-order mark, CR LF or invalid
// UTF-8. A row with an empty error must run and give the expected options; in the other rows the
// expected options are not looked at.
void TestCommandLine::settingsFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<StationOptions>("expected");
    QTest::addColumn<QString>("error"); // FILE stands for the file's name; empty: it runs

    StationOptions all;
    all.host = QStringLiteral("192.0.2.7");
    all.port = QStringLiteral("8502");
    all.triggerDevice = QStringLiteral("R5");
    all.pictureDevice = QStringLiteral("EM7.S");
    all.dir = QStringLiteral("/srv/ピクチャ #1");
    all.start = all.unattended = true;
    all.trace = TraceLevel::Failures;
    all.maxPictureMemoryMiB = 64;
    all.intervalMs = 100;
    all.connection = ConnectionMode::Close;
    all.connectTimeoutMs = 3000;
    // The mark before the first # must be skipped, or that line would not be a comment. Spaces
    // around keys and values are dropped, and a line starting with # or ; is a comment. A #
    // further along is part of the value, so the folder keeps its " #1".
    QTest::newRow("every kind of line, CR LF, a byte-order mark")
        << QByteArray("\xEF\xBB\xBF# a station\r\n\r\n[station]\r\n  host =  192.0.2.7  \r\n"
                      "port=8502\r\n; the devices\r\ntrigger = R5\r\npicture-device = EM7.S\r\n"
                      "dir = /srv/ピクチャ #1\r\nstart = true\r\nfullscreen = false\r\n"
                      "unattended = true\r\ntrace = failures\r\nmax-picture-memory = 64\r\n"
                      "interval = 100\r\nconnection = close\r\nconnect-timeout = 3000\r\n")
        << QStringList{} << all << QString();
    // The line is split at its first =, so the host is "a=b".
    StationOptions equalsInValue;
    equalsInValue.host = QStringLiteral("a=b");
    QTest::newRow("the value is the rest of the line")
        << QByteArray("[station]\nhost = a=b\n") << QStringList{} << equalsInValue << QString();
    // Starts from the values the file gives and changes the three that the arguments touch. The
    // other settings must survive, and --no-start is what lets the command line undo a "start =
    // true" in the file.
    StationOptions overridden = all;
    overridden.host = QStringLiteral("plc-b");
    overridden.start = false;
    overridden.fullscreen = true;
    QTest::newRow("the command line overrides the file key by key")
        << QByteArray("[station]\nhost = 192.0.2.7\nport = 8502\ntrigger = R5\n"
                      "picture-device = EM7.S\ndir = /srv/ピクチャ #1\nstart = true\n"
                      "unattended = true\ntrace = failures\nmax-picture-memory = 64\n"
                      "interval = 100\nconnection = close\nconnect-timeout = 3000\n")
        << QStringList{"--host", "plc-b", "--no-start", "--fullscreen"} << overridden << QString();
    StationOptions metrics;
    metrics.metrics = ListenAddress{QHostAddress(QStringLiteral("0.0.0.0")), 9464};
    QTest::newRow("metrics") << QByteArray("[station]\nmetrics = 0.0.0.0:9464\n") << QStringList{}
                             << metrics << QString();
    // A file without even the [station] header is accepted and leaves every default in place.
    QTest::newRow("an empty file")
        << QByteArray() << QStringList{} << StationOptions{} << QString();

    // For rows that expect a refusal without further arguments. The content passes through a const
    // char pointer and so ends at its first NUL byte, which means that text with a NUL cannot be
    // tested this way.
    const auto error = [](const char *name, const char *file, const char *message) {
        QTest::newRow(name) << QByteArray(file) << QStringList{} << StationOptions{}
                            << QString::fromUtf8(message);
    };
    // Lines are counted from 1, and the header, comments and blank lines count too: the unknown
    // key stands on the third line.
    error("unknown key", "[station]\nhost = a\ncolour = red\n", "FILE:3: unknown key 'colour'");
    error("the file names no settings file", "[station]\nconfig = other.ini\n",
          "FILE:2: unknown key 'config'");
    error("unknown section", "# x\n[stations]\n",
          "FILE:2: unknown section [stations] (only [station])");
    error("section twice", "[station]\n[station]\n", "FILE:2: section [station] given twice");
    error("key outside the section", "host = a\n[station]\n",
          "FILE:1: 'host' outside the [station] section");
    error("duplicate key", "[station]\nport = 1\n\nport = 2\n",
          "FILE:4: 'port' given twice (first on line 2)");
    // The reason in brackets is the one used for --port, but the key is written without dashes,
    // the position leads and the hint about --help is left out.
    error("bad value", "[station]\nport = 0\n", "FILE:2: bad value '0' for port (1 to 65535)");
    error("bad interval", "[station]\ninterval = 50\n",
          "FILE:2: bad value '50' for interval (100 to 60000 ms)");
    error("bad connection mode", "[station]\nconnection = always\n",
          "FILE:2: bad value 'always' for connection (per-read, close or keep)");
    error("bad device", "[station]\ntrigger = M R\n",
          "FILE:2: bad value 'M R' for trigger (not a device name)");
    // In a file a switch needs a value and takes exactly true or false. On the command line the
    // same option refuses any value.
    error("a flag takes true or false", "[station]\nstart = yes\n",
          "FILE:2: bad value 'yes' for start (true or false)");
    error("metrics by name", "[station]\nmetrics = localhost:9464\n",
          "FILE:2: bad value 'localhost:9464' for metrics (an IP address and a port, e.g. "
          "0.0.0.0:9464)");
    error("an empty flag", "[station]\nstart =\n",
          "FILE:2: bad value '' for start (true or false)");
    error("not a key = value line", "[station]\nhost 192.0.2.7\n",
          "FILE:2: not a 'key = value' line");
    error("no key", "[station]\n= 1\n", "FILE:2: no key before '='");
    error("an unclosed section header", "[station\n", "FILE:1: a section header must end with ]");
    // The picture commands and their box are for the command line only.
    for (const char *key :
         {"check-pictures = true", "render-picture = a.jpg", "box = 10x10", "output = b.png"})
        error(qPrintable(QStringLiteral("a command's key '%1'").arg(QLatin1String(key))),
              qPrintable(QStringLiteral("[station]\n%1\n").arg(QLatin1String(key))),
              qPrintable(QStringLiteral("FILE:2: unknown key '%1'")
                             .arg(QLatin1String(key).left(QLatin1String(key).indexOf(u' ')))));
    // The byte FF cannot occur in UTF-8. The message names the line but does not quote the value,
    // which has no readable form.
    error("not UTF-8", "[station]\ndir = /srv/\xFF\n", "FILE:2: not valid UTF-8");
    error("CR-only line endings: one line, not a comment hiding every key",
          "# x\r[station]\rport = 0\r",
          "FILE:1: a carriage return not followed by a line feed (lines end with LF or CR LF)");
    error("a CR inside a line ending in CR LF", "[station]\r\nhost = a\rb\r\n",
          "FILE:2: a carriage return not followed by a line feed (lines end with LF or CR LF)");
    error("a key that would steer a terminal is shown escaped",
          "[station]\n\x1B]0;pwned\x07\x1B[2J = 1\n",
          "FILE:2: unknown key '\\x1B]0;pwned\\x07\\x1B[2J'");
    error("a section name with a right-to-left override is shown escaped", "[\u202Enoitats]\n",
          "FILE:1: unknown section [\\u202Enoitats] (only [station])");
    // A broken rule between options is worded as on the command line but placed at a line of the
    // file, here the one that names the picture, and ends without the hint about --help.
    error("an offline picture in a file without unattended mode",
          "[station]\nstart = true\noffline-picture = /srv/offline.png\n",
          "FILE:3: --offline-picture needs --unattended.");
    // The picture comes from the command line and has no line number, so the position is that of
    // the file's line that turned unattended mode off, the third one after a blank line.
    QTest::newRow("an offline picture from the command line, unattended mode turned off in the "
                  "file: the file's line is blamed")
        << QByteArray("[station]\n\nunattended = false\n")
        << QStringList{"--offline-picture", "/srv/offline.png"} << StationOptions{}
        << QStringLiteral("FILE:3: --offline-picture needs --unattended.");
    error("picture layout without start", "[station]\nunattended = true\nlayout = picture\n",
          "FILE:3: --layout picture needs --start.");
    // The layout's rule is judged after file and command line have been merged. The file alone
    // would break it, and the two flags among the arguments satisfy it.
    StationOptions kiosk;
    kiosk.start = kiosk.unattended = true;
    kiosk.layout = Layout::Picture;
    kiosk.scale = ScaleMode::Shrink;
    QTest::newRow("picture layout from the file, its flags from the command line")
        << QByteArray("[station]\nlayout = picture\nscale = shrink\n")
        << QStringList{"--start", "--unattended"} << kiosk << QString();
    // Values in the file are validated as they stand, before anything overrides them. The 8502
    // among the arguments does not hide the mistake.
    QTest::newRow("a bad value in the file is an error even where the command line overrides it")
        << QByteArray("[station]\nport = 0\n") << QStringList{"--port", "8502"} << StationOptions{}
        << QStringLiteral("FILE:2: bad value '0' for port (1 to 65535)");
    // The file is in order here, so the message has the form of a usage error, with the hint and
    // without a file position.
    QTest::newRow("a bad command-line value is still a usage error")
        << QByteArray("[station]\nport = 8502\n") << QStringList{"--port", "0"} << StationOptions{}
        << QStringLiteral(
               "pictlink: Bad value '0' for --port (1 to 65535). Try 'pictlink --help'.");
}

void TestCommandLine::settingsFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, arguments);
    QFETCH(StationOptions, expected);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = writeSettings(dir, file);
    QVERIFY(!path.isEmpty());
    // --config comes first and the row's arguments after it. The temporary folder is destroyed at
    // the end of the function, after the parser has read the file.
    const CommandLine result =
        parseCommandLine(QStringList{"pictlink", "--config", path} + arguments);
    if (error.isEmpty()) {
        QVERIFY2(result.run, qPrintable(result.error));
        QCOMPARE(describe(result.options), describe(expected));
        QVERIFY(result.options == expected);
    } else {
        QVERIFY(!result.run);
        QCOMPARE(result.exitCode, 2);
        QVERIFY(result.output.isEmpty());
        // The real path is known only now, so it replaces FILE here. A row whose message does not
        // contain FILE, such as a usage error, is compared as it stands.
        QCOMPARE(result.error, QString(error).replace(QStringLiteral("FILE"), path));
    }
}

// A value may hold any text but the characters that would steer a terminal or reorder what a
// reader sees; the refusal shows them escaped.
void TestCommandLine::unsafeCharactersInAValue_data()
{
    // The rows test both ends of each refused range and the characters next to them. The ranges
    // are 00 to 1F, 7F to 9F, 2028 to 202E and 2066 to 2069, all in hexadecimal.
    QTest::addColumn<QString>("character");
    QTest::addColumn<QString>("shown"); // empty: accepted
    // The character is passed as a single UTF-16 unit, which covers every case in this table. A
    // QString built from one QChar has length 1 even for NUL, so that row really carries the
    // character.
    const auto refused = [](const char *name, char16_t c, const char *shown) {
        QTest::newRow(name) << QString(QChar(c)) << QString::fromLatin1(shown);
    };
    const auto accepted = [](const char *name, char16_t c) {
        QTest::newRow(name) << QString(QChar(c)) << QString();
    };
    refused("NUL", 0x00, "\\x00");
    refused("TAB inside the value", 0x09, "\\x09");
    refused("ESC", 0x1B, "\\x1B");
    refused("the last C0 control", 0x1F, "\\x1F");
    refused("DEL", 0x7F, "\\x7F");
    refused("the first C1 control", 0x80, "\\u0080");
    refused("NEL", 0x85, "\\u0085");
    refused("CSI", 0x9B, "\\u009B");
    refused("the last C1 control", 0x9F, "\\u009F");
    refused("line separator", 0x2028, "\\u2028");
    refused("paragraph separator", 0x2029, "\\u2029");
    refused("left-to-right embedding, the first bidirectional control", 0x202A, "\\u202A");
    refused("right-to-left override", 0x202E, "\\u202E");
    refused("left-to-right isolate", 0x2066, "\\u2066");
    refused("pop directional isolate, the last", 0x2069, "\\u2069");
    // From here on the rows must not be refused. Except for the last, each sits directly beside a
    // refused range, so a bound that is off by one fails on it.
    accepted("a space", 0x20);
    accepted("the character before C1", 0x7E);
    accepted("no-break space, after C1", 0xA0);
    accepted("hyphenation point, before the separators", 0x2027);
    accepted("narrow no-break space, after the overrides", 0x202F);
    accepted("before the isolates", 0x2065);
    accepted("after the isolates", 0x206A);
    accepted("ideographic space", 0x3000);
}

void TestCommandLine::unsafeCharactersInAValue()
{
    QFETCH(QString, character);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    // The character stands between two letters because spaces at the ends of a value are dropped,
    // and the row for the plain space would then prove nothing.
    const QString value = QStringLiteral("/srv/a") + character + QStringLiteral("b");
    const QString path =
        writeSettings(dir, QByteArray("[station]\ndir = ") + value.toUtf8() + '\n');
    QVERIFY(!path.isEmpty());
    const CommandLine result = parseCommandLine({"pictlink", "--config", path});
    if (shown.isEmpty()) {
        QVERIFY2(result.run, qPrintable(result.error));
        QCOMPARE(result.options.dir, value);
    } else {
        QVERIFY(!result.run);
        QCOMPARE(result.exitCode, 2);
        QCOMPARE(result.error,
                 path + QStringLiteral(":2: a control, separator or bidirectional character in the "
                                       "value of 'dir': '/srv/a%1b'")
                            .arg(shown));
    }
}

// The file is read whole up to 1 MiB: a key after a long comment still counts, one byte more
// and the file is refused before anything in it is used.
void TestCommandLine::sizeLimit_data()
{
    // QFETCH must name the same type as the column, and qsizetype is also what QByteArray::size()
    // returns, so the sizes compare without a conversion.
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("read");
    QTest::newRow("exactly 1 MiB") << qsizetype(1024 * 1024) << true;
    QTest::newRow("1 MiB and 1 byte") << qsizetype(1024 * 1024 + 1) << false;
}

void TestCommandLine::sizeLimit()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, read);
    const QByteArray keys = "[station]\nport = 8502\n";
    // The 3 stands for "# " and the line feed. With 22 bytes of keys, 1 MiB needs 1048576 - 22 - 3
    // = 1048551 times x. The keys come last, so reading just the beginning of the file would miss
    // the port.
    const QByteArray comment = "# " + QByteArray(size - keys.size() - 3, 'x') + '\n';
    const QByteArray file = comment + keys;
    // Guards the sum above: if the keys are edited and the size is off, the test fails here and
    // not with a misleading result from the parser.
    QCOMPARE(file.size(), size);
    QTemporaryDir dir;
    const QString path = writeSettings(dir, file);
    QVERIFY(!path.isEmpty());
    const CommandLine result = parseCommandLine({"pictlink", "--config", path});
    if (read) {
        QVERIFY2(result.run, qPrintable(result.error));
        QCOMPARE(result.options.port, QStringLiteral("8502"));
    } else {
        // The keys in this file are valid, so the size alone causes the refusal. The message
        // concerns the whole file and has no line number.
        QVERIFY(!result.run);
        QCOMPARE(result.exitCode, 2);
        QCOMPARE(result.error, path + QStringLiteral(": larger than 1 MiB, not a settings file"));
    }
}

void TestCommandLine::unreadableSettingsFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder is real but the file is not created, so opening it fails because the name does
    // not exist.
    const QString missing = dir.filePath(QStringLiteral("none.ini"));
#ifdef Q_OS_WIN
    // The system's own text, which differs between Windows versions (and Wine).
    QFile probe(missing);
    // The probe fails on the same path that the parser will be given, so its error text is the one
    // to expect on this system.
    QVERIFY(!probe.open(QIODevice::ReadOnly));
    const QString notFound = probe.errorString();
#else
    const QString notFound = QStringLiteral("No such file or directory");
#endif
    // A folder does exist, so it gets a reason of its own instead of an error from opening or
    // reading it.
    for (const auto &[path, reason] :
         {std::pair{missing, notFound},
          std::pair{dir.path(), QStringLiteral("not a regular file")}}) {
        // The --start shows that a valid option beside the unreadable file does not help: the
        // program must not start on the remaining arguments alone.
        const CommandLine result = parseCommandLine({"pictlink", "--config", path, "--start"});
        QVERIFY(!result.run);
        QCOMPARE(result.exitCode, 2);
        QCOMPARE(result.error, path + QStringLiteral(": ") + reason);
    }
    // An empty name is a usage error of its own, not an attempt to open "".
    const CommandLine empty = parseCommandLine({"pictlink", "--config", ""});
    QCOMPARE(empty.exitCode, 2);
    QCOMPARE(empty.error,
             QStringLiteral("pictlink: Missing value after '--config'. Try 'pictlink --help'."));
}

// The shipped example is what an integrator copies: each of its commented keys, switched on, must
// be accepted, and every option must be there.
void TestCommandLine::exampleSettingsNameEveryKey()
{
    // EXAMPLE_SETTINGS is a macro holding the path of the example file, and it must expand to a
    // string literal for QStringLiteral to accept it.
    QFile example(QStringLiteral(EXAMPLE_SETTINGS));
    QVERIFY(example.open(QIODevice::ReadOnly));
    // Matches a comment that has the form of a setting: "# ", a name of small letters and hyphens,
    // then " = " and a value. Explanatory comments without that form are left as they are.
    static const QRegularExpression commentedKey(QStringLiteral("^# ([a-z-]+ = .*)$"),
                                                 QRegularExpression::MultilineOption);
    QByteArray enabled;
    QStringList keys;
    const QString text = QString::fromUtf8(example.readAll());
    for (const QString &line : text.split(u'\n')) {
        const QRegularExpressionMatch m = commentedKey.match(line);
        // A matching line loses its "# " and becomes active, and any other line is copied. All
        // keys are on at the same time, so their example values must also satisfy the rules
        // between options, and no key may occur twice.
        enabled += (m.hasMatch() ? m.captured(1) : line).toUtf8() + '\n';
        // The name is the part before the first space: "port = 8501" adds "port" to the list.
        if (m.hasMatch())
            keys.append(m.captured(1).section(u' ', 0, 0));
    }
    QTemporaryDir dir;
    const QString path = writeSettings(dir, enabled);
    QVERIFY(!path.isEmpty());
    const CommandLine result = parseCommandLine({"pictlink", "--config", path});
    QVERIFY2(result.run, qPrintable(result.error));
    // The != works as an exclusive or. An ordinary option must be among the commented keys, and
    // one marked commandLineOnly must not be, since the file would refuse it.
    for (const OptionRow &opt : optionTable())
        QVERIFY2(keys.contains(QLatin1String(opt.name)) != opt.commandLineOnly, opt.name);
}

void TestCommandLine::helpNamesEveryOption()
{
    for (const char *flag : {"--help", "-h"}) {
        const CommandLine result = parseCommandLine({"pictlink", QLatin1String(flag)});
        QVERIFY(!result.run);
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.error.isEmpty());
        // These texts include the placeholder after each option, such as <ms> or the list of
        // choices, which the comparison of bare names further down does not cover.
        for (const char *option : {"-h, --help",
                                   "--help-all",
                                   "-v, --version",
                                   "--host <address>",
                                   "--port <number>",
                                   "--trigger <device>",
                                   "--picture-device <device>",
                                   "--dir <folder>",
                                   "--start",
                                   "--fullscreen",
                                   "--unattended",
                                   "--trace <all|failures|none>",
                                   "--max-picture-memory <MiB>",
                                   "--config <file>",
                                   "--picture-name <pattern>",
                                   "--missing-picture <file>",
                                   "--offline-picture <file>",
                                   "--offline-after <seconds>",
                                   "--interval <ms>",
                                   "--connection <per-read|close|keep>",
                                   "--connect-timeout <ms>",
                                   "--metrics <address:port>",
                                   "--layout <form|picture>",
                                   "--scale <clip|fit|shrink>",
                                   "--screen <name>",
                                   "--maintenance-pin <hash>",
                                   "--hash-pin"})
            QVERIFY2(result.output.contains(QLatin1String(option)), option);
        // Nothing else is offered.
        static const QRegularExpression optionName(QStringLiteral("(^|\\s)--([a-z-]+)"));
        // Collects each word after "--" that follows a space or starts a line. Help may mention an
        // option more than once, so duplicates are removed before comparing.
        QStringList names;
        for (const QRegularExpressionMatch &m : optionName.globalMatch(result.output))
            names.append(m.captured(2));
        names.removeDuplicates();
        names.sort();
        // These names are offered without a row in optionTable(). Of the --no- forms only no-start
        // may appear in the help; another one would fail the comparison.
        QStringList expected{"config", "hash-pin", "help", "help-all", "no-start", "version"};
        for (const OptionRow &opt : optionTable())
            expected.append(QLatin1String(opt.name));
        // Both lists are sorted because the order in the help need not be that of the table. The
        // comparison works in both directions: an option missing from the help fails, and so does
        // one that the table does not know.
        expected.sort();
        QCOMPARE(names, expected);
    }
    // Help comes before version and before the check of a value. Its usage line names the
    // program by its file name, though Qt's parser runs here before the application exists.
    QVERIFY(parseCommandLine({"pictlink", "--version", "--help"})
                .output.startsWith("Usage: pictlink [options]"));
    // Only the last part of the path may appear in the usage line.
    QVERIFY(parseCommandLine({"/usr/bin/pictlink", "--help"})
                .output.startsWith("Usage: pictlink [options]"));
    // The port 0 would be a usage error with exit code 2, but the request for help is answered
    // before values are checked.
    QCOMPARE(parseCommandLine({"pictlink", "--port", "0", "--help"}).exitCode, 0);
}

void TestCommandLine::version()
{
    // The extra --start must change nothing: the version is printed and the program does not run.
    for (const char *flag : {"--version", "-v"}) {
        const CommandLine result = parseCommandLine({"pictlink", QLatin1String(flag), "--start"});
        QVERIFY(!result.run);
        QCOMPARE(result.exitCode, 0);
        // The macro is joined with the neighbouring literals at compile time, so PICTLINK_VERSION
        // has to be defined as a quoted string.
        QCOMPARE(result.output, QStringLiteral("PictLink " PICTLINK_VERSION "\n"));
    }
    const CommandLine result = parseCommandLine({"pictlink", "--version"});
    // The comparison above uses the same macro on both sides and would accept any text. This one
    // requires the version to begin with two numbers and a dot between them.
    QVERIFY(QRegularExpression(QStringLiteral("^PictLink \\d+\\.\\d+"))
                .match(result.output)
                .hasMatch());
}

// The macro supplies main(), which creates the application object and runs the slots. The class
// with Q_OBJECT is defined in a .cpp file, so the generated moc code has to be included after it.
QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
