// The station's poll with no window, over the host link fakes: the trigger's edge and latch, the
// picture asked for and delivered, failed and nested reads, Stop during a tick and the connection
// it leaves, the unattended status text, and the trace with its levels. What the window makes of
// it (boxes, controls, the status label, the picture box) is in tst_poll and tst_station.

#include "PictureFixtures.h"
#include "StationRig.h"

#include <QBuffer>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

namespace {

const QString kReadFailed = QStringLiteral("デバイスデータの読み込みに失敗しました。");

QImage solid(int number, QSize size = QSize(200, 150))
{
    return solidImage(colourOf(number), size);
}

// A JPEG whose frame header claims another size; its data stays the small picture's.
QByteArray withClaimedSize(QByteArray jpeg, int width, int height)
{
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");
    if (sof < 0)
        return {};
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

StationOptions unattended()
{
    StationOptions options;
    options.unattended = true;
    return options;
}

StationOptions failuresTrace(StationOptions options = {})
{
    options.trace = TraceLevel::Failures;
    return options;
}

// Silenced: the trace goes nowhere. AsSet: through the level's filter to errorLines, or to a
// capture the test set up before.
enum class Trace { Silenced, AsSet };

// Start-up, then Start, against a PLC that answers by device; what was written is forgotten.
bool startPolling(StationRig &rig, Trace trace = Trace::Silenced)
{
    rig.peer.acceptAfter(2);
    if (!(trace == Trace::Silenced ? rig.loadQuietly() : rig.station.init()))
        return false;
    rig.peer.answerByDevice();
    rig.start();
    rig.errorLines.clear();
    return rig.station.running();
}

// A capture would replace the station's filter: only the default level gets one.
void captureAtLevelAll(std::optional<TraceCapture> &capture, StationRig &rig, TraceLevel level)
{
    if (level == TraceLevel::All)
        capture.emplace(rig.station.debugTools());
}

// The messages of the trace lines the station wrote, without their time stamps.
QStringList writtenMessages(const StationRig &rig)
{
    QStringList messages;
    for (const QString &line : std::as_const(rig.errorLines))
        messages.append(TraceCapture::messageOf(line));
    return messages;
}

// What the picture drawn shows once the event loop has delivered it.
QColor shownColour(const StationRig &rig)
{
    deliverPostedPictures();
    return rig.screen.picture.isNull() ? QColor() : rig.screen.picture.pixelColor(10, 10);
}

// The picture a tick asks for.
using Picture = std::optional<qint32>;

} // namespace

namespace QTest {
template <> inline char *toString(const Picture &picture)
{
    return qstrdup(picture ? QByteArray::number(*picture).constData() : "none");
}
} // namespace QTest

class TestStationPoll : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();

    // The trigger's edge and latch, and the picture asked for.
    void risingEdges_data();
    void risingEdges();
    void leadingZerosAndPath();
    void folderEndingWithSeparator();
    void trailingBytesAfterEndMarker();
    void unshowablePictures_data();
    void unshowablePictures();

    // Failed reads: the attended box asked of the window, the unattended status text.
    void failedReads_data();
    void failedReads();
    void failedReadShowsStatusAndPollingGoesOn_data();
    void failedReadShowsStatusAndPollingGoesOn();
    void silentPlcGivesOneFailurePerTimeout();

    // Ticks inside a read's wait, and Stop during one.
    void nestedTick_data();
    void nestedTick();
    void stopDuringTick();
    void stopAndKeptConnection_data();
    void stopAndKeptConnection();
    void nestedTickDuringConnect_data();
    void nestedTickDuringConnect();
    void exitDuringRead_data();
    void exitDuringRead();

    // The PLC's side of the connection: closed after each answer, a connect that fails.
    void keptConnectionToAPlcThatClosesAfterEachAnswer();
    void connectFailureSaysWhy_data();
    void connectFailureSaysWhy();

    // The trace and its levels.
    void traceLinesAsInNormalMode();
    void traceLevels_data();
    void traceLevels();
    void failuresTraceKeepsFailingExchangeWhole();
    void failuresTraceKeepsPictureFailureDuringRead();
    void failuresTraceOfRefusedNestedTick_data();
    void failuresTraceOfRefusedNestedTick();
    void failuresTraceSummarisesRepeats();

  private:
    QString folder() const { return QDir::toNativeSeparators(m_dir.path()); }
    // One tick as the window's timer runs it: a rising edge's picture is asked for from the
    // folder.
    Station::Tick poll(StationRig &rig, const QString &triggerDevice = QStringLiteral("MR10000"),
                       const QString &pictureDevice = QStringLiteral("DM1000"));
    // Another tick falls due 1 ms into the first read's wait, as the timer's next one does there;
    // what it returns is kept in inner.
    void tickInsideFirstWait(StationRig &rig, std::optional<Station::Tick> &inner);

    QTemporaryDir m_dir;
};

void TestStationPoll::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (int n : {1, 2, 3, 12, -4})
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("%1.jpg").arg(n)), qtJpeg(solid(n), 95)));
}

Station::Tick TestStationPoll::poll(StationRig &rig, const QString &triggerDevice,
                                    const QString &pictureDevice)
{
    const Station::Tick tick = rig.tick(triggerDevice, pictureDevice);
    if (tick.picture)
        rig.station.showPicture(folder(), *tick.picture);
    return tick;
}

void TestStationPoll::tickInsideFirstWait(StationRig &rig, std::optional<Station::Tick> &inner)
{
    rig.peer.onRequest = [this, &rig, &inner, nested = false](const QByteArray &) mutable {
        if (!std::exchange(nested, true))
            rig.pump.after(1, [this, &rig, &inner] { inner = poll(rig); });
    };
}

void TestStationPoll::risingEdges_data()
{
    QTest::addColumn<QList<int>>("triggers");
    QTest::addColumn<QList<int>>("shownAt"); // ticks (from 1) that read the picture number
    QTest::newRow("0 1 1 1 0 1") << QList<int>{0, 1, 1, 1, 0, 1} << QList<int>{2, 6};
    QTest::newRow("already 1 at Start") << QList<int>{1, 1} << QList<int>{1};
    QTest::newRow("2 clears the latch") << QList<int>{1, 2, 1} << QList<int>{1, 3};
    QTest::newRow("a negative value clears it") << QList<int>{1, -1, 1} << QList<int>{1, 3};
    QTest::newRow("never 1") << QList<int>{0, 2, 10, -1} << QList<int>{};
}

void TestStationPoll::risingEdges()
{
    QFETCH(QList<int>, triggers);
    QFETCH(QList<int>, shownAt);
    StationRig rig;
    QVERIFY(startPolling(rig));
    QList<int> shown;
    for (int tick = 1; tick <= triggers.size(); ++tick) {
        const int picture = tick % 2 ? 1 : 2;
        rig.peer.replies["MR10000"] = QByteArray::number(triggers[tick - 1]);
        rig.peer.replies["DM1000"] = QByteArray::number(picture);
        const qsizetype before = rig.peer.requests.size();
        const Station::Tick result = poll(rig);
        QVERIFY(!result.failureToShow);
        if (rig.peer.requests.size() - before == 2) {
            shown.append(tick);
            QCOMPARE(result.picture, Picture(picture));
            QVERIFY(near(shownColour(rig), colourOf(picture)));
        } else {
            QCOMPARE(result.picture, Picture());
        }
        QCOMPARE(rig.station.triggerLatched(), triggers[tick - 1] == 1);
    }
    QCOMPARE(shown, shownAt);
    QVERIFY(rig.station.running());
    QCOMPARE(rig.station.debugTools().callDepth(), 0);
}

void TestStationPoll::leadingZerosAndPath()
{
    StationRig rig;
    QVERIFY(startPolling(rig));
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "00012"}};
    QCOMPARE(poll(rig).picture, Picture(12));
    QVERIFY(near(shownColour(rig), colourOf(12)));
    QCOMPARE(rig.peer.requests, (QList<QByteArray>{"MR10000", "DM1000"}));

    // The devices read are those the tick is given, and a negative number names its file. Stop
    // and Start again, as the window's fields are edited, clear the latch.
    rig.station.stopPolling();
    rig.start();
    rig.peer.replies = {{"R5", "1"}, {"EM7.S", "-00004"}};
    QCOMPARE(poll(rig, QStringLiteral("R5"), QStringLiteral("EM7.S")).picture, Picture(-4));
    QVERIFY(near(shownColour(rig), colourOf(-4)));
    QCOMPARE(rig.peer.requests.mid(2), (QList<QByteArray>{"R5", "EM7.S"}));
}

void TestStationPoll::folderEndingWithSeparator()
{
    StationRig rig;
    QVERIFY(rig.loadQuietly());
    TraceCapture trace(rig.station.debugTools());
    const QString folder = this->folder() + QDir::separator();
    rig.station.showPicture(folder, 404);
    deliverPostedPictures();
    const QString path = folder + QDir::separator() + QStringLiteral("404.jpg");
    QVERIFY2(rig.screen.refusal.contains(path), qPrintable(rig.screen.refusal));
    QVERIFY(!trace.messages.filter(QStringLiteral("画像を表示できません(") + path).isEmpty());
}

// Some cameras write data after the end-of-image marker; such a picture is complete.
void TestStationPoll::trailingBytesAfterEndMarker()
{
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("60.jpg")),
                      qtJpeg(solid(60), 75) + QByteArray(300, 'T')));
    StationRig rig;
    QVERIFY(rig.loadQuietly());
    rig.station.showPicture(folder(), 60);
    QVERIFY(near(shownColour(rig), colourOf(60)));
}

void TestStationPoll::unshowablePictures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // as the trace line gives it
    const QString cutInRows = QStringLiteral("the picture data ends before the rows the box shows");
    QTest::newRow("missing") << "missing"
                             << "No such file";
    QTest::newRow("zero bytes") << "zero bytes"
                                << "empty file";
    QTest::newRow("not an image") << "not an image"
                                  << "not a JPEG, PNG or BMP file (starts with 78 78 78 78)";
    // A baseline picture may lack only its end marker, so its rows are decoded and found short;
    // a progressive one may be cut between scans and is refused at once.
    QTest::newRow("truncated") << "truncated" << cutInRows;
    QTest::newRow("truncated progressive") << "truncated progressive"
                                           << "no end-of-image marker";
    // A single-scan picture costs its visible rows, so a huge baseline header is decoded as far
    // as the box shows and found to hold too little data: its end marker comes inside the rows.
    QTest::newRow("huge header") << "huge header"
                                 << "the JPEG data is damaged (premature end of data segment)";
    QTest::newRow("PNG named .jpg, cut short") << "PNG named .jpg, cut short"
                                               << "the PNG data ends early";
    QTest::newRow("a folder") << "a folder"
                              << "directory";
}

void TestStationPoll::unshowablePictures()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString path = QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("50.jpg")));
    QFile::remove(path);
    QDir(m_dir.path()).rmdir(QStringLiteral("50.jpg"));
    const QByteArray good = qtJpeg(solid(50, QSize(320, 240)), 75);
    QByteArray bytes;
    if (kind == u"zero bytes")
        bytes = "";
    else if (kind == u"not an image")
        bytes = QByteArray(5000, 'x') + "\xFF\xD9";
    else if (kind == u"truncated")
        bytes = good.left(good.size() / 2);
    else if (kind == u"truncated progressive")
        bytes = qtJpeg(solid(50, QSize(320, 240)), 75, true).chopped(2);
    else if (kind == u"huge header")
        bytes = withClaimedSize(good, 60000, 60000);
    else if (kind == u"PNG named .jpg, cut short") {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        solid(50).save(&buffer, "PNG");
        bytes.chop(12); // its IEND chunk
    }
    if (kind == u"a folder") {
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("50.jpg")));
    } else if (kind != u"missing") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    StationRig rig;
    QVERIFY(startPolling(rig));
    TraceCapture trace(rig.station.debugTools());
    QList<PictureResult> delivered;
    connect(&rig.station, &Station::pictureDelivered,
            [&](qint32 number, const PictureResult &load) {
                if (number == 50)
                    delivered.append(load);
            });

    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "1"}};
    QVERIFY(!poll(rig).failureToShow);
    QVERIFY(near(shownColour(rig), colourOf(1)));
    rig.peer.replies = {{"MR10000", "0"}};
    QVERIFY(!poll(rig).failureToShow);
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "50"}};
    QVERIFY(!poll(rig).failureToShow); // no box for a picture
    deliverPostedPictures();

    QCOMPARE(delivered.size(), 1);
    QVERIFY(delivered[0].image.isNull());
    QVERIFY(rig.screen.picture.isNull()); // no picture drawn after the refusal
    QVERIFY2(rig.screen.refusal.contains(path), qPrintable(rig.screen.refusal));
    QVERIFY(rig.screen.standIn.isNull()); // without --missing-picture, the message alone
    const QStringList why = trace.messages.filter(QStringLiteral("画像を表示できません(") + path);
    QCOMPARE(why.size(), 1);
    QVERIFY2(why[0].contains(reason), qPrintable(why[0]));
    QVERIFY(rig.station.running());
    QVERIFY(rig.station.triggerLatched());
    // Latched as if shown: the same trigger period does not retry.
    const qsizetype requests = rig.peer.requests.size();
    poll(rig);
    QCOMPARE(rig.peer.requests.size(), requests + 1);
}

void TestStationPoll::failedReads_data()
{
    QTest::addColumn<QByteArray>("triggerReply");
    QTest::addColumn<QByteArray>("pictureReply");
    QTest::addColumn<int>("code");
    QTest::newRow("trigger read fails") << QByteArray("E1") << QByteArray("3") << 772;
    QTest::newRow("picture-number read fails") << QByteArray("1") << QByteArray("OK") << 769;
    QTest::newRow("picture number does not fit 32 bits")
        << QByteArray("1") << QByteArray("4294967296") << 770;
}

// Attended: the tick asks the window to box the failure; the window stops polling once the box
// is dismissed (tst_poll), so the station itself still polls when the tick returns.
void TestStationPoll::failedReads()
{
    QFETCH(QByteArray, triggerReply);
    QFETCH(QByteArray, pictureReply);
    QFETCH(int, code);
    StationRig rig;
    QVERIFY(startPolling(rig));
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "1"}};
    poll(rig);
    rig.peer.replies = {{"MR10000", "0"}};
    poll(rig); // picture 1 shown, latch cleared again
    QVERIFY(near(shownColour(rig), colourOf(1)));

    QSignalSpy reads(&rig.station, &Station::readFinished);
    QSignalSpy statuses(&rig.station, &Station::stationStatusChanged);
    rig.peer.replies = {{"MR10000", triggerReply}, {"DM1000", pictureReply}};
    const Station::Tick tick = poll(rig);

    QVERIFY(tick.failureToShow);
    QCOMPARE(tick.picture, Picture());
    QVERIFY(rig.station.running());
    QVERIFY(!rig.station.triggerLatched());
    QCOMPARE(rig.station.hostLink().linkLastError(), code);
    QVERIFY(!reads.isEmpty());
    QCOMPARE(reads.last().at(0).toInt(), code);
    QCOMPARE(statuses.size(), 1);
    QCOMPARE(statuses[0].at(0).toString(), kReadFailed + u'(' + QString::number(code) + u')');
    QVERIFY(rig.screen.statusLine.isEmpty());     // the status text is unattended mode's
    QVERIFY(near(shownColour(rig), colourOf(1))); // the picture did not change
    QCOMPARE(rig.screen.picturesReady, 1);
}

void TestStationPoll::failedReadShowsStatusAndPollingGoesOn_data()
{
    QTest::addColumn<QByteArray>("triggerReply");
    QTest::addColumn<QByteArray>("pictureReply");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<int>("code");
    QTest::newRow("trigger read answered E1") << QByteArray("E1") << QByteArray() << false << 772;
    QTest::newRow("picture-number read answered OK")
        << QByteArray("1") << QByteArray("OK") << false << 769;
    QTest::newRow("connection refused") << QByteArray() << QByteArray() << true << 512;
}

// Unattended: no box is asked for, polling goes on, the status text gives the code, and the
// latch is cleared so that the trigger still at 1 shows its picture when the PLC answers again.
void TestStationPoll::failedReadShowsStatusAndPollingGoesOn()
{
    QFETCH(QByteArray, triggerReply);
    QFETCH(QByteArray, pictureReply);
    QFETCH(bool, refuse);
    QFETCH(int, code);
    StationRig rig(unattended());
    QVERIFY(startPolling(rig));

    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "1"}};
    poll(rig);
    QVERIFY(near(shownColour(rig), colourOf(1)));
    QVERIFY(rig.station.triggerLatched());
    if (!pictureReply.isEmpty()) { // the picture number is read only on a rising edge
        rig.peer.replies = {{"MR10000", "0"}};
        poll(rig);
    }

    QSignalSpy polling(&rig.station, &Station::pollingChanged);
    rig.peer.replies = {{"MR10000", triggerReply}, {"DM1000", pictureReply}};
    if (refuse)
        rig.peer.refuseAfter(2);
    QVERIFY(!poll(rig).failureToShow);
    QVERIFY(rig.station.running());
    QVERIFY(polling.isEmpty());
    QVERIFY(!rig.station.triggerLatched());
    QCOMPARE(statusCode(rig.screen.statusLine), code);
    QVERIFY(rig.screen.bannerText.contains(QString::number(code)));
    QVERIFY(near(shownColour(rig), colourOf(1))); // the picture stays

    // The PLC answers again with the trigger still at 1: its picture at once, and the status
    // text goes.
    rig.peer.acceptAfter(2);
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    QVERIFY(!poll(rig).failureToShow);
    QVERIFY(near(shownColour(rig), colourOf(2)));
    QVERIFY(rig.screen.statusLine.isEmpty());
    QVERIFY(rig.screen.bannerText.isEmpty());
    QCOMPARE(rig.station.debugTools().callDepth(), 0);
}

void TestStationPoll::silentPlcGivesOneFailurePerTimeout()
{
    StationRig rig(unattended());
    QVERIFY(rig.loadQuietly());
    QList<QByteArray> sent;
    rig.socket.onSend = [&](const QByteArray &request) { sent.append(request); };
    rig.start();
    QSignalSpy reads(&rig.station, &Station::readFinished);
    // The timer's ticks fall due every second of the 10 s wait.
    bool boxAsked = false;
    for (int second = 1; second <= 10; ++second)
        rig.pump.after(1000 * second, [&] { boxAsked |= poll(rig).failureToShow; });
    boxAsked |= poll(rig).failureToShow;
    QCOMPARE(sent, QList<QByteArray>{"RD MR10000\r"});
    QCOMPARE(reads.size(), 1); // no refused read from the ticks inside the wait
    QCOMPARE(rig.station.hostLink().linkLastError(), HLE_RESPONSE_TIMEOUT);
    QCOMPARE(statusCode(rig.screen.statusLine), HLE_RESPONSE_TIMEOUT);
    QVERIFY(!boxAsked);
    QVERIFY(rig.station.running());
}

void TestStationPoll::nestedTick_data()
{
    QTest::addColumn<StationOptions>("options");
    QTest::addColumn<bool>("refused"); // else skipped: not run at all
    QTest::newRow("normal mode: refused with 514") << StationOptions() << true;
    QTest::newRow("unattended: skipped") << unattended() << false;
    for (const ConnectionMode mode :
         {ConnectionMode::PerRead, ConnectionMode::Close, ConnectionMode::Keep}) {
        StationOptions interval;
        interval.intervalMs = 100;
        interval.connection = mode;
        const char *const modes[] = {"per-read", "close", "keep"};
        QTest::addRow("interval 100, %s: skipped", modes[int(mode)]) << interval << false;
    }
}

// A tick that falls due while a read waits runs inside that wait. The normal mode refuses its
// read as busy and asks for a box; with --unattended or --interval it is not run. Either way the
// outer tick completes and shows its picture.
void TestStationPoll::nestedTick()
{
    QFETCH(StationOptions, options);
    QFETCH(bool, refused);
    StationRig rig(options);
    QVERIFY(startPolling(rig));
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "3"}};
    std::optional<Station::Tick> inner;
    tickInsideFirstWait(rig, inner);
    QSignalSpy statusLines(&rig.station, &Station::linkStatusChanged);
    const Station::Tick outer = poll(rig);

    QVERIFY(inner);
    QCOMPARE(inner->failureToShow, refused);
    QCOMPARE(inner->picture, Picture());
    QCOMPARE(rig.station.hostLink().linkLastError(), refused ? HLE_BUSY : 0);
    QCOMPARE(rig.peer.requests, (QList<QByteArray>{"MR10000", "DM1000"}));
    QVERIFY(!outer.failureToShow);
    QCOMPARE(outer.picture, Picture(3));
    QVERIFY(near(shownColour(rig), colourOf(3)));
    QVERIFY(statusLines.isEmpty());
    QVERIFY(rig.station.running());
    QCOMPARE(rig.socket.connects, options.connection == ConnectionMode::Keep ? 1 : 2);
    QCOMPARE(rig.station.debugTools().callDepth(), 0);
}

void TestStationPoll::stopDuringTick()
{
    StationRig rig;
    QVERIFY(startPolling(rig));
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "3"}};
    rig.peer.onRequest = [&](const QByteArray &device) {
        if (device == "DM1000") // Stop, delivered by the pump while the read waits
            rig.pump.after(1, [&] { rig.station.stopPolling(); });
    };
    const Station::Tick tick = poll(rig);
    QVERIFY(!rig.station.running());
    QVERIFY(!tick.failureToShow);
    QCOMPARE(tick.picture, Picture(3)); // the tick still completed
    QVERIFY(near(shownColour(rig), colourOf(3)));
    QVERIFY(rig.station.triggerLatched()); // set by the tick that finished after Stop

    // Every Start clears the latch: a trigger still at 1 shows its picture at the first tick.
    rig.peer.onRequest = nullptr;
    rig.peer.replies["DM1000"] = "2";
    rig.start();
    const qsizetype before = rig.peer.requests.size();
    poll(rig);
    QCOMPARE(rig.peer.requests.mid(before), (QList<QByteArray>{"MR10000", "DM1000"}));
    QVERIFY(near(shownColour(rig), colourOf(2)));
}

void TestStationPoll::stopAndKeptConnection_data()
{
    QTest::addColumn<ConnectionMode>("mode");
    // "": Stop between ticks; "connect" or "wait": Stop during them; "exit": the exit's stop
    // (the window closed, or a signal) between ticks
    QTest::addColumn<QString>("stopDuring");
    QTest::addColumn<bool>("openAfter");
    QTest::addColumn<QStringList>("lastLines");
    const QString value = QStringLiteral("デバイス値を取得 DM1000->3");
    const QString closed = QStringLiteral("コネクションを切断");
    QTest::newRow("keep, Stop between ticks")
        << ConnectionMode::Keep << "" << false << QStringList{value, closed};
    QTest::newRow("keep, Stop while connecting: closed after the tick")
        << ConnectionMode::Keep << "connect" << false << QStringList{value, closed};
    QTest::newRow("keep, Stop while a read waits: closed after the tick")
        << ConnectionMode::Keep << "wait" << false << QStringList{value, closed};
    QTest::newRow("keep, the exit between ticks")
        << ConnectionMode::Keep << "exit" << false << QStringList{value, closed};
    QTest::newRow("per-read, Stop between ticks: left open")
        << ConnectionMode::PerRead << "" << true << QStringList{value};
    QTest::newRow("per-read, Stop while connecting")
        << ConnectionMode::PerRead << "connect" << true << QStringList{value};
    QTest::newRow("close, Stop between ticks")
        << ConnectionMode::Close << "" << false << QStringList{closed, value};
}

// Stop closes the connection that keep mode holds, but never under a tick in progress, which
// completes and shows its picture first.
void TestStationPoll::stopAndKeptConnection()
{
    QFETCH(ConnectionMode, mode);
    QFETCH(QString, stopDuring);
    QFETCH(bool, openAfter);
    QFETCH(QStringList, lastLines);
    StationOptions options;
    options.connection = mode;
    StationRig rig(options);
    QVERIFY(startPolling(rig));
    TraceCapture trace(rig.station.debugTools());
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "3"}};
    const auto stop = [&] { rig.pump.after(1, [&] { rig.station.stopPolling(); }); };
    if (stopDuring == u"wait") {
        rig.peer.onRequest = [&](const QByteArray &device) {
            if (device == "DM1000")
                stop();
        };
    } else if (stopDuring == u"connect") {
        const auto accept = rig.socket.onConnect;
        rig.socket.onConnect = [&, accept] {
            accept();
            if (rig.socket.connects == 1)
                stop();
        };
    }
    poll(rig);
    if (stopDuring.isEmpty())
        rig.station.stopPolling();
    else if (stopDuring == u"exit")
        rig.station.stopForExit();
    QVERIFY(!rig.station.running());
    QVERIFY2(near(shownColour(rig), colourOf(3)), qPrintable(trace.messages.join(u'\n')));
    QCOMPARE(rig.socket.isOpen(), openAfter);
    QCOMPARE(trace.messages.mid(trace.messages.size() - lastLines.size()), lastLines);
    QCOMPARE(rig.station.debugTools().callDepth(), 0);
}

void TestStationPoll::nestedTickDuringConnect_data()
{
    QTest::addColumn<StationOptions>("options");
    QTest::addColumn<int>("connects");
    QTest::addColumn<QList<int>>("codes"); // of the reads as they end, the innermost first
    QTest::addColumn<quint64>("endsAt");
    StationOptions limit1500;
    limit1500.connectTimeoutMs = 1500;
    StationOptions limit1000;
    limit1000.connectTimeoutMs = 1000;
    // Each tick's connect takes over the socket of the attempt it interrupts; each interrupted
    // attempt then reports its own limit passed, not a refusal.
    QTest::newRow("defaults: each tick connects on its own, each times out")
        << StationOptions() << 4 << QList<int>{513, 513, 513, 513} << quint64(4000);
    QTest::newRow("--connect-timeout 1500: the ticks due meanwhile are skipped")
        << limit1500 << 1 << QList<int>{513} << quint64(1500);
    QTest::newRow("--connect-timeout 1000, the default value given: skipped")
        << limit1000 << 1 << QList<int>{513} << quint64(1000);
}

// A PLC whose SYNs go unanswered while the timer's ticks fall due every second, in the normal
// mode (no --interval): with a connect limit above the interval each tick used to re-enter the
// previous one's connect, so none ever timed out.
void TestStationPoll::nestedTickDuringConnect()
{
    QFETCH(StationOptions, options);
    QFETCH(int, connects);
    QFETCH(QList<int>, codes);
    QFETCH(quint64, endsAt);
    StationRig rig(options);
    QVERIFY(startPolling(rig));
    rig.socket.onConnect = nullptr;
    QSignalSpy reads(&rig.station, &Station::readFinished);
    int boxes = 0;
    const quint64 start = rig.clock.elapsed();
    for (int second = 1; second <= 3; ++second)
        rig.pump.after(1000 * second, [&] { boxes += poll(rig).failureToShow; });
    boxes += poll(rig).failureToShow;

    QList<int> ended;
    for (const QList<QVariant> &read : std::as_const(reads))
        ended.append(read.at(0).toInt());
    QCOMPARE(ended, codes);
    QCOMPARE(rig.socket.connects, connects);
    QCOMPARE(boxes, connects); // each tick that read asks for its box
    QCOMPARE(rig.clock.elapsed() - start, endsAt);
    QCOMPARE(rig.station.debugTools().callDepth(), 0);
}

void TestStationPoll::exitDuringRead_data()
{
    QTest::addColumn<bool>("connecting"); // else waiting for the answer
    QTest::addColumn<TraceLevel>("level");
    QTest::addColumn<QStringList>("written");
    const QString start = QStringLiteral("接続開始...");
    const QString closed = QStringLiteral("コネクションを切断");
    QTest::newRow("connecting") << true << TraceLevel::All << QStringList{start, closed};
    QTest::newRow("waiting") << false << TraceLevel::All
                             << QStringList{start, QStringLiteral("接続完了(127.0.0.1:8501)"),
                                            QStringLiteral("データを送信(RD MR10000\\r)"),
                                            QStringLiteral("応答待機中..."), closed};
    QTest::newRow("connecting, --trace failures") << true << TraceLevel::Failures << QStringList{};
    QTest::newRow("waiting, --trace failures") << false << TraceLevel::Failures << QStringList{};
}

// SIGTERM or the window's close while a read connects or waits: the read ends at once, and it
// is no failure: no failure line, none counted, no status, no box.
void TestStationPoll::exitDuringRead()
{
    QFETCH(bool, connecting);
    QFETCH(TraceLevel, level);
    QFETCH(QStringList, written);
    StationOptions options;
    options.trace = level;
    StationRig rig(options);
    std::optional<TraceCapture> capture;
    captureAtLevelAll(capture, rig, level);
    QVERIFY(startPolling(rig, Trace::AsSet));
    if (capture)
        capture->clear();
    if (connecting)
        rig.socket.onConnect = nullptr; // never accepted
    else
        rig.socket.onSend = nullptr; // never answered
    rig.pump.after(300, [&] { rig.station.stopForExit(); });
    QSignalSpy reads(&rig.station, &Station::readFinished);
    QSignalSpy statuses(&rig.station, &Station::stationStatusChanged);
    const quint64 start = rig.clock.elapsed();

    const Station::Tick tick = poll(rig);
    QVERIFY(!tick.failureToShow);
    QCOMPARE(rig.clock.elapsed() - start, quint64(300));
    QCOMPARE(reads.size(), 0);
    QCOMPARE(statuses.size(), 1);
    QCOMPARE(statuses.constFirst().constFirst().toString(), QStringLiteral("idle"));
    QCOMPARE(capture ? capture->messages : writtenMessages(rig), written);
    QVERIFY(!rig.socket.isOpen());
    QCOMPARE(rig.station.debugTools().callDepth(), 0);
}

// Keep mode against a PLC that closes the connection just after each answer: the next read
// goes out on the kept connection before the close is seen, and is sent again on a fresh one.
// Every rising edge shows its picture and no read fails.
void TestStationPoll::keptConnectionToAPlcThatClosesAfterEachAnswer()
{
    StationOptions options = unattended();
    options.connection = ConnectionMode::Keep;
    StationRig rig(options);
    QVERIFY(startPolling(rig));
    const auto answer = rig.socket.onSend;
    rig.socket.onSend = [&rig, answer](const QByteArray &request) {
        answer(request); // 5 ms later
        const int connection = rig.socket.connects;
        rig.pump.after(6, [&rig, connection] {
            if (rig.socket.connects == connection && rig.socket.isOpen())
                rig.socket.setState(SocketControl::StateClosing);
        });
    };
    QSignalSpy reads(&rig.station, &Station::readFinished);
    for (const auto &[trigger, picture] : {std::pair{"1", 1}, {"0", 0}, {"1", 2}, {"0", 0}}) {
        rig.peer.replies = {{"MR10000", trigger}, {"DM1000", QByteArray::number(picture)}};
        const Station::Tick tick = poll(rig);
        QCOMPARE(tick.picture, picture ? Picture(picture) : Picture());
        if (picture)
            QVERIFY(near(shownColour(rig), colourOf(picture)));
    }
    QCOMPARE(reads.size(), 6);
    for (const QList<QVariant> &read : std::as_const(reads))
        QCOMPARE(read.at(0).toInt(), HL_OK);
    QVERIFY(rig.screen.statusLine.isEmpty());
    QVERIFY(rig.socket.connects > 1);
}

void TestStationPoll::connectFailureSaysWhy_data()
{
    QTest::addColumn<ConnectCause>("socketError"); // None: the connect is never accepted
    QTest::addColumn<ConnectCause>("cause");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("banner");
    using enum ConnectCause;
    const QString refused = QStringLiteral("(512 接続に失敗: ");
    QTest::newRow("refused") << ConnectionRefused << ConnectionRefused
                             << "(512 接続が拒否されました)" << refused + "接続が拒否されました)";
    QTest::newRow("host not found")
        << HostNotFound << HostNotFound << "(512 ホストが見つかりません)"
        << refused + "ホストが見つかりません)";
    QTest::newRow("network unreachable")
        << NetworkUnreachable << NetworkUnreachable << "(512 ネットワークに到達できません)"
        << refused + "ネットワークに到達できません)";
    QTest::newRow("another error")
        << Other << Other << "(512 その他の理由)" << refused + "その他の理由)";
    // A time-out is its own reason.
    QTest::newRow("timed out") << None << TimedOut << "(513)"
                               << "(513 接続要求がタイムアウトしました)";
}

// Unattended, a failed connect says why on the status line and the banner, from the socket's
// own error; the trace and the status the service manager gets keep the code alone.
void TestStationPoll::connectFailureSaysWhy()
{
    QFETCH(ConnectCause, socketError);
    QFETCH(ConnectCause, cause);
    QFETCH(QString, status);
    QFETCH(QString, banner);
    StationRig rig(unattended());
    QVERIFY(startPolling(rig));
    if (socketError == ConnectCause::None)
        rig.socket.onConnect = nullptr;
    else
        rig.peer.refuseAfter(2, socketError);
    QSignalSpy reads(&rig.station, &Station::readFinished);
    poll(rig);

    QVERIFY2(rig.screen.statusLine.endsWith(kReadFailed + status),
             qPrintable(rig.screen.statusLine));
    QCOMPARE(rig.screen.statusLine.size(), 9 + kReadFailed.size() + status.size()); // hh:mm:ss
    QVERIFY2(rig.screen.bannerText.endsWith(kReadFailed + banner),
             qPrintable(rig.screen.bannerText));
    QCOMPARE(reads.size(), 1);
    QCOMPARE(reads[0].at(2).value<ConnectCause>(), cause);
    QCOMPARE(rig.station.stationStatus(), kReadFailed + status.left(4) + u')');
}

void TestStationPoll::traceLinesAsInNormalMode()
{
    QList<QStringList> traces;
    for (const StationOptions &options : {StationOptions{}, unattended()}) {
        StationRig rig(options);
        TraceCapture trace(rig.station.debugTools());
        QVERIFY(startPolling(rig, Trace::AsSet));
        rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "404"}};
        poll(rig); // a picture that cannot be shown
        rig.peer.replies = {{"MR10000", "E2"}};
        poll(rig); // a failed read
        traces.append(trace.messages);
    }
    QVERIFY(traces[0].size() > 10);
    QCOMPARE(traces[1], traces[0]);
}

void TestStationPoll::traceLevels_data()
{
    QTest::addColumn<TraceLevel>("level");
    QTest::newRow("failures") << TraceLevel::Failures;
    QTest::newRow("none") << TraceLevel::None;
}

// Over start-up, a good tick, a picture that cannot be shown and a failed trigger read, each
// level writes what it promises, compared with what the default level writes.
void TestStationPoll::traceLevels()
{
    QFETCH(TraceLevel, level);
    QStringList startUp, goodTick, pictureTick, failedTick, written;
    for (TraceLevel run : {TraceLevel::All, level}) {
        StationOptions options;
        options.trace = run;
        StationRig rig(options);
        std::optional<TraceCapture> capture;
        captureAtLevelAll(capture, rig, run);
        const auto messages = [&] {
            QStringList m = capture ? capture->messages : QStringList();
            m += writtenMessages(rig);
            if (capture)
                capture->clear();
            rig.errorLines.clear();
            return m;
        };
        rig.peer.acceptAfter(2);
        QVERIFY(rig.station.init());
        rig.peer.answerByDevice();
        rig.start();
        const QStringList afterStartUp = messages();
        rig.peer.replies = {{"MR10000", "0"}};
        poll(rig);
        const QStringList afterGood = messages();
        rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "404"}};
        poll(rig);
        deliverPostedPictures(); // its failure line comes with the result
        const QStringList afterPicture = messages();
        rig.peer.replies = {{"MR10000", "E2"}};
        poll(rig);
        const QStringList afterFailure = messages();
        if (run == TraceLevel::All) {
            startUp = afterStartUp;
            goodTick = afterGood;
            pictureTick = afterPicture;
            failedTick = afterFailure;
        } else {
            written = afterStartUp + afterGood + afterPicture + afterFailure;
        }
    }
    QCOMPARE(startUp, QStringList{QStringLiteral("上位リンクの初期化に成功しました")});
    QVERIFY(!goodTick.isEmpty());
    const QStringList pictureLine = pictureTick.filter(QStringLiteral("画像を表示できません("));
    QCOMPARE(pictureLine.size(), 1);
    QVERIFY(failedTick.size() > 3);
    if (level == TraceLevel::None)
        QCOMPARE(written, QStringList());
    else
        QCOMPARE(written, startUp + pictureLine + failedTick);
}

// The log of a failed read in failures mode shows its whole exchange, from the connect to the
// reason; the successful read before it in the same tick is left out.
void TestStationPoll::failuresTraceKeepsFailingExchangeWhole()
{
    StationRig rig(failuresTrace());
    QVERIFY(startPolling(rig, Trace::AsSet));
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "OK"}};
    const Station::Tick tick = poll(rig);
    const QStringList messages = writtenMessages(rig);
    QVERIFY2(messages.size() >= 5, qPrintable(messages.join(u'\n')));
    QCOMPARE(messages.first(), QStringLiteral("接続開始..."));
    QVERIFY(messages.contains(QStringLiteral("データを送信(RD DM1000\\r)")));
    QVERIFY(messages.contains(QStringLiteral("データを受信(OK\\r\\n)")));
    QVERIFY(messages.filter(QStringLiteral("MR10000")).isEmpty());
    QVERIFY(tick.failureToShow); // the normal mode's box: the level changes only the log
}

// A decode that ends while the next tick's read waits: its failure line is written although the
// read around it succeeds.
void TestStationPoll::failuresTraceKeepsPictureFailureDuringRead()
{
    HeldRunner decodes;
    StationRig rig(&decodes, failuresTrace());
    QVERIFY(startPolling(rig, Trace::AsSet));
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "404"}};
    poll(rig);
    QCOMPARE(decodes.jobs.size(), 1);
    rig.errorLines.clear();
    rig.peer.replies = {{"MR10000", "0"}};
    rig.peer.onRequest = [&](const QByteArray &) {
        rig.pump.after(1, [&] { decodes.release(0); });
    };
    poll(rig);
    QVERIFY(decodes.jobs.isEmpty());
    QCOMPARE(rig.errorLines.size(), 1);
    QVERIFY2(TraceCapture::messageOf(rig.errorLines[0])
                 .startsWith(QStringLiteral("画像を表示できません(")),
             qPrintable(rig.errorLines[0]));
}

void TestStationPoll::failuresTraceOfRefusedNestedTick_data()
{
    QTest::addColumn<QByteArray>("slowReply");
    QTest::addColumn<QStringList>("written");
    const QString refused = kReadFailed + QStringLiteral("(514)");
    QTest::newRow("the slow read succeeds: the refusal, then the recovery")
        << QByteArray("0") << QStringList{refused, QStringLiteral("読み込みが回復しました")};
    QTest::newRow("the slow read fails: the refusal, then that read whole")
        << QByteArray("E2")
        << QStringList{refused,
                       QStringLiteral("接続開始..."),
                       QStringLiteral("接続完了(127.0.0.1:8501)"),
                       QStringLiteral("データを送信(RD MR10000\\r)"),
                       QStringLiteral("応答待機中..."),
                       QStringLiteral("データを受信(E2\\r\\n)"),
                       QStringLiteral("エラーレスポンスが返されました(hlReadDeice, E2)")};
}

// A tick refused with 514 while a slower read waits (the normal mode lets it in): the refusal is
// written as one line of its own, and the waiting read's lines go only with that read's own
// failure, whole.
void TestStationPoll::failuresTraceOfRefusedNestedTick()
{
    QFETCH(QByteArray, slowReply);
    QFETCH(QStringList, written);
    StationRig rig(failuresTrace());
    QVERIFY(startPolling(rig, Trace::AsSet));
    rig.peer.replies = {{"MR10000", slowReply}};
    std::optional<Station::Tick> inner;
    tickInsideFirstWait(rig, inner);
    poll(rig);
    QCOMPARE(writtenMessages(rig), written);
    QVERIFY(inner && inner->failureToShow); // the normal mode's box for the refused tick
}

// A PLC that keeps failing the same way: the failure is written whole once, then a line a minute
// counts the repeats, until the failure changes or a read succeeds.
void TestStationPoll::failuresTraceSummarisesRepeats()
{
    StationRig rig(failuresTrace(unattended()));
    QVERIFY(startPolling(rig, Trace::AsSet));
    QString trigger = QStringLiteral("MR10000");
    const auto ticks = [&](int count) {
        for (int i = 0; i < count; ++i) {
            rig.clock.advanceTo(rig.clock.elapsed() + 1000);
            poll(rig, trigger);
        }
    };
    const auto failure = [](const QString &device, const QString &reply) {
        return QStringList{
            QStringLiteral("接続開始..."),
            QStringLiteral("接続完了(127.0.0.1:8501)"),
            QStringLiteral("データを送信(RD %1\\r)").arg(device),
            QStringLiteral("応答待機中..."),
            QStringLiteral("データを受信(%1\\r\\n)").arg(reply),
            QStringLiteral("エラーレスポンスが返されました(hlReadDeice, %1)").arg(reply)};
    };
    const auto same = [](int times, int code) {
        return QStringLiteral("同じ失敗が %1 回続いています (%2)").arg(times).arg(code);
    };
    const QString recovered = QStringLiteral("読み込みが回復しました");

    rig.peer.replies = {{"MR10000", "E2"}};
    ticks(60); // within the first minute: written once
    QCOMPARE(writtenMessages(rig), failure("MR10000", "E2"));
    rig.errorLines.clear();
    ticks(1); // the 61st failure comes a minute after the first
    QCOMPARE(writtenMessages(rig), QStringList{same(61, HLE_ERROR_RESPONSE + 2)});
    rig.errorLines.clear();
    ticks(60);
    QCOMPARE(writtenMessages(rig), QStringList{same(121, HLE_ERROR_RESPONSE + 2)});
    rig.errorLines.clear();

    rig.peer.replies = {{"MR10000", "E4"}}; // another code: written whole
    ticks(2);
    QCOMPARE(writtenMessages(rig), failure("MR10000", "E4"));
    rig.errorLines.clear();
    trigger = QStringLiteral("MR10001"); // the same code, other lines
    rig.peer.replies = {{"MR10001", "E4"}};
    ticks(1);
    QCOMPARE(writtenMessages(rig), failure("MR10001", "E4"));
    rig.errorLines.clear();

    rig.peer.replies = {{"MR10001", "0"}};
    ticks(3); // the first success after the run is one line; the others none
    QCOMPARE(writtenMessages(rig), QStringList{recovered});
    rig.errorLines.clear();
    rig.peer.replies = {{"MR10001", "E4"}};
    ticks(2); // a new run after a success starts whole again
    QCOMPARE(writtenMessages(rig), failure("MR10001", "E4"));
}

QTEST_MAIN(TestStationPoll)
#include "tst_stationpoll.moc"
