// The viewer's command line: the parser on its own, then the program run as a process, where
// QApplication has already taken Qt's own options and nothing may open a window.

#include "CommandLine.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

using Action = CommandLineOptions::Action;

class TestCommandLine : public QObject
{
    Q_OBJECT
  private slots:
    void parse_data();
    void parse();
    void program_data();
    void program();
};

void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("exits");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("textHas"); // each must occur in the text

    const QString version = QStringLiteral("PictLink " PICTLINK_VERSION "\n");
    QTest::newRow("no options runs the window") << QStringList{} << false << 0 << QStringList{};
    QTest::newRow("--version") << QStringList{"--version"} << true << 0 << QStringList{version};
    QTest::newRow("-v") << QStringList{"-v"} << true << 0 << QStringList{version};
    QTest::newRow("--help") << QStringList{"--help"} << true << 0
                            << QStringList{"Usage:", "--help", "--version"};
    QTest::newRow("-h") << QStringList{"-h"} << true << 0 << QStringList{"--version"};
    QTest::newRow("help wins over version")
        << QStringList{"--version", "--help"} << true << 0 << QStringList{"Usage:"};
    QTest::newRow("unknown long option")
        << QStringList{"--bogus"} << true << 2 << QStringList{"'bogus'", "pictlink --help"};
    QTest::newRow("unknown short option") << QStringList{"-x"} << true << 2 << QStringList{"'x'"};
    QTest::newRow("an error beats help")
        << QStringList{"--help", "--bogus"} << true << 2 << QStringList{"'bogus'"};
    QTest::newRow("value on a flag")
        << QStringList{"--version=2"} << true << 2 << QStringList{"--version"};
    QTest::newRow("stray argument")
        << QStringList{"pictures"} << true << 2 << QStringList{"Unexpected argument 'pictures'"};
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, exits);
    QFETCH(int, exitCode);
    QFETCH(QStringList, textHas);

    const CommandLineOptions options =
        parseCommandLine(QStringList{QStringLiteral("pictlink")} + arguments);
    QCOMPARE(options.action, exits ? Action::Exit : Action::Run);
    QCOMPARE(options.exitCode, exitCode);
    for (const QString &part : textHas)
        QVERIFY2(options.text.contains(part), qPrintable(options.text));
    if (!exits)
        QVERIFY(options.text.isEmpty());
    if (exitCode != 0) {
        // One line, so a station's log shows the whole reason on one line.
        QCOMPARE(options.text.count(QLatin1Char('\n')), 1);
        QVERIFY(options.text.endsWith(QLatin1Char('\n')));
    }
}

void TestCommandLine::program_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutHas");
    QTest::addColumn<QString>("stderrLine"); // the one line of ours on standard error, if any

    // QT_QPA_PLATFORM is removed from the environment below, so -platform must reach Qt.
    QTest::newRow("Qt's -platform before --version")
        << QStringList{"-platform", "offscreen", "--version"} << 0
        << QStringLiteral("PictLink " PICTLINK_VERSION "\n") << QString();
    QTest::newRow("--help") << QStringList{"-platform", "offscreen", "--help"} << 0
                            << QStringLiteral("--version") << QString();
    QTest::newRow("--help-all lists Qt's options")
        << QStringList{"-platform", "offscreen", "--help-all"} << 0 << QStringLiteral("-platform")
        << QString();
    QTest::newRow("unknown option")
        << QStringList{"-platform", "offscreen", "--bogus"} << 2 << QString()
        << QStringLiteral("pictlink: Unknown option 'bogus'. Try "
                          "'pictlink --help'.");
}

void TestCommandLine::program()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutHas);
    QFETCH(QString, stderrLine);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PICTLINK_PATH), arguments);
    // A window would keep the process running; these runs must end on their own.
    QVERIFY2(process.waitForFinished(30000), "pictlink did not exit");
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());

    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == exitCode, qPrintable(err));
    if (stdoutHas.isEmpty())
        QCOMPARE(out, QString());
    else
        QVERIFY2(out.contains(stdoutHas), qPrintable(out));
    // Qt may add its own warnings on standard error; only the lines that are ours are checked.
    const QStringList ours = err.split(QLatin1Char('\n')).filter(QStringLiteral("pictlink:"));
    QCOMPARE(ours, stderrLine.isEmpty() ? QStringList{} : QStringList{stderrLine});
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
