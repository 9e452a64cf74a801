// The real pictlink executable: exit statuses of the command line, and ending at once when
// asked, in every state. Also closing the window while a read waits.

#include "Form1.h"
#include "LoopbackPlc.h"
#include "PictureFixtures.h"
#include "VirtualDisplay.h"
#include "WindowRig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <string_view>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace {

// Far below the 10 s response time-out a read would otherwise wait out.
constexpr int kPromptMs = 5000;

struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

QProcessEnvironment offscreen()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// As over SSH: no display of any kind.
QProcessEnvironment noDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    return env;
}

Run runToEnd(const QStringList &arguments, const QProcessEnvironment &env = offscreen())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(PICTLINK_PATH), arguments);
    Run run;
    if (!process.waitForFinished(kPromptMs))
        return run;
    run.exitCode = process.exitCode();
    run.status = process.exitStatus();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
#ifdef Q_OS_WIN
    // Windows' C library writes "\r\n" for each "\n" on standard output and error.
    run.out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    run.err.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return run;
}

// Ends the program as a session manager would, and says whether it ended with status 0. Windows
// has no SIGTERM, and terminate()'s WM_CLOSE never reaches a window on the offscreen platform:
// there it is killed, and only its ending is checked.
bool endedAsBySessionManager(QProcess &process)
{
#ifdef Q_OS_WIN
    process.kill();
    return process.waitForFinished(kPromptMs);
#else
    process.terminate();
    return process.waitForFinished(kPromptMs) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
#endif
}

// Used by the signal test, which has no Windows form.
[[maybe_unused]] quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT
  private slots:
    void commandLineStatuses_data();
    void commandLineStatuses();
    void qtOptionsStillWork();
    void unknownScreenIsAUsageError();
    void laterErrorsNameTheSettingsLine();
    void folderNotInTheSystemEncoding();
    void traceRedirectedToAFileIsUtf8();
    void signalEndsAtOnce_data();
    void signalEndsAtOnce();
    void closeDuringWaitOverFakes();
    void closeDuringWaitOverSocket();
    void pictureMemoryBudgetReachesTheDecoder_data();
    void pictureMemoryBudgetReachesTheDecoder();
    void fallbackPicturesCheckedAtStartUp_data();
    void fallbackPicturesCheckedAtStartUp();
    void usableFallbackPicturesLetItStart();
    void endsAtOnceWhileAPictureIsStuck_data();
    void endsAtOnceWhileAPictureIsStuck();
};

void TestProgram::commandLineStatuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // a part of standard output; empty: nothing
    QTest::addColumn<QString>("err"); // the last line of standard error
    QTest::newRow("version") << QStringList{"--version"} << 0 << "PictLink " PICTLINK_VERSION "\n"
                             << "";
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: pictlink"
                          << "";
    QTest::newRow("unknown option") << QStringList{"--bogus", "--start"} << 2 << ""
                                    << "pictlink: Unknown option 'bogus'. Try 'pictlink --help'.";
    QTest::newRow("missing value")
        << QStringList{"--port"} << 2 << ""
        << "pictlink: Missing value after '--port'. Try 'pictlink --help'.";
    QTest::newRow("bad port") << QStringList{"--start", "--port", "70000"} << 2 << ""
                              << "pictlink: Bad value '70000' for --port (1 to 65535). Try "
                                 "'pictlink --help'.";
    QTest::newRow("picture layout without --unattended")
        << QStringList{"--layout", "picture", "--start"} << 2 << ""
        << "pictlink: --layout picture needs --unattended. Try 'pictlink --help'.";
}

// Ends at once, without a window: a window would keep the process running.
void TestProgram::commandLineStatuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // Also with no display at all, as over SSH: none of these needs the window toolkit.
    for (const QProcessEnvironment &env : {offscreen(), noDisplay()}) {
        const Run run = runToEnd(arguments, env);
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, exitCode);
        if (out.isEmpty())
            QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
        else
            QVERIFY2(run.out.contains(out), qPrintable(run.out));
        if (err.isEmpty()) {
            QVERIFY2(!run.err.contains(QStringLiteral("pictlink:")), qPrintable(run.err));
        } else {
            QVERIFY(run.err.endsWith(u'\n'));
            QCOMPARE(run.err.trimmed().split(u'\n').last(), err);
            QVERIFY(!run.err.contains(QStringLiteral("上位リンク"))); // start-up never began
        }
    }
}

// The system's decoding turns such bytes into U+FFFD, a folder that can never be opened.
void TestProgram::folderNotInTheSystemEncoding()
{
#ifndef Q_OS_UNIX
    QSKIP("arguments reach a Windows program as UTF-16 text: no bytes outside its encoding");
#endif
    QProcess process;
    process.setProcessEnvironment(offscreen());
    process.start(QStringLiteral("/bin/sh"),
                  {"-c", "exec \"$0\" --dir \"$(printf '/srv/\\377pictures')\"",
                   QStringLiteral(PICTLINK_PATH)});
    QVERIFY(process.waitForFinished(kPromptMs));
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()).trimmed(),
             QString::fromUtf8("pictlink: Bad value '/srv/\uFFFDpictures' for --dir (not valid "
                               "text in the system's encoding). Try 'pictlink --help'."));
}

// A station's log file holds the trace's Japanese text as UTF-8 whatever the system's code page:
// under an English locale Windows' ANSI code page has no Japanese, and a conversion to it would
// leave question marks. (Under Wine the locale comes from LANG and LC_ALL.)
void TestProgram::traceRedirectedToAFileIsUtf8()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("trace.log"));
    QProcessEnvironment env = offscreen();
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(log);
    process.start(QStringLiteral(PICTLINK_PATH), QStringList{});
    QVERIFY(process.waitForStarted());
    // "hh:mm:ss 上位リンクの初期化に成功しました", and the line end Windows' C library writes
    // there.
    const QByteArray message = "\xE4\xB8\x8A\xE4\xBD\x8D\xE3\x83\xAA\xE3\x83\xB3\xE3\x82\xAF"
                               "\xE3\x81\xAE\xE5\x88\x9D\xE6\x9C\x9F\xE5\x8C\x96\xE3\x81\xAB"
                               "\xE6\x88\x90\xE5\x8A\x9F\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97"
                               "\xE3\x81\x9F";
#ifdef Q_OS_WIN
    const QByteArray lineEnd = "\r\n";
#else
    const QByteArray lineEnd = "\n";
#endif
    const QRegularExpression line(QStringLiteral("(^|\n)\\d\\d:\\d\\d:\\d\\d ") +
                                  QRegularExpression::escape(QString::fromLatin1(message)) +
                                  QRegularExpression::escape(QString::fromLatin1(lineEnd)));
    QByteArray bytes;
    const auto logged = [&] {
        QFile file(log);
        bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return line.match(QString::fromLatin1(bytes)).hasMatch();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(logged(), bytes.toHex(' ').constData(), kPromptMs);
    QVERIFY(endedAsBySessionManager(process));
}

// Checked once the window toolkit knows the screens (the offscreen one has no name), before any
// window opens.
void TestProgram::unknownScreenIsAUsageError()
{
    const Run run = runToEnd({"--fullscreen", "--screen", "HDMI-9"});
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.endsWith(QStringLiteral("pictlink: Unknown screen 'HDMI-9' for --screen (the "
                                             "screens: ''). Try 'pictlink --help'.\n")),
             qPrintable(run.err));
}

// A screen's name and a fallback picture are checked after parsing; when the settings file gave
// them, the error names its line, as every other error in the file does.
void TestProgram::laterErrorsNameTheSettingsLine()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("none.png"));
    const std::pair<QByteArray, QString> cases[] = {
        {"[station]\nfullscreen = true\nscreen = HDMI-9\n",
         QStringLiteral(":3: Unknown screen 'HDMI-9' for --screen (the screens: '').\n")},
        {"[station]\n\nmissing-picture = " + missing.toUtf8() + '\n',
         // The reason is the system's own text, which differs on Windows.
         QStringLiteral(":3: missing-picture %1: ").arg(missing)},
    };
    for (const auto &[settings, error] : cases) {
        const QString path = dir.filePath(QStringLiteral("station.ini"));
        QVERIFY(writeFile(path, settings));
        const Run run = runToEnd({"--config", path});
        QCOMPARE(run.exitCode, 2);
        const QStringList lines = run.err.split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        QVERIFY2((lines.constLast() + u'\n').startsWith(path + error), qPrintable(run.err));
    }
}

void TestProgram::qtOptionsStillWork()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    const Run run = runToEnd({"-platform", "offscreen", "--version"}, env);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("PictLink " PICTLINK_VERSION "\n"));
}

void TestProgram::signalEndsAtOnce_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("state");
#ifdef Q_OS_UNIX
    for (const auto &[signal, name] :
         {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}})
        for (const char *state :
             {"idle", "waiting for the PLC", "warning box open", "unattended, waiting for the PLC"})
            QTest::newRow(
                qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(name), QLatin1String(state))))
                << signal << QString::fromLatin1(state);
#endif
}

void TestProgram::signalEndsAtOnce()
{
#ifndef Q_OS_UNIX
    QSKIP("no POSIX signals here");
#else
    QFETCH(int, signal);
    QFETCH(QString, state);
    LoopbackPlc silentPlc; // never answers
    const bool box = state.contains(QStringLiteral("box"));
    const quint16 port = box ? closedPort() : silentPlc.port();
    QVERIFY(port != 0);
    QStringList arguments{"--host", "127.0.0.1", "--port", QString::number(port)};
    if (state != u"idle")
        arguments << "--start";
    if (state.startsWith(QStringLiteral("unattended")))
        arguments << "--unattended";

    QProcess process;
    process.setProcessEnvironment(offscreen());
    process.start(QStringLiteral(PICTLINK_PATH), arguments);
    QVERIFY(process.waitForStarted());
    QString err;
    const auto errContains = [&](const QString &text) {
        err += QString::fromUtf8(process.readAllStandardError());
        return err.contains(text);
    };
    QTRY_VERIFY_WITH_TIMEOUT(errContains(QStringLiteral("上位リンクの初期化に成功しました")),
                             kPromptMs);
    if (box) {
        // The refused connect is traced just before the warning box opens.
        QTRY_VERIFY_WITH_TIMEOUT(errContains(QStringLiteral("接続に失敗")), kPromptMs);
        QTest::qWait(300);
    } else if (state != u"idle") {
        QTRY_VERIFY_WITH_TIMEOUT(!silentPlc.requests.isEmpty(), kPromptMs);
        QTRY_VERIFY(errContains(QStringLiteral("応答待機中...")));
    }
    QVERIFY(process.state() == QProcess::Running);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    QVERIFY(process.waitForFinished(kPromptMs));
    QVERIFY2(clock.elapsed() < kPromptMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    err += QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(!err.contains(QStringLiteral("ERROR: ")), qPrintable(err)); // no sanitizer report
    // The step in progress is finished in the trace: a read cut by the exit closes its
    // connection, as one that ends does.
    if (state != u"idle") {
        static const QRegularExpression timeStamped(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
        const QStringList traced = err.split(u'\n', Qt::SkipEmptyParts).filter(timeStamped);
        QVERIFY2(!traced.isEmpty() &&
                     traced.constLast().endsWith(QStringLiteral("コネクションを切断")),
                 qPrintable(err));
    }
#endif
}

void TestProgram::closeDuringWaitOverFakes()
{
    // Closed while connecting: the attempt ends at once, not at its 1000 ms limit.
    {
        WindowRig rig;
        QVERIFY(rig.loadQuietly());
        rig.socket.onConnect = [&] { rig.pump.after(300, [&] { QVERIFY(rig.form.close()); }); };
        QTest::mouseClick(rig.button(), Qt::LeftButton);
        rig.form.Timer1_Timer();
        QVERIFY2(rig.clock.elapsed() < 1000, qPrintable(QString::number(rig.clock.elapsed())));
        QVERIFY(!rig.form.isVisible());
        QVERIFY(rig.messages.boxes.isEmpty());
        QVERIFY(rig.socket.sent.isEmpty());
    }
    for (bool unattended : {false, true}) {
        StationOptions options;
        options.unattended = unattended;
        WindowRig rig(options);
        QVERIFY(rig.loadQuietly());
        rig.socket.onSend = [&](const QByteArray &) {
            rig.pump.after(500, [&] { QVERIFY(rig.form.close()); });
        };
        QTest::mouseClick(rig.button(), Qt::LeftButton);
        QSignalSpy reads(&rig.station, &Station::readFinished);
        QSignalSpy statuses(&rig.station, &Station::stationStatusChanged);
        rig.form.Timer1_Timer();
        // The read the exit cut off is not reported as a failed read, to the metrics or to the
        // service manager.
        QCOMPARE(reads.size(), 0);
        QCOMPARE(statuses.size(), 1);
        QCOMPARE(statuses.constFirst().constFirst().toString(), QStringLiteral("idle"));
        QVERIFY2(rig.clock.elapsed() < 1000, qPrintable(QString::number(rig.clock.elapsed())));
        QVERIFY(!rig.form.isVisible());
        QVERIFY(!rig.station.running());
        QVERIFY(!rig.form.timer().isActive());
        QVERIFY(rig.messages.boxes.isEmpty());
        QVERIFY(!rig.socket.isOpen());
        QCOMPARE(rig.station.debugTools().callDepth(), 0);
        QVERIFY(!rig.station.hostLink().linkBusy());
    }
}

void TestProgram::closeDuringWaitOverSocket()
{
    LoopbackPlc silentPlc;
    StationOptions options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = QString::number(silentPlc.port());
    ShippedWindow window(options);
    Form1 &form = window.form;
    Station &station = window.station;
    QVERIFY(form.Form_Load());
    form.showStation();
    form.Cmd_StartStop_Click();
    QTimer::singleShot(300, &form, [&] { form.close(); });
    QElapsedTimer clock;
    clock.start();
    form.Timer1_Timer();
    QVERIFY2(clock.elapsed() < kPromptMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(silentPlc.requests.size(), 1);
    QVERIFY(!form.isVisible());
    QVERIFY(!station.running());
    QVERIFY(window.messages.boxes.isEmpty());
}

void TestProgram::pictureMemoryBudgetReachesTheDecoder_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QStringList>("budget");
    QTest::addColumn<QString>("refusal"); // empty: shown
    // A progressive 1200 x 900 picture needs about 2.5 MiB of coefficients to decode.
    const QByteArray small = qtJpeg(solidImage(Qt::darkCyan, {1200, 900}), 75, true);
    QTest::newRow("default budget: shown") << small << QStringList{} << "";
    QTest::newRow("1 MiB: refused")
        << small << QStringList{"--max-picture-memory", "1"} << "over the 1 MiB budget";
    // 91.9 MiB to decode, within 100 MiB alone; with its 10 MiB file held beside, over it.
    QImage flat(8000, 6000, QImage::Format_Grayscale8);
    flat.fill(128);
    QByteArray grey = qtJpeg(flat, 75, true);
    QByteArray padding;
    while (padding.size() < 10 * 1024 * 1024)
        padding += QByteArray("\xFF\xEF\xFF\xFF", 4) + QByteArray(65533, 'a');
    grey.insert(2, padding);
    QTest::newRow("100 MiB: the file beside the estimate, refused")
        << grey << QStringList{"--max-picture-memory", "100"} << "over the 100 MiB budget";
}

void TestProgram::pictureMemoryBudgetReachesTheDecoder()
{
    QFETCH(QByteArray, picture);
    QFETCH(QStringList, budget);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("5.jpg")), picture));
    LoopbackPlc plc;
    plc.respond = [](const QByteArray &request) {
        return LoopbackPlc::Reply{request.endsWith("MR10000") ? "1\r\n" : "5\r\n"};
    };
    QProcess process;
    process.setProcessEnvironment(offscreen());
    process.start(QStringLiteral(PICTLINK_PATH),
                  QStringList{"--host", "127.0.0.1", "--port", QString::number(plc.port()), "--dir",
                              dir.path(), "--start", "--trace", "failures"} +
                      budget);
    QVERIFY(process.waitForStarted());
    // Two reads: the trigger and the picture number; then the picture is decoded.
    QTRY_VERIFY_WITH_TIMEOUT(plc.requests.size() >= 3, kPromptMs);
    QVERIFY(endedAsBySessionManager(process));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    if (!refusal.isEmpty())
        QVERIFY2(err.contains(refusal), qPrintable(err));
    QCOMPARE(err.contains(QStringLiteral("画像を表示できません(")), !refusal.isEmpty());
}

void TestProgram::endsAtOnceWhileAPictureIsStuck_data()
{
    QTest::addColumn<QString>("shim");   // how the picture file misbehaves
    QTest::addColumn<bool>("byClosing"); // the window is closed; otherwise SIGTERM
#ifdef Q_OS_UNIX
    for (const char *shim : {"stall", "fifo"})
        for (bool byClosing : {false, true})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(
                QLatin1String(shim == std::string_view("stall")
                                  ? "its open never returns"
                                  : "a FIFO renamed over it before its open"),
                QLatin1String(byClosing ? "window closed" : "SIGTERM"))))
                << QString::fromLatin1(shim) << byClosing;
#endif
}

// A worker waiting on a dead share, or in the open of a FIFO that took the picture's place,
// never holds the exit: the window closing and SIGTERM end the process within a second.
void TestProgram::endsAtOnceWhileAPictureIsStuck()
{
#ifndef Q_OS_UNIX
    QSKIP("the shim is preloaded the POSIX way");
#else
    QFETCH(QString, shim);
    QFETCH(bool, byClosing);
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("5.jpg"));
    QVERIFY(writeFile(picture, qtJpeg(solidImage(Qt::darkCyan, {320, 240}), 75)));
    if (shim == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(picture + QStringLiteral(".fifo")).constData(), 0600),
                 0);

    QProcessEnvironment env = offscreen();
    VirtualDisplay display;
    if (byClosing) {
        if (!display.start())
            QSKIP("no Xvfb or no Xlib: a window cannot be closed from outside");
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display.name());
    }
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(STALLING_FILE_SHIM));
    env.insert(QStringLiteral("PICTLINK_SHIM_TARGET"), QStringLiteral("/5.jpg"));
    env.insert(QStringLiteral("PICTLINK_SHIM_MODE"), shim);
    // Under AddressSanitizer the shim comes before the sanitizer's runtime.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                   QStringLiteral(":verify_asan_link_order=0"));

    LoopbackPlc plc;
    plc.respond = [](const QByteArray &request) {
        return LoopbackPlc::Reply{request.endsWith("MR10000") ? "1\r\n" : "5\r\n"};
    };
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(PICTLINK_PATH),
                  {"--host", "127.0.0.1", "--port", QString::number(plc.port()), "--dir",
                   dir.path(), "--start", "--trace", "failures"});
    QVERIFY(process.waitForStarted());
    if (byClosing)
        QVERIFY(display.waitForWindow(kPromptMs));
    QString err;
    const auto errContains = [&](const QString &text) {
        err += QString::fromUtf8(process.readAllStandardError());
        return err.contains(text);
    };
    if (shim == u"stall") {
        QTRY_VERIFY_WITH_TIMEOUT(errContains(QStringLiteral("shim: stalled")), kPromptMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(errContains(QStringLiteral("shim: fifo in place")), kPromptMs);
        // Opened without waiting for a writer, and found not to be a regular file.
        QTRY_VERIFY_WITH_TIMEOUT(errContains(QStringLiteral("not a regular file")), kPromptMs);
    }
    QVERIFY(process.state() == QProcess::Running);

    QElapsedTimer clock;
    clock.start();
    if (byClosing)
        QVERIFY(display.closeWindow());
    else
        QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    QVERIFY2(process.waitForFinished(kPromptMs), "still running");
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    err += QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(!err.contains(QStringLiteral("ERROR: ")), qPrintable(err)); // no sanitizer report
#endif
}

void TestProgram::fallbackPicturesCheckedAtStartUp_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("kind"); // missing, folder, or what the file holds
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<QString>("reason");
    const QStringList none;
    const QStringList unattended{"--unattended"};
    QTest::newRow("missing-picture, no such file")
        << "missing-picture"
        << "missing" << none << "No such file or directory";
    QTest::newRow("missing-picture, a folder")
        << "missing-picture"
        << "folder" << none << "a directory, not a regular file";
    QTest::newRow("missing-picture, not a picture")
        << "missing-picture"
        << "text" << none << "not a JPEG, PNG or BMP file (starts with 6E 6F 74 65)";
    QTest::newRow("missing-picture, over the budget")
        << "missing-picture"
        << "large PNG" << QStringList{"--max-picture-memory", "1"}
        << "1000 x 800 pixels needs 3.1 MiB to decode, over the 1 MiB budget";
    QTest::newRow("offline-picture, no such file")
        << "offline-picture"
        << "missing" << unattended << "No such file or directory";
    QTest::newRow("offline-picture, a PNG cut short")
        << "offline-picture"
        << "cut PNG" << unattended << "the PNG data ends early (incomplete file)";
}

// One line and status 2 before the window toolkit starts: also with no display at all.
void TestProgram::fallbackPicturesCheckedAtStartUp()
{
    QFETCH(QString, option);
    QFETCH(QString, kind);
    QFETCH(QStringList, more);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("fallback.png"));
    const QByteArray png = qtEncoded(solidImage(Qt::red, {1000, 800}), "png");
    if (kind == u"folder")
        QVERIFY(QDir().mkpath(path));
    else if (kind == u"text")
        QVERIFY(writeFile(path, "note: no picture"));
    else if (kind == u"large PNG")
        QVERIFY(writeFile(path, png));
    else if (kind == u"cut PNG")
        QVERIFY(writeFile(path, png.left(png.size() - 12)));
    for (const QProcessEnvironment &env : {offscreen(), noDisplay()}) {
        const Run run =
            runToEnd(QStringList{"--start", QStringLiteral("--") + option, path} + more, env);
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.out.isEmpty());
        QCOMPARE(run.err, QStringLiteral("pictlink: --%1 %2: %3\n").arg(option, path, reason));
    }
}

void TestProgram::usableFallbackPicturesLetItStart()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.bmp"));
    const QString offline = dir.filePath(QStringLiteral("offline.jpg"));
    QVERIFY(writeFile(missing, qtEncoded(solidImage(Qt::red, {64, 48}), "bmp")));
    QVERIFY(writeFile(offline, qtJpeg(solidImage(Qt::blue, {64, 48}))));
    QProcess process;
    process.setProcessEnvironment(offscreen());
    process.start(QStringLiteral(PICTLINK_PATH),
                  {"--unattended", "--missing-picture", missing, "--offline-picture", offline});
    QVERIFY(process.waitForStarted());
    QString err;
    QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(process.readAllStandardError()))
                                 .contains(QStringLiteral("上位リンクの初期化に成功しました")),
                             kPromptMs);
    QVERIFY(process.state() == QProcess::Running);
    QVERIFY(endedAsBySessionManager(process));
    QVERIFY2(!err.contains(QStringLiteral("pictlink:")), qPrintable(err));
}

QTEST_MAIN(TestProgram)
#include "tst_program.moc"
