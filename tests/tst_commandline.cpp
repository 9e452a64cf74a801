#include "CommandLine.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// One line naming every preset, so a failed comparison shows which one differs.
QString describe(const StationOptions &o)
{
    const auto text = [](const std::optional<QString> &v) {
        return v ? u'"' + *v + u'"' : QStringLiteral("-");
    };
    const char *const levels[] = {"all", "failures", "none"};
    return QStringLiteral("host=%1 port=%2 trigger=%3 picture=%4 dir=%5 start=%6 fullscreen=%7 "
                          "unattended=%8 trace=%9 picture-memory=%10 metrics=%11")
        .arg(text(o.host), text(o.port), text(o.triggerDevice), text(o.pictureDevice), text(o.dir),
             QString::number(o.start), QString::number(o.fullscreen), QString::number(o.unattended),
             QLatin1String(levels[int(o.trace)]), QString::number(o.maxPictureMemoryMiB),
             o.metrics ? QStringLiteral("%1 port %2")
                             .arg(o.metrics->address.toString())
                             .arg(o.metrics->port)
                       : QStringLiteral("-"));
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT
  private slots:
    void presets_data();
    void presets();
    void usageErrors_data();
    void usageErrors();
    void helpNamesEveryOption();
    void version();
};

void TestCommandLine::presets_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<StationOptions>("expected");
    const auto row = [](const char *name, QStringList arguments, StationOptions expected) {
        QTest::newRow(name) << arguments << expected;
    };
    row("none: every default", {}, {});
    StationOptions all;
    all.host = QStringLiteral("192.0.2.7");
    all.port = QStringLiteral("8502");
    all.triggerDevice = QStringLiteral("R5");
    all.pictureDevice = QStringLiteral("EM7.S");
    all.dir = QStringLiteral("/srv/pictures");
    all.start = all.fullscreen = all.unattended = true;
    all.trace = TraceLevel::Failures;
    all.maxPictureMemoryMiB = 64;
    row("every option",
        {"--host", "192.0.2.7", "--port", "8502", "--trigger", "R5", "--picture-device", "EM7.S",
         "--dir", "/srv/pictures", "--start", "--fullscreen", "--unattended", "--trace", "failures",
         "--max-picture-memory", "64"},
        all);
    row("= form",
        {"--host=192.0.2.7", "--port=8502", "--trigger=R5", "--picture-device=EM7.S",
         "--dir=/srv/pictures", "--start", "--fullscreen", "--unattended", "--trace=failures",
         "--max-picture-memory=64"},
        all);
    StationOptions smallest;
    smallest.maxPictureMemoryMiB = 1;
    row("smallest picture memory", {"--max-picture-memory", "1"}, smallest);
    StationOptions largest;
    largest.maxPictureMemoryMiB = 65536;
    row("largest picture memory", {"--max-picture-memory", "65536"}, largest);
    StationOptions asGiven;
    asGiven.host = QStringLiteral(" plc-a ");
    asGiven.port = QStringLiteral(" 08501 ");
    asGiven.dir = QString();
    row("texts kept as given: spaces, leading zero, an empty folder",
        {"--host", " plc-a ", "--port", " 08501 ", "--dir", ""}, asGiven);
    StationOptions none;
    none.trace = TraceLevel::None;
    row("trace none", {"--trace", "none"}, none);
    row("trace all", {"--trace", "all"}, {});
    StationOptions last;
    last.host = QStringLiteral("b");
    row("an option given twice: the last wins", {"--host", "a", "--host", "b"}, last);
    for (const auto &[text, address, port] :
         {std::tuple{"0.0.0.0:9464", "0.0.0.0", 9464}, std::tuple{"127.0.0.1:1", "127.0.0.1", 1},
          std::tuple{"[::1]:65535", "::1", 65535}, std::tuple{"[::]:9464", "::", 9464}}) {
        StationOptions metrics;
        metrics.metrics = ListenAddress{QHostAddress(QLatin1String(address)), quint16(port)};
        QTest::newRow(qPrintable(QStringLiteral("metrics %1").arg(QLatin1String(text))))
            << QStringList{"--metrics", QLatin1String(text)} << metrics;
    }
    StationOptions lowest;
    lowest.port = QStringLiteral("1");
    row("lowest port", {"--port", "1"}, lowest);
    StationOptions highest;
    highest.port = QStringLiteral("65535");
    row("highest port", {"--port", "65535"}, highest);
}

void TestCommandLine::presets()
{
    QFETCH(QStringList, arguments);
    QFETCH(StationOptions, expected);
    const CommandLine result = parseCommandLine(QStringList{"pictlink"} + arguments);
    QVERIFY2(result.run, qPrintable(result.error));
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.output.isEmpty());
    QVERIFY(result.error.isEmpty());
    QCOMPARE(describe(result.options), describe(expected));
    QVERIFY(result.options == expected);
}

void TestCommandLine::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    const auto row = [](const char *name, QStringList arguments, const char *error) {
        QTest::newRow(name) << arguments << QString::fromUtf8(error);
    };
    row("unknown option", {"--bogus"}, "pictlink: Unknown option 'bogus'.");
    row("unknown short option", {"-x"}, "pictlink: Unknown option 'x'.");
    row("an error beats help", {"--help", "--bogus"}, "pictlink: Unknown option 'bogus'.");
    row("value to a flag", {"--version=2"}, "pictlink: Unexpected value after '--version'.");
    row("missing value", {"--host"}, "pictlink: Missing value after '--host'.");
    row("missing value at the end", {"--start", "--dir"}, "pictlink: Missing value after '--dir'.");
    row("value to a switch", {"--start=yes"}, "pictlink: Unexpected value after '--start'.");
    row("a stray argument", {"--start", "extra"}, "pictlink: Unexpected argument 'extra'.");
    for (const char *port : {"0", "65536", "", "abc", "+8501", "85 01", "0x1F", "8501\t"})
        QTest::newRow(qPrintable(QStringLiteral("port '%1'").arg(QLatin1String(port))))
            << QStringList{"--port", QLatin1String(port)}
            << QStringLiteral("pictlink: Bad value '%1' for --port (1 to 65535).")
                   .arg(QLatin1String(port));
    row("port in full-width digits", {"--port", "８５０１"},
        "pictlink: Bad value '８５０１' for --port (1 to 65535).");
    row("trigger outside the grammar", {"--trigger", "M R"},
        "pictlink: Bad value 'M R' for --trigger (not a device name).");
    row("empty trigger", {"--trigger", ""},
        "pictlink: Bad value '' for --trigger (not a device name).");
    row("picture device outside the grammar", {"--picture-device", "DM1000;"},
        "pictlink: Bad value 'DM1000;' for --picture-device (not a device name).");
    for (const char *mib : {"0", "65537", "", "-1", "1.5", "320M", "99999999999999999999"})
        QTest::newRow(qPrintable(QStringLiteral("picture memory '%1'").arg(QLatin1String(mib))))
            << QStringList{"--max-picture-memory", QLatin1String(mib)}
            << QStringLiteral("pictlink: Bad value '%1' for --max-picture-memory (1 to 65536 MiB).")
                   .arg(QLatin1String(mib));
    // Only an IP literal: a name would be looked up before the window opens.
    for (const char *address :
         {"9464", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "localhost:9464",
          "::1:9464", "[::1]", "[127.0.0.1:9464", "300.0.0.1:9464", ":9464", ""})
        QTest::newRow(qPrintable(QStringLiteral("metrics '%1'").arg(QLatin1String(address))))
            << QStringList{"--metrics", QLatin1String(address)}
            << QStringLiteral("pictlink: Bad value '%1' for --metrics (an IP address and a port, "
                              "e.g. 0.0.0.0:9464).")
                   .arg(QLatin1String(address));
    row("trace level", {"--trace", "some"},
        "pictlink: Bad value 'some' for --trace (all, failures or none).");
    row("trace level is case-sensitive", {"--trace", "All"},
        "pictlink: Bad value 'All' for --trace (all, failures or none).");
}

void TestCommandLine::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const CommandLine result = parseCommandLine(QStringList{"pictlink"} + arguments);
    QVERIFY(!result.run);
    QCOMPARE(result.exitCode, 2);
    QVERIFY(result.output.isEmpty());
    QCOMPARE(result.error, error + QStringLiteral(" Try 'pictlink --help'."));
    QVERIFY(!result.error.contains(u'\n'));
}

void TestCommandLine::helpNamesEveryOption()
{
    for (const char *flag : {"--help", "-h"}) {
        const CommandLine result = parseCommandLine({"pictlink", QLatin1String(flag)});
        QVERIFY(!result.run);
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.error.isEmpty());
        for (const char *option :
             {"-h, --help", "--help-all", "-v, --version", "--host <address>", "--port <number>",
              "--trigger <device>", "--picture-device <device>", "--dir <folder>", "--start",
              "--fullscreen", "--unattended", "--trace <all|failures|none>",
              "--max-picture-memory <MiB>", "--metrics <address:port>"})
            QVERIFY2(result.output.contains(QLatin1String(option)), option);
        // Nothing else is offered.
        static const QRegularExpression optionName(QStringLiteral("(^|\\s)--([a-z-]+)"));
        QStringList names;
        for (const QRegularExpressionMatch &m : optionName.globalMatch(result.output))
            names.append(m.captured(2));
        names.removeDuplicates();
        names.sort();
        QCOMPARE(names, (QStringList{"dir", "fullscreen", "help", "help-all", "host",
                                     "max-picture-memory", "metrics", "picture-device", "port",
                                     "start", "trace", "trigger", "unattended", "version"}));
    }
    // Help comes before version and before the check of a value.
    QVERIFY(parseCommandLine({"pictlink", "--version", "--help"}).output.startsWith("Usage:"));
    QCOMPARE(parseCommandLine({"pictlink", "--port", "0", "--help"}).exitCode, 0);
}

void TestCommandLine::version()
{
    for (const char *flag : {"--version", "-v"}) {
        const CommandLine result = parseCommandLine({"pictlink", QLatin1String(flag), "--start"});
        QVERIFY(!result.run);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output, QStringLiteral("PictLink " PICTLINK_VERSION "\n"));
    }
    const CommandLine result = parseCommandLine({"pictlink", "--version"});
    QVERIFY(QRegularExpression(QStringLiteral("^PictLink \\d+\\.\\d+"))
                .match(result.output)
                .hasMatch());
}

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
