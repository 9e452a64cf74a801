#include "Form1.h"
#include "PictureBox.h"
#include "PictureFixtures.h"
#include "PlcSimProcess.h"
#include "WindowRig.h"

#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

namespace {

const QString kReadFailed = QStringLiteral("デバイスデータの読み込みに失敗しました。");

bool writeSolid(const QString &path, int colour)
{
    return writeFile(path, qtJpeg(solidImage(colourOf(colour), {200, 150}), 95));
}

// The colour the box shows once the event loop has delivered the decoded picture.
QColor shown(const PictureBox *box)
{
    deliverPostedPictures();
    return box->picture().isNull() ? QColor() : box->picture().pixelColor(5, 5);
}

// The code a status line "hh:mm:ss デバイスデータの読み込みに失敗しました。(CODE)" gives, or -1
// when the text has another shape.
int statusCode(const QString &text)
{
    static const QRegularExpression shape(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-2][0-9]:[0-5][0-9]:[0-5][0-9] ") +
                                            kReadFailed + QStringLiteral("\\(([0-9]+)\\)")));
    const QRegularExpressionMatch match = shape.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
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

// Loads the window, starts polling a PLC that answers by device, and forgets what was written.
bool startPolling(WindowRig &rig)
{
    if (!rig.form.Form_Load())
        return false;
    rig.peer.acceptAfter(2);
    rig.peer.answerByDevice();
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    rig.errorLines.clear();
    return true;
}

// The messages of the trace lines the window wrote, without their time stamps.
QStringList writtenMessages(const WindowRig &rig)
{
    QStringList messages;
    for (const QString &line : std::as_const(rig.errorLines))
        messages.append(TraceCapture::messageOf(line));
    return messages;
}

} // namespace

class TestStation : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void failedReadShowsStatusAndPollingGoesOn_data();
    void failedReadShowsStatusAndPollingGoesOn();
    void tickDuringReadIsSkipped_data();
    void tickDuringReadIsSkipped();
    void silentPlcGivesOneFailurePerTimeout();
    void buttonStillStopsAndStarts();
    void traceLinesAsInNormalMode();
    void traceLevels_data();
    void traceLevels();
    void failuresTraceKeepsFailingExchangeWhole();
    void failuresTraceKeepsPictureFailureDuringRead();
    void failuresTraceOfRefusedNestedTick_data();
    void failuresTraceOfRefusedNestedTick();
    void failuresTraceSummarisesRepeats();
    void outageOfSimulator();

  private:
    QTemporaryDir m_dir;
};

void TestStation::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (int n : {1, 2, 3})
        QVERIFY(writeSolid(m_dir.filePath(QStringLiteral("%1.jpg").arg(n)), n));
}

void TestStation::failedReadShowsStatusAndPollingGoesOn_data()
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

void TestStation::failedReadShowsStatusAndPollingGoesOn()
{
    QFETCH(QByteArray, triggerReply);
    QFETCH(QByteArray, pictureReply);
    QFETCH(bool, refuse);
    QFETCH(int, code);
    WindowRig rig(unattended());
    QVERIFY(rig.loadQuietly());
    rig.field("Txt_Dir")->setText(m_dir.path());
    rig.peer.answerByDevice();
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    auto *status = rig.control<QLabel>("Lbl_Status");
    auto *box = rig.control<PictureBox>("Picture1");

    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "1"}};
    rig.form.Timer1_Timer();
    QVERIFY(near(shown(box), colourOf(1)));
    QVERIFY(rig.station.triggerLatched());
    if (!pictureReply.isEmpty()) { // the picture number is read only on a rising edge
        rig.peer.replies = {{"MR10000", "0"}};
        rig.form.Timer1_Timer();
    }

    rig.peer.replies = {{"MR10000", triggerReply}, {"DM1000", pictureReply}};
    if (refuse)
        rig.peer.refuseAfter(2);
    rig.form.Timer1_Timer();
    QVERIFY(rig.messages.boxes.isEmpty());
    QVERIFY(rig.station.running());
    QVERIFY(rig.form.timer().isActive());
    QCOMPARE(rig.button()->text(), QStringLiteral("実行中..."));
    QVERIFY(!rig.station.triggerLatched());
    QVERIFY(status->isVisible());
    QCOMPARE(statusCode(status->text()), code);
    QCOMPARE(status->palette().color(QPalette::WindowText), QColor(170, 0, 0));
    QVERIFY(near(shown(box), colourOf(1))); // the picture stays

    // The PLC answers again with the trigger still at 1: its picture at once, and the status
    // line goes.
    rig.peer.acceptAfter(2);
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    rig.form.Timer1_Timer();
    QVERIFY(near(shown(box), colourOf(2)));
    QVERIFY(status->isHidden());
    QVERIFY(status->text().isEmpty());
    QVERIFY(rig.messages.boxes.isEmpty());
    QCOMPARE(rig.station.debugTools().callDepth(), 0);
}

void TestStation::tickDuringReadIsSkipped_data()
{
    QTest::addColumn<StationOptions>("options");
    QTest::newRow("unattended") << unattended();
    for (const ConnectionMode mode :
         {ConnectionMode::PerRead, ConnectionMode::Close, ConnectionMode::Keep}) {
        StationOptions interval;
        interval.intervalMs = 100;
        interval.connection = mode;
        const char *const modes[] = {"per-read", "close", "keep"};
        QTest::addRow("interval 100, %s", modes[int(mode)]) << interval;
    }
}

// Without these options the normal mode refuses such a tick with 514 and a box (tst_poll); here
// it is not run at all, and polling goes on.
void TestStation::tickDuringReadIsSkipped()
{
    QFETCH(StationOptions, options);
    WindowRig rig(options);
    QVERIFY(rig.loadQuietly());
    rig.field("Txt_Dir")->setText(m_dir.path());
    rig.peer.answerByDevice();
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "3"}};
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    int nested = 0;
    rig.peer.onRequest = [&](const QByteArray &) {
        if (nested++ == 0)
            rig.pump.after(1, [&] { rig.form.Timer1_Timer(); });
    };
    rig.form.Timer1_Timer();
    QCOMPARE(rig.peer.requests, (QList<QByteArray>{"MR10000", "DM1000"}));
    QCOMPARE(rig.station.hostLink().linkLastError(), 0);
    if (options.unattended)
        QVERIFY(rig.control<QLabel>("Lbl_Status")->isHidden());
    QVERIFY(rig.messages.boxes.isEmpty());
    QVERIFY(near(shown(rig.control<PictureBox>("Picture1")), colourOf(3)));
    QVERIFY(rig.station.running());
    QCOMPARE(rig.socket.connects, options.connection == ConnectionMode::Keep ? 1 : 2);
}

void TestStation::silentPlcGivesOneFailurePerTimeout()
{
    WindowRig rig(unattended());
    QVERIFY(rig.loadQuietly());
    QList<QByteArray> sent;
    rig.socket.onSend = [&](const QByteArray &request) { sent.append(request); };
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    // The timer's ticks fall due every second of the 10 s wait.
    for (int second = 1; second <= 10; ++second)
        rig.pump.after(1000 * second, [&] { rig.form.Timer1_Timer(); });
    rig.form.Timer1_Timer();
    QCOMPARE(sent, QList<QByteArray>{"RD MR10000\r"});
    QCOMPARE(rig.station.hostLink().linkLastError(), HLE_RESPONSE_TIMEOUT);
    QCOMPARE(statusCode(rig.control<QLabel>("Lbl_Status")->text()), HLE_RESPONSE_TIMEOUT);
    QVERIFY(rig.messages.boxes.isEmpty());
    QVERIFY(rig.station.running());
}

void TestStation::buttonStillStopsAndStarts()
{
    WindowRig rig(unattended());
    QVERIFY(rig.loadQuietly());
    rig.peer.answerByDevice();
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    rig.form.Timer1_Timer(); // "E0": fails, polling goes on
    QVERIFY(rig.station.running());
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    QVERIFY(!rig.station.running());
    QVERIFY(!rig.form.timer().isActive());
    QCOMPARE(rig.button()->text(), QStringLiteral("実行"));
    QVERIFY(rig.field("Txt_IP")->isEnabled());
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    QVERIFY(rig.station.running());
    QVERIFY(rig.form.timer().isActive());
    QVERIFY(rig.messages.boxes.isEmpty());
}

void TestStation::traceLinesAsInNormalMode()
{
    QList<QStringList> traces;
    for (const StationOptions &options : {StationOptions{}, unattended()}) {
        WindowRig rig(options);
        TraceCapture trace(rig.station.debugTools());
        QVERIFY(rig.form.Form_Load());
        rig.field("Txt_Dir")->setText(m_dir.path());
        rig.peer.acceptAfter(2);
        rig.peer.answerByDevice();
        QTest::mouseClick(rig.button(), Qt::LeftButton);
        rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "404"}};
        rig.form.Timer1_Timer(); // a picture that cannot be shown
        rig.peer.replies = {{"MR10000", "E2"}};
        rig.form.Timer1_Timer(); // a failed read
        traces.append(trace.messages);
    }
    QVERIFY(traces[0].size() > 10);
    QCOMPARE(traces[1], traces[0]);
}

void TestStation::traceLevels_data()
{
    QTest::addColumn<TraceLevel>("level");
    QTest::newRow("failures") << TraceLevel::Failures;
    QTest::newRow("none") << TraceLevel::None;
}

// Over start-up, a good tick, a picture that cannot be shown and a failed trigger read, each
// level writes what it promises, compared with what the default level writes.
void TestStation::traceLevels()
{
    QFETCH(TraceLevel, level);
    QStringList startUp, goodTick, pictureTick, failedTick, written;
    for (TraceLevel run : {TraceLevel::All, level}) {
        StationOptions options;
        options.trace = run;
        WindowRig rig(options);
        // A capture would replace the window's filter: only the default level gets one.
        std::optional<TraceCapture> capture;
        if (run == TraceLevel::All)
            capture.emplace(rig.station.debugTools());
        const auto messages = [&] {
            QStringList m = capture ? capture->messages : QStringList();
            for (const QString &line : std::as_const(rig.errorLines))
                m.append(TraceCapture::messageOf(line));
            if (capture)
                capture->clear();
            rig.errorLines.clear();
            return m;
        };
        QVERIFY(rig.form.Form_Load());
        rig.field("Txt_Dir")->setText(m_dir.path());
        rig.peer.acceptAfter(2);
        rig.peer.answerByDevice();
        QTest::mouseClick(rig.button(), Qt::LeftButton);
        const QStringList afterStartUp = messages();
        rig.peer.replies = {{"MR10000", "0"}};
        rig.form.Timer1_Timer();
        const QStringList afterGood = messages();
        rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "404"}};
        rig.form.Timer1_Timer();
        deliverPostedPictures(); // its failure line comes with the result
        const QStringList afterPicture = messages();
        rig.peer.replies = {{"MR10000", "E2"}};
        rig.form.Timer1_Timer();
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
void TestStation::failuresTraceKeepsFailingExchangeWhole()
{
    WindowRig rig(failuresTrace());
    QVERIFY(startPolling(rig));
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "OK"}};
    rig.form.Timer1_Timer();
    const QStringList messages = writtenMessages(rig);
    QVERIFY2(messages.size() >= 5, qPrintable(messages.join(u'\n')));
    QCOMPARE(messages.first(), QStringLiteral("接続開始..."));
    QVERIFY(messages.contains(QStringLiteral("データを送信(RD DM1000\\r)")));
    QVERIFY(messages.contains(QStringLiteral("データを受信(OK\\r\\n)")));
    QVERIFY(messages.filter(QStringLiteral("MR10000")).isEmpty());
    QCOMPARE(rig.messages.boxes.size(), 1); // the normal mode's box: the level changes only the log
}

// A decode that ends while the next tick's read waits: its failure line is written although the
// read around it succeeds.
void TestStation::failuresTraceKeepsPictureFailureDuringRead()
{
    StationOptions options;
    options.trace = TraceLevel::Failures;
    HeldRunner decodes;
    WindowRig rig(&decodes, options);
    QVERIFY(rig.form.Form_Load());
    rig.field("Txt_Dir")->setText(m_dir.path());
    rig.peer.acceptAfter(2);
    rig.peer.answerByDevice();
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "404"}};
    rig.form.Timer1_Timer();
    QCOMPARE(decodes.jobs.size(), 1);
    rig.errorLines.clear();
    rig.peer.replies = {{"MR10000", "0"}};
    rig.peer.onRequest = [&](const QByteArray &) {
        rig.pump.after(1, [&] { decodes.release(0); });
    };
    rig.form.Timer1_Timer();
    QVERIFY(decodes.jobs.isEmpty());
    QCOMPARE(rig.errorLines.size(), 1);
    QVERIFY2(TraceCapture::messageOf(rig.errorLines[0])
                 .startsWith(QStringLiteral("画像を表示できません(")),
             qPrintable(rig.errorLines[0]));
}

void TestStation::failuresTraceOfRefusedNestedTick_data()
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
void TestStation::failuresTraceOfRefusedNestedTick()
{
    QFETCH(QByteArray, slowReply);
    QFETCH(QStringList, written);
    WindowRig rig(failuresTrace());
    QVERIFY(startPolling(rig));
    rig.peer.replies = {{"MR10000", slowReply}};
    bool nested = false;
    rig.peer.onRequest = [&](const QByteArray &) {
        if (!std::exchange(nested, true))
            rig.pump.after(1, [&] { rig.form.Timer1_Timer(); });
    };
    rig.form.Timer1_Timer();
    QCOMPARE(writtenMessages(rig), written);
    QVERIFY(!rig.messages.boxes.isEmpty()); // the normal mode's box for the refused tick
}

// A PLC that keeps failing the same way: the failure is written whole once, then a line a minute
// counts the repeats, until the failure changes or a read succeeds.
void TestStation::failuresTraceSummarisesRepeats()
{
    WindowRig rig(failuresTrace(unattended()));
    QVERIFY(startPolling(rig));
    const auto ticks = [&](int count) {
        for (int i = 0; i < count; ++i) {
            rig.clock.advanceTo(rig.clock.elapsed() + 1000);
            rig.form.Timer1_Timer();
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
    rig.field("Txt_TriggerDev")->setText(QStringLiteral("MR10001")); // the same code, other lines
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

// --start --unattended against the simulator, which drops every connection for 5 s: failures
// show in the status line, polling never stops, and pictures come back with no input.
void TestStation::outageOfSimulator()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("3.jpg"));
    QVERIFY(writeSolid(picture, 1));
    PlcSimProcess plc;
    QVERIFY2(plc.start({"--quiet", "--set", "MR10000=1", "--set", "DM1000=3", "--outage", "2,5"}),
             qPrintable(plc.error()));

    StationOptions options = unattended();
    options.start = true;
    options.host = QStringLiteral("127.0.0.1");
    options.port = QString::number(plc.port());
    options.dir = dir.path();
    ShippedWindow window(options);
    Form1 &form = window.form;
    Station &station = window.station;
    QVERIFY(form.Form_Load());
    form.showStation();
    QVERIFY(station.running());
    auto *box = form.findChild<PictureBox *>(QStringLiteral("Picture1"));
    auto *status = form.findChild<QLabel *>(QStringLiteral("Lbl_Status"));
    bool everStopped = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { everStopped |= !station.running(); });
    watch.start(50);

    QTRY_VERIFY_WITH_TIMEOUT(!box->picture().isNull(), 5000);
    QVERIFY(near(shown(box), colourOf(1)));
    QTRY_VERIFY_WITH_TIMEOUT(status->isVisible(), 8000);
    const int code = statusCode(status->text());
    // Refused (512), closed while waiting (516), or closed between the connect and the request
    // (515): which one depends on when the outage begins.
    QVERIFY2(code == HLE_CONNECT || code == HLE_CONNECTION_LOST || code == HLE_NOT_CONNECTED,
             qPrintable(status->text()));
    // The same picture number shows a new picture once the PLC is back.
    QVERIFY(QFile::remove(picture));
    QVERIFY(writeSolid(picture, 2));
    QTRY_VERIFY_WITH_TIMEOUT(near(shown(box), colourOf(2)), 12000);
    QVERIFY(status->isHidden());
    QVERIFY(!everStopped);
    QVERIFY(window.messages.boxes.isEmpty());
    QVERIFY(plc.stop());
}

QTEST_MAIN(TestStation)
#include "tst_station.moc"
