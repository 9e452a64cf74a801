// The real viewer with --history against the simulator: every line parses as JSON and each shown
// record's SHA-256 is sha256sum's of its file; a file cut in the middle of a line gets its newline
// at the next start; a viewer killed in the middle of a burst of pictures leaves only whole lines;
// a file that cannot be opened ends start-up, and a start-up that fails after the open still ends
// its record.

#include "HistoryLines.h"
#include "PlcSimProcess.h"
#include "StationProcess.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString sha256sum(const QString &path)
{
    QProcess tool;
    tool.start(QStringLiteral("sha256sum"), {path});
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return QStringLiteral("<sha256sum failed>");
    return QString::fromLatin1(tool.readAllStandardOutput().left(64));
}

bool writePictures(const QTemporaryDir &dir, const QList<int> &numbers)
{
    for (const int n : numbers) {
        QImage image(64 + n, 48, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(n * 40 % 360, 200, 200));
        if (!QImageWriter(dir.filePath(QStringLiteral("%1.jpg").arg(n)), "jpeg").write(image))
            return false;
    }
    return true;
}

QStringList viewerArguments(quint16 port, const QString &dir, const QString &history)
{
    return {"--host",         "127.0.0.1",
            "--port",         QString::number(port),
            "--start",        "--unattended",
            "--trace",        "none",
            "--dir",          dir,
            "--interval",     "100",
            "--history",      history,
            "--station-name", "test-station"};
}

// A viewer that is to end by itself, with its standard error kept apart for the test.
bool runToTheEnd(QProcess &viewer, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    viewer.setProcessEnvironment(environment);
    viewer.start(QStringLiteral(PICTLINK_PATH), arguments);
    return viewer.waitForFinished(StationProcess::kTimeoutMs);
}

// Waits until the history holds at least `count` records of the event.
bool waitForRecords(const QString &path, const QString &event, int count)
{
    return QTest::qWaitFor(
        [&] { return eventsOf(parsedLines(readAll(path))).count(event) >= count; }, 10000);
}

// The end record needs the viewer stopped as a service manager stops it, with SIGTERM; on Windows
// the test can only kill it.
#ifdef Q_OS_WIN
#define SKIP_WITHOUT_SIGTERM() QSKIP("the viewer is stopped by SIGTERM, which Windows has not")
#else
#define SKIP_WITHOUT_SIGTERM()
#endif

} // namespace

class TestHistoryProgram : public QObject
{
    Q_OBJECT
  private slots:
    void shownRecordsMatchTheirFiles();
    void cutLineGetsItsNewlineAtTheNextStart();
    void killedInABurstLeavesWholeLines();
    void fileThatCannotBeOpenedEndsStartUp();
    void startUpFailingLaterEndsTheRecord();
};

void TestHistoryProgram::shownRecordsMatchTheirFiles()
{
    SKIP_WITHOUT_SIGTERM();
    QTemporaryDir dir;
    QVERIFY(writePictures(dir, {3, 5}));
    PlcSimProcess plc;
    QVERIFY2(plc.start({"--set", "MR10000=0", "--set", "DM1000=0"}), qPrintable(plc.error()));
    const QString history = dir.filePath(QStringLiteral("history.jsonl"));
    StationProcess station;
    QVERIFY2(station.start(viewerArguments(plc.port(), dir.path(), history)),
             qPrintable(station.error()));
    QVERIFY(waitForRecords(history, QStringLiteral("polling_started"), 1));
    const auto triggerReads = [&] {
        return plc.logUntil([](const QStringList &) { return true; })
            .filter(QRegularExpression(QStringLiteral(" < RD MR10000$")))
            .size();
    };
    int pictures = 0;
    for (const int number : {3, 5, 99}) {
        QVERIFY(plc.write("MR10000", 0));
        // Seen at 0 by a read since, so that the next 1 is a rising edge.
        const qsizetype before = triggerReads();
        QVERIFY(QTest::qWaitFor([&] { return triggerReads() >= before + 2; }, 10000));
        QVERIFY(plc.write("DM1000", number));
        QVERIFY(plc.write("MR10000", 1));
        ++pictures;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QStringList events = eventsOf(parsedLines(readAll(history)));
                return events.count(QStringLiteral("picture_shown")) +
                           events.count(QStringLiteral("picture_refused")) >=
                       pictures;
            },
            10000));
    }
    QVERIFY(station.stop());
    QVERIFY(plc.stop());

    const QByteArray bytes = readAll(history);
    QVERIFY(bytes.endsWith('\n'));
    const QList<QJsonObject> records = parsedLines(bytes);
    for (const QJsonObject &record : records) {
        QVERIFY2(!record.isEmpty(), bytes.constData());
        QCOMPARE(record.value(QStringLiteral("station")).toString(),
                 QStringLiteral("test-station"));
        QCOMPARE(record.value(QStringLiteral("schema")).toInt(), 1);
    }
    QCOMPARE(eventsOf(records),
             QStringList({"start", "polling_started", "picture_shown", "picture_shown",
                          "picture_refused", "polling_stopped", "end"}));
    QCOMPARE(records[0].value(QStringLiteral("options")).toObject().value("history").toString(),
             history);
    for (const auto &[index, number] : {std::pair{2, 3}, std::pair{3, 5}}) {
        const QString file = dir.filePath(QStringLiteral("%1.jpg").arg(number));
        QCOMPARE(records[index].value(QStringLiteral("number")).toInt(), number);
        QCOMPARE(records[index].value(QStringLiteral("path")).toString(), file);
        QCOMPARE(records[index].value(QStringLiteral("sha256")).toString(), sha256sum(file));
        QCOMPARE(records[index].value(QStringLiteral("file_size")).toInteger(),
                 QFileInfo(file).size());
    }
    QCOMPARE(records[4].value(QStringLiteral("reason")).toString(), QStringLiteral("missing"));
}

void TestHistoryProgram::cutLineGetsItsNewlineAtTheNextStart()
{
    SKIP_WITHOUT_SIGTERM();
    QTemporaryDir dir;
    const QString history = dir.filePath(QStringLiteral("history.jsonl"));
    const QByteArray cut = "{\"event\":\"start\",\"schema\":1}\n{\"event\":\"picture_sh";
    QFile file(history);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(cut), cut.size());
    file.close();
    PlcSimProcess plc;
    QVERIFY2(plc.start({"--quiet"}), qPrintable(plc.error()));
    StationProcess station;
    QVERIFY(station.start(viewerArguments(plc.port(), dir.path(), history)));
    QVERIFY(waitForRecords(history, QStringLiteral("polling_started"), 1));
    QVERIFY(station.stop());
    QVERIFY(plc.stop());

    const QByteArray bytes = readAll(history);
    QVERIFY(bytes.startsWith(cut + '\n'));
    const QList<QJsonObject> records = parsedLines(bytes);
    QVERIFY(records.size() >= 5); // the fixture's two, start, polling started, ...
    for (qsizetype i = 0; i < records.size(); ++i)
        QCOMPARE(records[i].isEmpty(), i == 1);
    QCOMPARE(eventsOf(records).mid(2, 2), QStringList({"start", "polling_started"}));
    QCOMPARE(eventsOf(records).last(), QStringLiteral("end"));
}

void TestHistoryProgram::killedInABurstLeavesWholeLines()
{
    SKIP_WITHOUT_SIGTERM();
    QTemporaryDir dir;
    QVERIFY(writePictures(dir, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    PlcSimProcess plc;
    // A picture every 0.2 s, each one record written and made durable.
    QVERIFY2(plc.start({"--quiet", "--cycle", "0.2"}), qPrintable(plc.error()));
    const QString history = dir.filePath(QStringLiteral("history.jsonl"));
    {
        StationProcess station;
        QVERIFY(station.start(viewerArguments(plc.port(), dir.path(), history)));
        QVERIFY(waitForRecords(history, QStringLiteral("picture_shown"), 8));
        station.process().kill(); // SIGKILL
        QVERIFY(station.process().waitForFinished(StationProcess::kTimeoutMs));
    }
    const qsizetype killedAt = readAll(history).size();
    StationProcess station;
    QVERIFY(station.start(viewerArguments(plc.port(), dir.path(), history)));
    // Polling again: past the start-up, so SIGTERM ends it as a service manager would.
    QVERIFY(waitForRecords(history, QStringLiteral("polling_started"), 2));
    QVERIFY(station.stop());
    QVERIFY(plc.stop());

    const QByteArray bytes = readAll(history);
    QVERIFY(bytes.size() > killedAt);
    QVERIFY(bytes.endsWith('\n'));
    const QList<QJsonObject> records = parsedLines(bytes);
    for (const QJsonObject &record : records)
        QVERIFY2(!record.isEmpty(), bytes.constData());
    const QStringList events = eventsOf(records);
    QCOMPARE(events.count(QStringLiteral("start")), 2);
    QCOMPARE(events.count(QStringLiteral("end")), 1); // the killed one never ended
    QCOMPARE(events.last(), QStringLiteral("end"));
}

void TestHistoryProgram::fileThatCannotBeOpenedEndsStartUp()
{
    QTemporaryDir dir;
    const QString history = dir.filePath(QStringLiteral("no-such-folder/history.jsonl"));
    QProcess viewer;
    QVERIFY(runToTheEnd(viewer, {"--history", history}));
    QCOMPARE(viewer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(viewer.exitCode(), 2);
    // One line, with the system's words for it.
    const QString error = QString::fromLocal8Bit(viewer.readAllStandardError());
    const QString prefix = QStringLiteral("pictlink: cannot open the history file ") + history;
#ifdef Q_OS_WIN
    // The words are the system's message for a missing path, which Wine and Windows word apart.
    QVERIFY2(error.startsWith(prefix + QStringLiteral(" (")) &&
                 error.endsWith(QStringLiteral(")\r\n")) && error.count(u'\n') == 1 &&
                 error.size() > prefix.size() + 5,
             qPrintable(error));
#else
    QCOMPARE(error, prefix + QStringLiteral(" (No such file or directory)\n"));
#endif
}

// The history is opened before the window toolkit starts; a setting found bad after that (a
// screen's name, known only to the toolkit) still leaves a start and an end.
void TestHistoryProgram::startUpFailingLaterEndsTheRecord()
{
    QTemporaryDir dir;
    const QString history = dir.filePath(QStringLiteral("history.jsonl"));
    QProcess viewer;
    QVERIFY(runToTheEnd(viewer, {"--history", history, "--screen", "no-such-screen"}));
    QCOMPARE(viewer.exitCode(), 2);
    QCOMPARE(eventsOf(parsedLines(readAll(history))), QStringList({"start", "end"}));
}

QTEST_GUILESS_MAIN(TestHistoryProgram)
#include "tst_historyprogram.moc"
