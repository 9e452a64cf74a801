// The window's side of polling in the normal mode: the failure box and the Stop after it, ticks
// skipped while a box is open, the button, the fields handed to each tick, Timer1, what Picture1
// draws, and the shipped window against a real peer. What the station does under the window is
// in tst_stationpoll.

#include "Form1.h"
#include "LoopbackPlc.h"
#include "PictureBox.h"
#include "PictureFixtures.h"
#include "PlcSimProcess.h"
#include "WindowRig.h"
#include "Wine.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kReadFailed = QStringLiteral("デバイスデータの読み込みに失敗しました。");

void writeJpeg(const QString &path, const QImage &image)
{
    QVERIFY(writeFile(path, qtJpeg(image, 95)));
}

QImage solid(int number, QSize size = QSize(200, 150))
{
    return solidImage(colourOf(number), size);
}

} // namespace

class TestPoll : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void deviceFieldsReadAtEveryTick();
    void failedReadIsBoxedThenPollingStops();
    void failedTriggerReadClearsLatch();
    void refusedNestedTickIsBoxed();
    void ticksWhileWarningIsOpenAreNotRun();
    void stopClickedDuringTick();
    void exitClosesKeptConnection_data();
    void exitClosesKeptConnection();
    void keptConnectionOutlastsTheFailureBox();
    void timerIntervalAndPrecision_data();
    void timerIntervalAndPrecision();
    void refusedPictureReplacesTheDrawnOne();
    void drawnAtOwnSizeFromTopLeft();
    void endToEndAgainstSimulator();
    void realTimerTickDuringSlowRead();

  private:
    // Loads the window with the folder set, against a PLC that answers by device.
    bool load(WindowRig &rig);
    void start();
    QColor shownColour();

    QTemporaryDir m_dir;
    std::unique_ptr<WindowRig> m_rig;
};

void TestPoll::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (int n : {1, 2, 3, 12, -4})
        writeJpeg(m_dir.filePath(QStringLiteral("%1.jpg").arg(n)), solid(n));
}

bool TestPoll::load(WindowRig &rig)
{
    if (!rig.loadQuietly())
        return false;
    rig.peer.answerByDevice();
    rig.field("Txt_Dir")->setText(QDir::toNativeSeparators(m_dir.path()));
    return true;
}

void TestPoll::init()
{
    m_rig = std::make_unique<WindowRig>();
    QVERIFY(load(*m_rig));
}

void TestPoll::cleanup()
{
    m_rig.reset();
}

void TestPoll::start()
{
    QTest::mouseClick(m_rig->button(), Qt::LeftButton);
    QVERIFY(m_rig->station.running());
}

// What the box shows once the event loop has delivered the decoded picture.
QColor TestPoll::shownColour()
{
    deliverPostedPictures();
    const QImage &picture = m_rig->control<PictureBox>("Picture1")->picture();
    return picture.isNull() ? QColor() : picture.pixelColor(10, 10);
}

// Each tick is handed what the device fields hold then, and its picture is asked for from the
// folder field.
void TestPoll::deviceFieldsReadAtEveryTick()
{
    start();
    m_rig->peer.replies = {{"MR10000", "0"}};
    m_rig->form.Timer1_Timer();
    QCOMPARE(m_rig->peer.requests, QList<QByteArray>{"MR10000"});

    m_rig->form.Cmd_StartStop_Click(); // the device fields are edited while stopped
    m_rig->field("Txt_TriggerDev")->setText(QStringLiteral("R5"));
    m_rig->field("Txt_PictNoDev")->setText(QStringLiteral("EM7.S"));
    start();
    m_rig->peer.replies = {{"R5", "1"}, {"EM7.S", "-00004"}};
    m_rig->form.Timer1_Timer();
    QCOMPARE(m_rig->peer.requests.mid(1), (QList<QByteArray>{"R5", "EM7.S"}));
    QVERIFY(near(shownColour(), colourOf(-4)));
}

// The failure box; polling stops once it is dismissed, and the controls follow. Which reads fail
// and with what code is tst_stationpoll's.
void TestPoll::failedReadIsBoxedThenPollingStops()
{
    start();
    m_rig->peer.replies = {{"MR10000", "1"}, {"DM1000", "1"}};
    m_rig->form.Timer1_Timer();
    m_rig->peer.replies = {{"MR10000", "0"}};
    m_rig->form.Timer1_Timer(); // picture 1 shown, latch cleared again

    bool runningWhileBoxOpen = false;
    m_rig->messages.whileOpen = [&] { runningWhileBoxOpen = m_rig->station.running(); };
    m_rig->peer.replies = {{"MR10000", "E1"}, {"DM1000", "3"}};
    m_rig->form.Timer1_Timer();

    QCOMPARE(m_rig->messages.boxes.size(), 1);
    QCOMPARE(m_rig->messages.boxes[0].icon, QStringLiteral("exclamation"));
    QCOMPARE(m_rig->messages.boxes[0].text, kReadFailed);
    QVERIFY(runningWhileBoxOpen); // polling stops after the box is dismissed
    QVERIFY(!m_rig->station.running());
    QVERIFY(!m_rig->form.timer().isActive());
    QVERIFY(!m_rig->station.triggerLatched());
    QCOMPARE(m_rig->button()->text(), QStringLiteral("実行"));
    QVERIFY(m_rig->field("Txt_IP")->isEnabled());
    QVERIFY(near(shownColour(), colourOf(1))); // the picture did not change
}

// The latch set before the PLC went away is cleared by the Stop that follows the box, so the
// trigger still at 1 shows its picture after Start.
void TestPoll::failedTriggerReadClearsLatch()
{
    start();
    m_rig->peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    m_rig->form.Timer1_Timer();
    QVERIFY(m_rig->station.triggerLatched());
    m_rig->peer.refuseAfter(3); // the PLC goes away
    m_rig->form.Timer1_Timer();
    QCOMPARE(m_rig->station.hostLink().linkLastError(), HLE_CONNECT);
    QVERIFY(!m_rig->station.triggerLatched());
    QVERIFY(!m_rig->station.running());

    m_rig->peer.acceptAfter(2);
    m_rig->peer.replies = {{"MR10000", "1"}, {"DM1000", "3"}};
    start();
    m_rig->form.Timer1_Timer();
    QVERIFY(near(shownColour(), colourOf(3)));
    QVERIFY(m_rig->station.triggerLatched());
}

// A tick delivered while a read waits is refused as busy (tst_stationpoll): its box opens at once
// and polling stops; the outer tick goes on once the box is dismissed and draws its picture.
void TestPoll::refusedNestedTickIsBoxed()
{
    start();
    m_rig->peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    bool nested = false;
    m_rig->peer.onRequest = [&](const QByteArray &) {
        if (!std::exchange(nested, true))
            m_rig->pump.after(1, [&] { m_rig->form.Timer1_Timer(); });
    };
    m_rig->form.Timer1_Timer();
    QCOMPARE(m_rig->messages.boxes.size(), 1);
    QCOMPARE(m_rig->messages.boxes[0].text, kReadFailed);
    QVERIFY(!m_rig->station.running());
    QVERIFY(near(shownColour(), colourOf(2)));
}

void TestPoll::ticksWhileWarningIsOpenAreNotRun()
{
    start();
    m_rig->peer.replies = {{"MR10000", "E0"}};
    qsizetype requestsWhileOpen = -1;
    m_rig->messages.whileOpen = [&] {
        const qsizetype before = m_rig->peer.requests.size();
        m_rig->form.Timer1_Timer();
        m_rig->form.Timer1_Timer();
        requestsWhileOpen = m_rig->peer.requests.size() - before;
    };
    m_rig->form.Timer1_Timer();
    QCOMPARE(requestsWhileOpen, 0);
    QCOMPARE(m_rig->messages.boxes.size(), 1); // no second box stacked on the first
}

// The button pressed while a read waits: the timer stops at once, and the tick still completes
// and draws its picture (the station's side is tst_stationpoll's stopDuringTick).
void TestPoll::stopClickedDuringTick()
{
    start();
    m_rig->peer.replies = {{"MR10000", "1"}, {"DM1000", "3"}};
    m_rig->peer.onRequest = [&](const QByteArray &device) {
        if (device == "DM1000") // Stop, delivered by the pump while the read waits
            m_rig->pump.after(1, [&] { QTest::mouseClick(m_rig->button(), Qt::LeftButton); });
    };
    m_rig->form.Timer1_Timer();
    QVERIFY(!m_rig->form.timer().isActive());
    QVERIFY(!m_rig->station.running());
    QVERIFY(near(shownColour(), colourOf(3)));
    QCOMPARE(m_rig->button()->text(), QStringLiteral("実行"));
    QVERIFY(m_rig->messages.boxes.isEmpty());
}

// A Stop clicked while a read waits, and the read then fails: the box opens with the connection
// keep mode holds still open, and the window's Stop after the box closes it.
void TestPoll::keptConnectionOutlastsTheFailureBox()
{
    StationOptions options;
    options.connection = ConnectionMode::Keep;
    WindowRig rig(options);
    QVERIFY(load(rig));
    rig.peer.replies = {{"MR10000", "E1"}};
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    rig.peer.onRequest = [&](const QByteArray &) {
        rig.pump.after(1, [&] { QTest::mouseClick(rig.button(), Qt::LeftButton); });
    };
    bool openWhileBoxed = false;
    rig.messages.whileOpen = [&] { openWhileBoxed = rig.socket.isOpen(); };
    rig.form.Timer1_Timer();
    QCOMPARE(rig.messages.boxes.size(), 1);
    QVERIFY(openWhileBoxed);
    QVERIFY(!rig.socket.isOpen());
    QVERIFY(!rig.station.running());
}

void TestPoll::exitClosesKeptConnection_data()
{
    QTest::addColumn<bool>("closeWindow"); // else the signal's path: stopForExit alone
    QTest::newRow("the window closed") << true;
    QTest::newRow("a signal") << false;
}

// The window's ways out end the connection keep mode holds, as Stop does (tst_stationpoll's
// stopAndKeptConnection has the modes and the Stop during a tick).
void TestPoll::exitClosesKeptConnection()
{
    QFETCH(bool, closeWindow);
    StationOptions options;
    options.connection = ConnectionMode::Keep;
    WindowRig rig(options);
    QVERIFY(load(rig));
    TraceCapture trace(rig.station.debugTools());
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "3"}};
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    rig.form.Timer1_Timer();
    if (closeWindow)
        rig.form.close();
    else
        rig.form.stopForExit();
    QVERIFY(!rig.station.running());
    QVERIFY(!rig.form.timer().isActive());
    deliverPostedPictures();
    const QImage &picture = rig.control<PictureBox>("Picture1")->picture();
    QVERIFY2(!picture.isNull() && near(picture.pixelColor(10, 10), colourOf(3)),
             qPrintable(trace.messages.join(u'\n')));
    QVERIFY(!rig.socket.isOpen());
    QCOMPARE(trace.messages.mid(trace.messages.size() - 2),
             (QStringList{QStringLiteral("デバイス値を取得 DM1000->3"),
                          QStringLiteral("コネクションを切断")}));
    QCOMPARE(rig.station.debugTools().callDepth(), 0);
}

void TestPoll::timerIntervalAndPrecision_data()
{
    QTest::addColumn<std::optional<int>>("given");
    QTest::addColumn<int>("interval");
    QTest::newRow("no option: 1000 ms") << std::optional<int>() << 1000;
    QTest::newRow("100 ms") << std::optional<int>(100) << 100;
    QTest::newRow("60000 ms") << std::optional<int>(60000) << 60000;
}

void TestPoll::timerIntervalAndPrecision()
{
    QFETCH(std::optional<int>, given);
    QFETCH(int, interval);
    StationOptions options;
    options.intervalMs = given;
    WindowRig rig(options);
    QVERIFY(rig.loadQuietly());
    QCOMPARE(rig.form.timer().interval(), interval);
    // A coarse timer may fire 5 % early.
    QCOMPARE(rig.form.timer().timerType(), Qt::PreciseTimer);
}

// A picture that cannot be shown replaces the one drawn with its message; the reasons are
// tst_stationpoll's.
void TestPoll::refusedPictureReplacesTheDrawnOne()
{
    start();
    m_rig->peer.replies = {{"MR10000", "1"}, {"DM1000", "1"}};
    m_rig->form.Timer1_Timer();
    QVERIFY(near(shownColour(), colourOf(1)));
    m_rig->peer.replies = {{"MR10000", "0"}};
    m_rig->form.Timer1_Timer();
    m_rig->peer.replies = {{"MR10000", "1"}, {"DM1000", "404"}};
    m_rig->form.Timer1_Timer();
    deliverPostedPictures();

    auto *box = m_rig->control<PictureBox>("Picture1");
    QVERIFY(box->picture().isNull());
    const QString path = QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("404.jpg")));
    QVERIFY2(box->message().contains(path), qPrintable(box->message()));
    QVERIFY(m_rig->messages.boxes.isEmpty());
}

void TestPoll::drawnAtOwnSizeFromTopLeft()
{
    // Larger than the box, with a marked top-left corner and a grid of known colours.
    QImage image(900, 800, QImage::Format_RGB32);
    image.fill(Qt::blue);
    {
        QPainter painter(&image);
        painter.fillRect(0, 0, 16, 16, Qt::red);
        painter.fillRect(300, 200, 32, 32, Qt::green);
        painter.fillRect(700, 0, 200, 800, Qt::yellow); // beyond the box: never seen
    }
    writeJpeg(m_dir.filePath(QStringLiteral("77.jpg")), image);
    start();
    m_rig->peer.replies = {{"MR10000", "1"}, {"DM1000", "77"}};
    m_rig->form.Timer1_Timer();
    deliverPostedPictures();

    auto *box = m_rig->control<PictureBox>("Picture1");
    QCOMPARE(box->picture().size(), box->size()); // decoded only as far as the box shows
    const QImage shown = box->grab().toImage();
    QCOMPARE(shown.size(), box->size());
    QVERIFY(near(shown.pixelColor(2, 2), Qt::red));
    QVERIFY(near(shown.pixelColor(20, 20), Qt::blue));
    QVERIFY(near(shown.pixelColor(316, 216), Qt::green)); // same place: not scaled
    QVERIFY(near(shown.pixelColor(340, 240), Qt::blue));
    QVERIFY(near(shown.pixelColor(box->width() - 1, box->height() - 1), Qt::blue));
    QCOMPARE(m_rig->form.size(), QSize(966, 695)); // the window did not grow
}

// The shipped socket, pump and timer against the simulator on loopback: Start, wait for real
// ticks, and the simulator's picture number appears.
void TestPoll::endToEndAgainstSimulator()
{
    PlcSimProcess plc;
    QVERIFY2(plc.start({"--quiet", "--set", "MR10000=1", "--set", "DM1000=0003"}),
             qPrintable(plc.error()));
    ShippedWindow window;
    Form1 &form = window.form;
    Station &station = window.station;
    RecordingMessages &messages = window.messages;
    QVERIFY(form.Form_Load());
    form.show();
    form.findChild<QLineEdit *>(QStringLiteral("Txt_Dir"))->setText(m_dir.path());
    form.findChild<QLineEdit *>(QStringLiteral("Txt_IP"))->setText(QStringLiteral("127.0.0.1"));
    form.findChild<QLineEdit *>(QStringLiteral("Txt_Port"))->setText(QString::number(plc.port()));
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("Cmd_StartStop")),
                      Qt::LeftButton);
    auto *box = form.findChild<PictureBox *>(QStringLiteral("Picture1"));
    QTRY_VERIFY_WITH_TIMEOUT(!box->picture().isNull(), 5000);
    QVERIFY(near(box->picture().pixelColor(10, 10), colourOf(3)));
    QVERIFY(station.triggerLatched());
    QVERIFY(messages.boxes.isEmpty());

    QVERIFY(plc.stop());
    // With the PLC gone the next tick fails: the warning, and polling stops.
    QTRY_VERIFY_WITH_TIMEOUT(!station.running(), 5000);
    QCOMPARE(messages.boxes.size(), 1);
    QCOMPARE(messages.boxes[0].text, kReadFailed);
    QCOMPARE(station.hostLink().linkLastError(), HLE_CONNECT);
}

// The shipped timer and pump: a tick that falls due while a read waits for a slow PLC is
// delivered inside that wait and refused as busy; ticks while the box is open are skipped.
void TestPoll::realTimerTickDuringSlowRead()
{
    SKIP_UNDER_WINE("Wine does not wake this read when its in-process peer answers");
    LoopbackPlc slowPlc;
    slowPlc.reply = {"0\r\n", 1500};
    ShippedWindow window;
    Form1 &form = window.form;
    Station &station = window.station;
    RecordingMessages &messages = window.messages;
    QVERIFY(form.Form_Load());
    form.findChild<QLineEdit *>(QStringLiteral("Txt_IP"))->setText(QStringLiteral("127.0.0.1"));
    form.findChild<QLineEdit *>(QStringLiteral("Txt_Port"))
        ->setText(QString::number(slowPlc.port()));
    qint32 errorWhileOpen = 0;
    int requestsAtBox = -1;
    messages.whileOpen = [&] {
        errorWhileOpen = station.hostLink().linkLastError();
        requestsAtBox = int(slowPlc.requests.size());
        QTest::qWait(1200); // as a modal box would, the event loop runs on and ticks fall due
    };
    form.Cmd_StartStop_Click();
    QTRY_VERIFY_WITH_TIMEOUT(!messages.boxes.isEmpty(), 5000);
    QCOMPARE(errorWhileOpen, HLE_BUSY);
    QCOMPARE(messages.boxes.size(), 1); // no second box from the ticks during the first
    QCOMPARE(slowPlc.requests.size(), requestsAtBox); // and those ticks sent nothing
    QTRY_VERIFY(!station.running());
    QCOMPARE(messages.boxes[0].text, kReadFailed);
}

QTEST_MAIN(TestPoll)
#include "tst_poll.moc"
