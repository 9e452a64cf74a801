// The history: its writer (the order, the queue while writing fails, the drops, the line a crash
// cut short, the rotation), each record's fields, and the records a station makes as it polls and
// shows pictures, with each shown file's SHA-256.

#include "HistoryLines.h"
#include "HistoryWriter.h"
#include "PictureFixtures.h"
#include "StationHistory.h"
#include "StationRig.h"
#include "TraceCapture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <csignal>
#include <mutex>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

using namespace std::chrono_literals;

namespace {

// A file in memory that fails every write while `failing` holds a reason.
struct MemoryFile : HistoryFile {
    // The writer owns the MemoryFile, so the test keeps this shared part to read the bytes and to
    // switch failures on and off. The mutex covers both sides, as the writer can be at work while
    // the test changes it.
    struct State {
        std::mutex mutex;
        QByteArray bytes;
        // Empty means that writes succeed; any other text is handed back as the error of each
        // append.
        QString failing;
        int opens = 0;
    };
    explicit MemoryFile(std::shared_ptr<State> state) : state(std::move(state)) {}

    // Opening keeps the bytes already there, so writing goes on at the end, as with a real file
    // opened for appending.
    bool open(QString &) override
    {
        const std::lock_guard lock(state->mutex);
        ++state->opens;
        isOpened = true;
        return true;
    }
    void close() override { isOpened = false; }
    bool isOpen() const override { return isOpened; }
    qint64 size() const override
    {
        const std::lock_guard lock(state->mutex);
        return state->bytes.size();
    }
    // An empty file has no last byte, which is a different answer from a last byte that is not a
    // newline.
    std::optional<char> lastByte() override
    {
        const std::lock_guard lock(state->mutex);
        return state->bytes.isEmpty() ? std::nullopt : std::optional<char>(state->bytes.back());
    }
    // A write is all or nothing here: a failing one leaves the bytes untouched. A write that fails
    // halfway is made with a real file in the last test.
    bool append(QByteArrayView bytes, QString &error) override
    {
        const std::lock_guard lock(state->mutex);
        if (!state->failing.isEmpty()) {
            error = state->failing;
            return false;
        }
        state->bytes += bytes;
        return true;
    }
    // Renaming fails each time, so a test on this file must stay below the size at which the
    // writer rotates. Rotation is tested with files on disk.
    bool rename(const QString &, const QString &, QString &error) override
    {
        error = QStringLiteral("not here");
        return false;
    }

    std::shared_ptr<State> state;
    // Kept outside State and without the lock, because the tests do not look at it; it is read and
    // set only through the HistoryFile interface.
    bool isOpened = false;
};

// Qt's own SHA-256 of the file, beside the station's Nettle; tst_historyprogram checks against
// sha256sum (no process here, so that this runs under ThreadSanitizer too).
QString sha256Of(const QString &path)
{
    // An unreadable file gives a text that cannot equal a hexadecimal digest, so a comparison with
    // it fails instead of passing by chance.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable>");
    return QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

// A whole record with its newline. With a one-digit n it is 8 bytes long, and the rotation test
// counts on its records being equally long.
QByteArray line(int n)
{
    return QByteArray("{\"n\":") + QByteArray::number(n) + "}\n";
}

} // namespace

// The tests move from the inside out: first the writer alone, over a MemoryFile or real files,
// then StationHistory with its record fields and link changes, and last a whole station driven
// through StationRig, whose file is read back and parsed.
class TestHistory : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void recordsWaitWhileWritingFailsThenTheOldestAreDropped();
    void aCutLastLineGetsItsNewlineAtStart_data();
    void aCutLastLineGetsItsNewlineAtStart();
    void rotationAtTheLimit();
    void fileThatCannotBeOpened_data();
    void fileThatCannotBeOpened();
    void recordFields_data();
    void recordFields();
    void linkAndOfflineRecordsFollowTheirChanges();
    void stationRecordsWhatItShows();
    void writesAndAcknowledgementsAreRecorded();
    void writeFailureIsTracedOnceAndShownInTheStatus();

  private:
    // Shared by the tests that need only a path, and removed with its contents when the test
    // object goes. The station and rotation tests make folders of their own, so that no file of
    // another test gets among theirs.
    QTemporaryDir m_dir;
};

// Qt Test runs this first and skips the other tests if it fails, so they can use m_dir without
// checking it again.
void TestHistory::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestHistory::recordsWaitWhileWritingFailsThenTheOldestAreDropped()
{
    auto state = std::make_shared<MemoryFile::State>();
    HistoryWriter::Settings settings;
    settings.retryInterval = 1h; // tried again only when the test says so
    HistoryWriter writer(settings, std::make_unique<MemoryFile>(state));
    int changes = 0;
    writer.setFailingChanged([&] { ++changes; });
    QString error;
    QVERIFY(writer.open(error));
    writer.append(line(0));
    // Waiting here puts record 0 into the file before writes start to fail, so the later counts
    // begin at exactly one written record.
    QVERIFY(writer.drain(5s));

    // The lock is held only for the change. Keeping it through the appends and drains below would
    // block the writer, whose append takes the same mutex.
    state->mutex.lock();
    state->failing = QStringLiteral("No space left on device");
    state->mutex.unlock();
    const int extra = 7;
    // With a queue limit of Q this appends records 1 to Q + 7. Records 1 to 7 are dropped and 8 to
    // Q + 7 stay, so 1 + Q records are written in the end, record 0 included.
    for (int n = 1; n <= settings.queueLimit + extra; ++n)
        writer.append(line(n));
    QVERIFY(!writer.drain(5s)); // back as soon as a write failed
    QVERIFY(!writer.drain(0ms));
    HistoryCounts counts = writer.counts();
    QCOMPARE(counts.written, 1u);
    // Exactly the surplus is lost: the record whose write failed goes on counting against the
    // limit and is dropped like any other when it is the oldest.
    QCOMPARE(counts.dropped, quint64(extra));
    QCOMPARE(counts.failures, 1u); // one try, the next one an hour away
    QCOMPARE(counts.failing, QStringLiteral("No space left on device"));

    state->mutex.lock();
    state->failing.clear();
    state->mutex.unlock();
    // With the retry an hour away, the drain below would run into its time limit without this
    // call.
    writer.retryNow();
    QVERIFY(writer.drain(10s));
    counts = writer.counts();
    QCOMPARE(counts.written, quint64(1 + settings.queueLimit));
    QCOMPARE(counts.dropped, quint64(extra));
    QVERIFY(counts.failing.isEmpty());
    QCOMPARE(changes, 2); // failing, then working again
    // Every record kept, in order, whole: the first, then the newest queueLimit.
    QByteArray expected = line(0);
    for (int n = 1 + extra; n <= settings.queueLimit + extra; ++n)
        expected += line(n);
    // Declared after the writer, so it is released before the writer is destroyed; the writer may
    // need the same mutex to finish.
    const std::lock_guard lock(state->mutex);
    // Comparing the sizes first makes a lost or doubled record show up as two plain numbers.
    QCOMPARE(state->bytes.size(), expected.size());
    QVERIFY(state->bytes == expected);
}

void TestHistory::aCutLastLineGetsItsNewlineAtStart_data()
{
    QTest::addColumn<QByteArray>("before"); // the file at start; "<none>": no file
    QTest::addColumn<QByteArray>("added");  // what the start adds before the first record
    // A newline is added exactly when the file has bytes and the last of them is not a newline.
    // The empty file and the missing one get nothing, otherwise the history would begin with a
    // blank line.
    QTest::newRow("cut in the middle of a line")
        << QByteArray("{\"n\":1}\n{\"n\":2}\n{\"eve") << QByteArray("\n");
    QTest::newRow("cut after a whole line") << QByteArray("{\"n\":1}\n") << QByteArray();
    QTest::newRow("cut in the first line") << QByteArray("{") << QByteArray("\n");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("no file yet") << QByteArray("<none>") << QByteArray();
}

void TestHistory::aCutLastLineGetsItsNewlineAtStart()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, added);
    const QString path = m_dir.filePath(QStringLiteral("cut.jsonl"));
    // Each row uses the same path, so what the previous row left has to go first; the row without
    // a file depends on it.
    QFile::remove(path);
    if (before != "<none>")
        QVERIFY(writeFile(path, before));
    {
        // The inner block destroys the writer before the file is read back.
        HistoryWriter writer({path});
        QString error;
        QVERIFY2(writer.open(error), qPrintable(error));
        writer.append(line(3));
        QVERIFY(writer.drain(5s));
    }
    const QByteArray old = before == "<none>" ? QByteArray() : before;
    // For the first row the old bytes end in {"eve, then come the added newline and record 3. The
    // cut text becomes a line of its own and the new record stays whole.
    QCOMPARE(readAll(path), old + added + line(3));
    // Every line but the cut one parses.
    const QList<QJsonObject> records = parsedLines(readAll(path));
    const bool cut = !added.isEmpty();
    // parsedLines gives an empty object for a line that does not parse. The cut line is the last
    // but one, as record 3 follows it: in the first row, index 2 of 4 lines.
    for (qsizetype i = 0; i < records.size(); ++i)
        QCOMPARE(records[i].isEmpty(), cut && i == records.size() - 2);
}

void TestHistory::rotationAtTheLimit()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.jsonl"));
    QVERIFY(writeFile(path + QStringLiteral(".1"), "older\n")); // from an earlier run
    HistoryWriter::Settings settings{path};
    // Three records of 8 bytes make a limit of 24, which the third record meets exactly. A file
    // may therefore be filled up to the limit, and only the record that would go beyond it starts
    // a new one.
    settings.maxBytes = 3 * line(0).size(); // three records a file
    settings.keep = 2;
    {
        HistoryWriter writer(settings);
        QString error;
        QVERIFY(writer.open(error));
        // Record 3 moves the full file to .1 and the earlier run's file from .1 to .2. Record 6
        // moves them on again, and the earlier run's file, which would now be the third old one,
        // is dropped because keep is 2.
        for (int n = 0; n < 8; ++n)
            writer.append(line(n));
        QVERIFY(writer.drain(5s));
        QCOMPARE(writer.counts().written, 8u);
    }
    // 0 1 2 | 3 4 5 | 6 7: the first file and the earlier run's dropped.
    QCOMPARE(readAll(path), line(6) + line(7));
    QCOMPARE(readAll(path + QStringLiteral(".1")), line(3) + line(4) + line(5));
    QCOMPARE(readAll(path + QStringLiteral(".2")), line(0) + line(1) + line(2));
    QVERIFY(!QFile::exists(path + QStringLiteral(".3")));

    // A record larger than the limit has a file to itself.
    const QByteArray large = "{\"big\":\"" + QByteArray(100, 'x') + "\"}\n";
    {
        // A new writer on the same path has to count the 16 bytes already in the file. The large
        // record, 111 bytes, does not fit behind them, so records 6 and 7 move away first; record
        // 8 then moves the large one to .1.
        HistoryWriter writer(settings);
        QString error;
        QVERIFY(writer.open(error));
        writer.append(large);
        writer.append(line(8));
        QVERIFY(writer.drain(5s));
    }
    QCOMPARE(readAll(path), line(8));
    QCOMPARE(readAll(path + QStringLiteral(".1")), large);
    QCOMPARE(readAll(path + QStringLiteral(".2")), line(6) + line(7));
}

void TestHistory::fileThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("path");
    // Missing folders are not created for the history: the path is refused as it stands.
    QTest::newRow("missing folder") << m_dir.filePath(QStringLiteral("no/such/folder/h.jsonl"));
    QTest::newRow("a folder") << m_dir.path();
}

void TestHistory::fileThatCannotBeOpened()
{
    QFETCH(QString, path);
    StationOptions options;
    options.history = path;
    QString error;
    QVERIFY(!openStationHistory(options, {}, error));
    // Only the frame of the message is compared, up to the opening parenthesis; the reason inside
    // it is left open. The message has to name the path and stay on one line.
    QVERIFY2(error.startsWith(QStringLiteral("pictlink: cannot open the history file ") + path +
                              QStringLiteral(" (")),
             qPrintable(error));
    QVERIFY(!error.contains(u'\n'));
}

void TestHistory::recordFields_data()
{
    QTest::addColumn<int>("offsetSeconds");
    QTest::addColumn<QString>("time");
    // The call that makes the record is itself a column, so a single test body serves all kinds of
    // record.
    QTest::addColumn<std::function<void(StationHistory &)>>("make");
    // QJsonObject keeps its keys sorted, so the fields in each row have to be written in
    // alphabetical order to match the compact text.
    QTest::addColumn<QByteArray>("fields"); // the record without its time, station and schema

    // The default offset of 32400 seconds belongs to the default time ending in +09:00. A row that
    // passes another offset has to pass the matching time as well.
    const auto row = [](const char *name, std::function<void(StationHistory &)> make,
                        const char *fields, int offset = 9 * 3600,
                        const char *time = "2026-12-30T09:05:01.042+09:00") {
        QTest::newRow(name) << offset << QString::fromLatin1(time) << make << QByteArray(fields);
    };
    row(
        "polling started", [](StationHistory &h) { h.pollingChanged(true, 250); },
        R"({"event":"polling_started","interval_ms":250})");
    row(
        "polling stopped", [](StationHistory &h) { h.pollingChanged(false, 250); },
        R"({"event":"polling_stopped"})");
    // The offset is -12600 seconds, which must come out as -03:30, with the sign covering the
    // minutes too.
    row(
        "west of UTC, to the minute", [](StationHistory &h) { h.pollingChanged(false, 1000); },
        R"({"event":"polling_stopped"})", -(3 * 3600 + 30 * 60), "2026-12-30T09:05:01.042-03:30");
    // UTC is written as +00:00 and not as Z, so the time has the same length in every zone.
    row(
        "at UTC", [](StationHistory &h) { h.pollingChanged(false, 1000); },
        R"({"event":"polling_stopped"})", 0, "2026-12-30T09:05:01.042+00:00");
    row(
        "refused",
        [](StationHistory &h) {
            h.pictureDelivered(
                99, {QStringLiteral("/p/99.jpg"), QSize(10, 10), ScaleMode::Fit},
                PictureResult::refused(RefusalReason::Missing, QStringLiteral("No such file")));
        },
        R"({"event":"picture_refused","number":99,"path":"/p/99.jpg","reason":"missing",)"
        R"("text":"No such file"})");
    row(
        "shown",
        [](StationHistory &h) {
            PictureResult load;
            // The image is 40 by 30 and the box 80 by 60, so the row shows that the drawn size
            // comes from the image and not from the box.
            load.image = QImage(40, 30, QImage::Format_RGB32);
            load.fromCache = true;
            load.format = "PNG";
            // The size in bytes, the time of change in nanoseconds since 1970 and the raw digest.
            // The record keeps milliseconds, so ...123456789 becomes ...123, and the 32 digest
            // bytes become 64 hexadecimal digits.
            load.source = {1234, 1767225600123456789, QByteArray(32, '\xAB')};
            h.pictureDelivered(
                7, {QStringLiteral("/p/\"7\".png"), QSize(80, 60), ScaleMode::Shrink}, load);
        },
        R"({"cached":true,"drawn_height":30,"drawn_width":40,"event":"picture_shown",)"
        R"("file_size":1234,"format":"PNG",)"
        R"("number":7,"path":"/p/\"7\".png","scale":"shrink","sha256":")"
        "abababababababababababababababababababababababababababababababab\"}");
    row(
        "acknowledgement taken",
        [](StationHistory &h) {
            h.acknowledgement(StationHistory::Acknowledgement::Taken, 12,
                              QStringLiteral("MR10001"));
        },
        R"({"device":"MR10001","event":"ack_taken","number":12})");
    row(
        "acknowledgement failed",
        [](StationHistory &h) {
            // Only the failed acknowledgement carries a code; the records for taken and written
            // have no such field.
            h.acknowledgement(StationHistory::Acknowledgement::Failed, 12,
                              QStringLiteral("MR10001"), 769);
        },
        R"({"code":769,"device":"MR10001","event":"ack_failed","number":12})");
    row(
        "acknowledgement written",
        [](StationHistory &h) {
            h.acknowledgement(StationHistory::Acknowledgement::Written, 12,
                              QStringLiteral("MR10001"));
        },
        R"({"device":"MR10001","event":"ack_written","number":12})");
    row(
        "shown device written",
        [](StationHistory &h) { h.shownWrite(true, 12, QStringLiteral("DM1001")); },
        R"({"device":"DM1001","event":"shown_written","value":12})");
    // As a 32-bit signed number this value would be recorded as -1. It is the highest that the
    // unsigned .D format holds.
    row(
        "shown device written, beyond 32 bits signed",
        [](StationHistory &h) { h.shownWrite(true, 4294967295, QStringLiteral("DM1001.D")); },
        R"({"device":"DM1001.D","event":"shown_written","value":4294967295})");
    row(
        "shown device failed",
        [](StationHistory &h) { h.shownWrite(false, 0, QStringLiteral("DM1001"), 515); },
        R"({"code":515,"device":"DM1001","event":"shown_failed","value":0})");
}

void TestHistory::recordFields()
{
    QFETCH(int, offsetSeconds);
    QFETCH(QString, time);
    QFETCH(std::function<void(StationHistory &)>, make);
    QFETCH(QByteArray, fields);
    auto state = std::make_shared<MemoryFile::State>();
    const QDateTime at(QDate(2026, 12, 30), QTime(9, 5, 1, 42), QTimeZone(offsetSeconds));
    // The clock is passed in and returns one fixed instant, so the time in the record can be
    // compared as exact text.
    StationHistory history(
        {}, QStringLiteral("station-4"), [at] { return at; }, std::make_unique<MemoryFile>(state));
    QString error;
    // Opens the writer directly. StationHistory's own open would add a start record, and the test
    // expects a single one.
    QVERIFY(history.writer().open(error));
    make(history);
    QVERIFY(history.writer().drain(5s));
    QList<QJsonObject> records = parsedLines(state->bytes);
    QCOMPARE(records.size(), 1);
    QJsonObject record = records[0];
    // take removes the fields common to all records as it checks them, which leaves just the
    // event's own fields for the comparison at the end.
    QCOMPARE(record.take(QStringLiteral("time")).toString(), time);
    QCOMPARE(record.take(QStringLiteral("station")).toString(), QStringLiteral("station-4"));
    QCOMPARE(record.take(QStringLiteral("schema")).toInt(), StationHistory::kSchema);
    // A file's time is in the system's own zone, whatever the clock's: the instant is compared.
    if (record.contains(QStringLiteral("file_modified"))) {
        const QString modified = record.take(QStringLiteral("file_modified")).toString();
        QCOMPARE(QDateTime::fromString(modified, Qt::ISODateWithMs).toMSecsSinceEpoch(),
                 1767225600123); // 2026-01-01T00:00:00.123Z
        // Equal length shows that the file's time is written in the same form, with milliseconds
        // and a numeric offset, even where the system's zone is UTC.
        QCOMPARE(modified.size(), time.size());
    }
    QCOMPARE(QJsonDocument(record).toJson(QJsonDocument::Compact), fields);
}

void TestHistory::linkAndOfflineRecordsFollowTheirChanges()
{
    auto state = std::make_shared<MemoryFile::State>();
    StationHistory history({}, QStringLiteral("s"), {}, std::make_unique<MemoryFile>(state));
    QString error;
    QVERIFY(history.open({{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                          {QStringLiteral("unattended"), QStringLiteral("true")}},
                         error));
    // Nine reads make four records. The first 515 loses the link, 516 and the next 515 add
    // nothing, 0 brings it back and a further 0 adds nothing; then 771 loses it again and the last
    // 0 recovers it.
    for (const qint32 code : {0, 0, 515, 516, 515, 0, 0, 771, 0})
        history.readFinished(code);
    history.offlineCovered();
    history.offlineCovered(); // the box changed: covered again, the same cover
    history.offlineUncovered();
    history.offlineUncovered();
    // Adds the end record and allows up to five seconds for what is queued to be written, so the
    // bytes are complete when they are parsed below.
    history.close(5s);
    const QList<QJsonObject> records = parsedLines(state->bytes);
    QCOMPARE(eventsOf(records),
             QStringList({"start", "link_lost", "link_recovered", "link_lost", "link_recovered",
                          "offline_covered", "offline_uncovered", "end"}));
    const QJsonObject start = records[0];
    QCOMPARE(start.value(QStringLiteral("version")).toString(), QStringLiteral(PICTLINK_VERSION));
    QCOMPARE(start.value(QStringLiteral("options")).toObject(),
             QJsonObject({{"host", "127.0.0.1"}, {"unattended", "true"}}));
    // The first failure's code, on losing the link and on getting it back.
    QCOMPARE(records[1].value(QStringLiteral("code")).toInt(), 515);
    QCOMPARE(records[2].value(QStringLiteral("code")).toInt(), 515);
    QCOMPARE(records[3].value(QStringLiteral("code")).toInt(), 771);
    QCOMPARE(records[4].value(QStringLiteral("code")).toInt(), 771);
}

void TestHistory::stationRecordsWhatItShows()
{
    QTemporaryDir dir;
    const QString jpeg = dir.filePath(QStringLiteral("3.jpg"));
    const QString png = dir.filePath(QStringLiteral("5.jpg")); // chosen by its bytes, not name
    QVERIFY(writeFile(jpeg, qtJpeg(solidImage(colourOf(3), QSize(800, 600)), 90, true)));
    QVERIFY(writeFile(png, qtEncoded(solidImage(colourOf(5), QSize(300, 200)), "PNG")));
    StationOptions options;
    options.history = dir.filePath(QStringLiteral("history.jsonl"));
    options.stationName = QStringLiteral("line-2");
    options.unattended = true;
    StationRig rig(options);
    // Fit also enlarges. The 800 by 600 picture shrinks to 400 by 300, while the 300 by 200 one
    // grows to 400 by 267, as 200 * 400 / 300 is 266.7.
    rig.box = {QSize(400, 300), ScaleMode::Fit};
    rig.peer.acceptAfter(2);
    QVERIFY(rig.loadQuietly());
    rig.peer.answerByDevice();
    rig.start();
    // MR10000 has to be seen at 0 before it goes to 1, because a picture is asked for on that
    // change and not on each tick that reads 1. DM1000 holds the picture's number.
    const auto show = [&](int number) {
        rig.peer.replies = {{"MR10000", "0"}};
        rig.tick();
        rig.peer.replies = {{"MR10000", "1"}, {"DM1000", QByteArray::number(number)}};
        const Station::Tick tick = rig.tick();
        if (tick.picture)
            rig.station.showPicture(dir.path(), *tick.picture);
        // The result of showPicture arrives through the event loop. Delivering it here puts each
        // picture's record into the history before the next one is asked for.
        deliverPostedPictures();
    };
    show(3);
    show(5);
    show(3);
    show(99);
    rig.peer.replies = {}; // every read answered E0
    rig.tick();
    rig.peer.replies = {{"MR10000", "0"}};
    rig.tick();
    // Polling stops before the history closes, which puts polling_stopped ahead of the end record.
    rig.station.stopPolling();
    rig.station.closeHistory();

    const QList<QJsonObject> records = parsedLines(readAll(*options.history));
    QCOMPARE(
        eventsOf(records),
        QStringList({"start", "polling_started", "picture_shown", "picture_shown", "picture_shown",
                     "picture_refused", "link_lost", "link_recovered", "polling_stopped", "end"}));
    for (const QJsonObject &record : records)
        QCOMPARE(record.value(QStringLiteral("station")).toString(), QStringLiteral("line-2"));
    struct Shown {
        qsizetype index;
        QString path;
        QString format;
        QSize drawn;
        bool cached;
    };
    // Records 0 and 1 are the start and the start of polling, so the pictures begin at index 2.
    // All three rows expect cached to be false, the second showing of 3.jpg included.
    for (const Shown &shown : {Shown{2, jpeg, "JPEG", QSize(400, 300), false},
                               Shown{3, png, "PNG", QSize(400, 267), false},
                               Shown{4, jpeg, "JPEG", QSize(400, 300), false}}) {
        const QJsonObject record = records[shown.index];
        const QFileInfo file(shown.path);
        // The path as the station asked for it: the folder as given, the name after a separator.
        QCOMPARE(record.value(QStringLiteral("path")).toString(),
                 dir.path() + QDir::separator() + file.fileName());
        QCOMPARE(record.value(QStringLiteral("sha256")).toString(), sha256Of(shown.path));
        QCOMPARE(record.value(QStringLiteral("file_size")).toInteger(), file.size());
        QCOMPARE(QDateTime::fromString(record.value(QStringLiteral("file_modified")).toString(),
                                       Qt::ISODateWithMs),
                 file.lastModified());
        QCOMPARE(record.value(QStringLiteral("format")).toString(), shown.format);
        QCOMPARE(record.value(QStringLiteral("scale")).toString(), QStringLiteral("fit"));
        QCOMPARE(QSize(record.value(QStringLiteral("drawn_width")).toInt(),
                       record.value(QStringLiteral("drawn_height")).toInt()),
                 shown.drawn);
        QCOMPARE(record.value(QStringLiteral("cached")).toBool(), shown.cached);
    }
    QCOMPARE(records[5].value(QStringLiteral("number")).toInt(), 99);
    QCOMPARE(records[5].value(QStringLiteral("reason")).toString(), QStringLiteral("missing"));
    QCOMPARE(records[6].value(QStringLiteral("code")).toInt(), 771); // E0
    // The counter takes in every line of the file, start and end records as well.
    QCOMPARE(rig.station.historyCounts().written, quint64(records.size()));
}

// What the station writes to the PLC, as it reports it: the acknowledgement taken, each try of
// each write, a number the shown device's format cannot hold.
void TestHistory::writesAndAcknowledgementsAreRecorded()
{
    QTemporaryDir dir;
    // 70000.jpg has to exist so that the picture is shown and only the write of its number fails.
    for (const int n : {2, 70000})
        QVERIFY(writeFile(dir.filePath(QStringLiteral("%1.jpg").arg(n)),
                          qtJpeg(solidImage(colourOf(n % 360), QSize(80, 60)))));
    StationOptions options;
    options.history = dir.filePath(QStringLiteral("history.jsonl"));
    options.shownDevice = QStringLiteral("DM1001");
    options.ackDevice = QStringLiteral("MR10001");
    StationRig rig(options);
    rig.peer.acceptAfter(2);
    QVERIFY(rig.loadQuietly());
    rig.peer.answerByDevice();
    rig.start();
    // Plays the window's part: it shows the picture, lets the result arrive and reports it as
    // painted.
    const auto tick = [&] {
        const Station::Tick result = rig.tick();
        if (result.picture) {
            rig.station.showPicture(dir.path(), *result.picture);
            deliverPostedPictures();
            rig.station.picturePainted();
        }
    };
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    tick();
    // The number's write is not made in the tick that shows the picture, so ack_taken comes ahead
    // of the first shown_failed in the list below.
    rig.station.acknowledge();
    rig.peer.writeAnswer = "E1"; // the PLC refuses the write: the acknowledgement waits behind it
    tick();
    rig.peer.writeAnswer = "OK";
    tick();
    // Back to 0 so that the 1 that follows counts as a new request.
    rig.peer.replies = {{"MR10000", "0"}};
    tick();
    // DM1001 has no suffix and is written as U, which ends at 65535. The write fails with code -1
    // although the peer would answer OK.
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "70000"}}; // not a .U value
    tick();
    rig.station.stopPolling();
    rig.station.closeHistory();

    const QList<QJsonObject> records = parsedLines(readAll(*options.history));
    QCOMPARE(eventsOf(records),
             QStringList({"start", "polling_started", "picture_shown", "ack_taken", "shown_failed",
                          "shown_written", "ack_written", "picture_shown", "shown_failed",
                          "polling_stopped", "end"}));
    // Drops the fields that each record has, so that the comparisons show only what belongs to the
    // event.
    const auto fields = [&](qsizetype i) {
        QJsonObject record = records[i];
        for (const char *common : {"time", "station", "schema", "event"})
            record.remove(QLatin1String(common));
        return record;
    };
    QCOMPARE(fields(3), QJsonObject({{"number", 2}, {"device", "MR10001"}}));
    // The code is that of the error answer: E0 gives 771 in the test before, so E1 gives 772.
    QCOMPARE(fields(4), QJsonObject({{"value", 2}, {"device", "DM1001"}, {"code", 772}}));
    QCOMPARE(fields(5), QJsonObject({{"value", 2}, {"device", "DM1001"}}));
    QCOMPARE(fields(6), QJsonObject({{"number", 2}, {"device", "MR10001"}}));
    QCOMPARE(fields(8), QJsonObject({{"value", 70000}, {"device", "DM1001"}, {"code", -1}}));
}

void TestHistory::writeFailureIsTracedOnceAndShownInTheStatus()
{
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    StationOptions options;
    options.history = dir.filePath(QStringLiteral("history.jsonl"));
    options.unattended = true;
    StationRig rig(options);
    rig.peer.acceptAfter(2);
    QVERIFY(rig.loadQuietly());
    TraceCapture trace(rig.station.debugTools());
    rig.peer.answerByDevice();
    rig.start();
    // Both first records have to be in the file before its size is taken. Otherwise the limit set
    // below could fall on them instead of on the records that follow.
    QTRY_COMPARE(rig.station.historyCounts().written, 2u); // start, polling started

    // A file size limit makes the real file's writes fail as a full disk does, the first one
    // after writing part of its record.
    const qint64 size = QFileInfo(*options.history).size();
    struct rlimit original;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &original) == 0);
    // The limit holds for the whole process, so it has to be lifted even when a check below fails
    // and leaves the function early.
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &original); });
    // By default this signal ends the process when a write goes over the limit. Ignored, it lets
    // the write fail with an error that the writer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = original;
    // Ten bytes are fewer than any record needs, so the first write gets part of its record in
    // before it fails. Only the soft limit is lowered; the hard one stays, so the process may
    // raise the limit again later.
    limited.rlim_cur = rlim_t(size + 10);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &limited) == 0);
    // Makes six records, which wait in the queue while nothing can be written.
    for (int i = 0; i < 3; ++i) { // the link lost and recovered, again and again
        rig.peer.replies = {};
        rig.tick();
        rig.peer.replies = {{"MR10000", "0"}};
        rig.tick();
    }
    const QString failing = QStringLiteral("; history not written: File too large");
    // The failure is added to the normal status and does not replace it: the station goes on
    // polling.
    QTRY_COMPARE(rig.station.stationStatus(), QStringLiteral("polling") + failing);
    QVERIFY(rig.station.running());
    QCOMPARE(rig.station.historyCounts().written, 2u);
    QCOMPARE(readAll(*options.history).size(), size); // the part written was taken back

    QVERIFY(::setrlimit(RLIMIT_FSIZE, &original) == 0);
    // Tried again within a second.
    QTRY_COMPARE_WITH_TIMEOUT(rig.station.stationStatus(), QStringLiteral("polling"), 5000);
    // Closing adds the end record and comes before the counts and the file are read, so that both
    // are final.
    rig.station.closeHistory();
    const HistoryCounts counts = rig.station.historyCounts();
    // How many tries fall into the time under the limit depends on timing, so only a lower bound
    // is checked. That no record was dropped is exact.
    QVERIFY(counts.failures >= 1);
    QCOMPARE(counts.dropped, 0u);
    const QList<QJsonObject> records = parsedLines(readAll(*options.history));
    QCOMPARE(eventsOf(records),
             QStringList({"start", "polling_started", "link_lost", "link_recovered", "link_lost",
                          "link_recovered", "link_lost", "link_recovered", "end"}));
    const QString path = *options.history;
    // However many tries failed, one message tells of the first failure and one of the recovery.
    // The filter leaves out the station's other traces.
    QCOMPARE(
        trace.messages.filter(QStringLiteral("履歴")),
        QStringList({QStringLiteral("履歴ファイルに書き込めません(") + path +
                         QStringLiteral(", File too large)"),
                     QStringLiteral("履歴ファイルへの書き込みを再開しました(") + path + u')'}));
#else
    QSKIP("a file size limit is how this test makes writes fail");
#endif
}

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
