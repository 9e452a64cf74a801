#include "Form1.h"
#include "LoopbackPlc.h"
#include "PictureBox.h"
#include "PictureFixtures.h"
#include "PlcSimProcess.h"
#include "WindowRig.h"
#include "Wine.h"

#include <QBuffer>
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

} // namespace

class TestPoll : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void risingEdges_data();
    void risingEdges();
    void leadingZerosAndPath();
    void folderEndingWithSeparator();
    void failedReads_data();
    void failedReads();
    void failedTriggerReadClearsLatch();
    void stopDuringTick();
    void tickWhileWaitingIsRefused();
    void timerIntervalAndPrecision_data();
    void timerIntervalAndPrecision();
    void stopAndKeptConnection_data();
    void stopAndKeptConnection();
    void ticksWhileWarningIsOpenAreNotRun();
    void unshowablePictures_data();
    void unshowablePictures();
    void drawnAtOwnSizeFromTopLeft();
    void endToEndAgainstSimulator();
    void realTimerTickDuringSlowRead();
    void trailingBytesAfterEndMarker();

  private:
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

void TestPoll::init()
{
    m_rig = std::make_unique<WindowRig>();
    QVERIFY(m_rig->loadQuietly());
    m_rig->peer.answerByDevice();
    m_rig->field("Txt_Dir")->setText(QDir::toNativeSeparators(m_dir.path()));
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

void TestPoll::risingEdges_data()
{
    QTest::addColumn<QList<int>>("triggers");
    QTest::addColumn<QList<int>>("shownAt"); // ticks (from 1) that read the picture number
    QTest::newRow("0 1 1 1 0 1") << QList<int>{0, 1, 1, 1, 0, 1} << QList<int>{2, 6};
    QTest::newRow("already 1 at Start") << QList<int>{1, 1} << QList<int>{1};
    QTest::newRow("2 clears the latch") << QList<int>{1, 2, 1} << QList<int>{1, 3};
    QTest::newRow("a negative value clears it") << QList<int>{1, -1, 1} << QList<int>{1, 3};
    QTest::newRow("never 1") << QList<int>{0, 2, 10, -1} << QList<int>{};
}

void TestPoll::risingEdges()
{
    QFETCH(QList<int>, triggers);
    QFETCH(QList<int>, shownAt);
    start();
    QList<int> shown;
    for (int tick = 1; tick <= triggers.size(); ++tick) {
        m_rig->peer.replies["MR10000"] = QByteArray::number(triggers[tick - 1]);
        m_rig->peer.replies["DM1000"] = QByteArray::number(tick % 2 ? 1 : 2);
        const qsizetype before = m_rig->peer.requests.size();
        m_rig->form.Timer1_Timer();
        if (m_rig->peer.requests.size() - before == 2) {
            shown.append(tick);
            QVERIFY(near(shownColour(), colourOf(tick % 2 ? 1 : 2)));
        }
        QCOMPARE(m_rig->station.triggerLatched(), triggers[tick - 1] == 1);
    }
    QCOMPARE(shown, shownAt);
    QVERIFY(m_rig->station.running());
    QVERIFY(m_rig->messages.boxes.isEmpty());
    QCOMPARE(m_rig->station.debugTools().callDepth(), 0);
}

void TestPoll::leadingZerosAndPath()
{
    start();
    m_rig->peer.replies = {{"MR10000", "1"}, {"DM1000", "00012"}};
    m_rig->form.Timer1_Timer();
    QVERIFY(near(shownColour(), colourOf(12)));
    QCOMPARE(m_rig->peer.requests, (QList<QByteArray>{"MR10000", "DM1000"}));

    // The device fields are read at every tick, and a negative number names its file.
    m_rig->form.Cmd_StartStop_Click();
    m_rig->field("Txt_TriggerDev")->setText(QStringLiteral("R5"));
    m_rig->field("Txt_PictNoDev")->setText(QStringLiteral("EM7.S"));
    start();
    m_rig->peer.replies = {{"R5", "1"}, {"EM7.S", "-00004"}};
    m_rig->form.Timer1_Timer();
    QVERIFY(near(shownColour(), colourOf(-4)));
}

void TestPoll::folderEndingWithSeparator()
{
    TraceCapture trace(m_rig->station.debugTools());
    const QString folder = QDir::toNativeSeparators(m_dir.path()) + QDir::separator();
    m_rig->field("Txt_Dir")->setText(folder);
    start();
    m_rig->peer.replies = {{"MR10000", "1"}, {"DM1000", "404"}};
    m_rig->form.Timer1_Timer();
    deliverPostedPictures();
    const QString path = folder + QDir::separator() + QStringLiteral("404.jpg");
    QVERIFY2(m_rig->control<PictureBox>("Picture1")->message().contains(path),
             qPrintable(m_rig->control<PictureBox>("Picture1")->message()));
    QVERIFY(!trace.messages.filter(QStringLiteral("画像を表示できません(") + path).isEmpty());
}

void TestPoll::failedReads_data()
{
    QTest::addColumn<QByteArray>("triggerReply");
    QTest::addColumn<QByteArray>("pictureReply");
    QTest::addColumn<int>("code");
    QTest::newRow("trigger read fails") << QByteArray("E1") << QByteArray("3") << 772;
    QTest::newRow("picture-number read fails") << QByteArray("1") << QByteArray("OK") << 769;
    QTest::newRow("picture number does not fit 32 bits")
        << QByteArray("1") << QByteArray("4294967296") << 770;
}

void TestPoll::failedReads()
{
    QFETCH(QByteArray, triggerReply);
    QFETCH(QByteArray, pictureReply);
    QFETCH(int, code);
    start();
    m_rig->peer.replies = {{"MR10000", "1"}, {"DM1000", "1"}};
    m_rig->form.Timer1_Timer();
    m_rig->peer.replies = {{"MR10000", "0"}};
    m_rig->form.Timer1_Timer(); // picture 1 shown, latch cleared again

    bool runningWhileBoxOpen = false;
    m_rig->messages.whileOpen = [&] { runningWhileBoxOpen = m_rig->station.running(); };
    m_rig->peer.replies = {{"MR10000", triggerReply}, {"DM1000", pictureReply}};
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
    QCOMPARE(m_rig->station.hostLink().linkLastError(), code);
    QVERIFY(near(shownColour(), colourOf(1))); // the picture did not change
}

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

void TestPoll::stopDuringTick()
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
    QVERIFY(near(shownColour(), colourOf(3))); // the tick still completed
    QCOMPARE(m_rig->button()->text(), QStringLiteral("実行"));
    QVERIFY(m_rig->messages.boxes.isEmpty());
    QVERIFY(m_rig->station.triggerLatched()); // set by the tick that finished after Stop

    // Every Start clears the latch: a trigger still at 1 shows its picture at the first tick.
    m_rig->peer.onRequest = nullptr;
    m_rig->peer.replies["DM1000"] = "2";
    start();
    const qsizetype before = m_rig->peer.requests.size();
    m_rig->form.Timer1_Timer();
    QCOMPARE(m_rig->peer.requests.mid(before), (QList<QByteArray>{"MR10000", "DM1000"}));
    QVERIFY(near(shownColour(), colourOf(2)));
}

void TestPoll::tickWhileWaitingIsRefused()
{
    start();
    m_rig->peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    bool nested = false;
    m_rig->peer.onRequest = [&](const QByteArray &) {
        if (!std::exchange(nested, true))
            m_rig->pump.after(1, [&] { m_rig->form.Timer1_Timer(); });
    };
    m_rig->form.Timer1_Timer();
    // The nested tick's read was refused: one box, and polling stopped.
    QCOMPARE(m_rig->messages.boxes.size(), 1);
    QCOMPARE(m_rig->messages.boxes[0].text, kReadFailed);
    QVERIFY(!m_rig->station.running());
    QCOMPARE(m_rig->station.hostLink().linkLastError(), HLE_BUSY);
    // The outer tick went on once the box was dismissed and showed its picture.
    QCOMPARE(m_rig->peer.requests, (QList<QByteArray>{"MR10000", "DM1000"}));
    QVERIFY(near(shownColour(), colourOf(2)));
    QCOMPARE(m_rig->station.debugTools().callDepth(), 0);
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

void TestPoll::stopAndKeptConnection_data()
{
    QTest::addColumn<ConnectionMode>("mode");
    // "": Stop between ticks; "connect" or "wait": Stop during them; "window": the window
    // closed, "signal": SIGTERM's path, both between ticks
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
    QTest::newRow("keep, the window closed between ticks")
        << ConnectionMode::Keep << "window" << false << QStringList{value, closed};
    QTest::newRow("keep, a signal between ticks")
        << ConnectionMode::Keep << "signal" << false << QStringList{value, closed};
    QTest::newRow("per-read, Stop between ticks: left open")
        << ConnectionMode::PerRead << "" << true << QStringList{value};
    QTest::newRow("per-read, Stop while connecting")
        << ConnectionMode::PerRead << "connect" << true << QStringList{value};
    QTest::newRow("close, Stop between ticks")
        << ConnectionMode::Close << "" << false << QStringList{closed, value};
}

// Stop closes the connection that keep mode holds, but never under a tick in progress, which
// completes and shows its picture first.
void TestPoll::stopAndKeptConnection()
{
    QFETCH(ConnectionMode, mode);
    QFETCH(QString, stopDuring);
    QFETCH(bool, openAfter);
    QFETCH(QStringList, lastLines);
    StationOptions options;
    options.connection = mode;
    WindowRig rig(options);
    QVERIFY(rig.loadQuietly());
    TraceCapture trace(rig.station.debugTools());
    rig.field("Txt_Dir")->setText(QDir::toNativeSeparators(m_dir.path()));
    rig.peer.answerByDevice();
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "3"}};
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    const auto stop = [&] {
        rig.pump.after(1, [&] { QTest::mouseClick(rig.button(), Qt::LeftButton); });
    };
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
    rig.form.Timer1_Timer();
    if (stopDuring.isEmpty())
        QTest::mouseClick(rig.button(), Qt::LeftButton);
    else if (stopDuring == u"window")
        rig.form.close();
    else if (stopDuring == u"signal")
        rig.form.stopForExit();
    QVERIFY(!rig.station.running());
    deliverPostedPictures();
    const QImage &picture = rig.control<PictureBox>("Picture1")->picture();
    QVERIFY2(!picture.isNull() && near(picture.pixelColor(10, 10), colourOf(3)),
             qPrintable(trace.messages.join(u'\n')));
    QCOMPARE(rig.socket.isOpen(), openAfter);
    QCOMPARE(trace.messages.mid(trace.messages.size() - lastLines.size()), lastLines);
    QCOMPARE(rig.station.debugTools().callDepth(), 0);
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

void TestPoll::unshowablePictures_data()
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
    // as the box shows and found to hold too little data.
    QTest::newRow("huge header") << "huge header" << cutInRows;
    QTest::newRow("PNG named .jpg, cut short") << "PNG named .jpg, cut short"
                                               << "the PNG data ends early";
    QTest::newRow("a folder") << "a folder"
                              << "directory";
}

void TestPoll::unshowablePictures()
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
    TraceCapture trace(m_rig->station.debugTools());

    start();
    m_rig->peer.replies = {{"MR10000", "1"}, {"DM1000", "1"}};
    m_rig->form.Timer1_Timer();
    QVERIFY(near(shownColour(), colourOf(1)));
    m_rig->peer.replies = {{"MR10000", "0"}};
    m_rig->form.Timer1_Timer();
    m_rig->peer.replies = {{"MR10000", "1"}, {"DM1000", "50"}};
    m_rig->form.Timer1_Timer();
    deliverPostedPictures();

    auto *box = m_rig->control<PictureBox>("Picture1");
    QVERIFY(box->picture().isNull()); // the previous picture is cleared
    QVERIFY2(box->message().contains(path), qPrintable(box->message()));
    const QStringList why = trace.messages.filter(QStringLiteral("画像を表示できません(") + path);
    QCOMPARE(why.size(), 1);
    QVERIFY2(why[0].contains(reason), qPrintable(why[0]));
    QVERIFY(m_rig->messages.boxes.isEmpty());
    QVERIFY(m_rig->station.running());
    QVERIFY(m_rig->station.triggerLatched());
    // Latched as if shown: the same trigger period does not retry.
    const qsizetype requests = m_rig->peer.requests.size();
    m_rig->form.Timer1_Timer();
    QCOMPARE(m_rig->peer.requests.size(), requests + 1);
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

// Some cameras write data after the end-of-image marker; such a picture is complete.
void TestPoll::trailingBytesAfterEndMarker()
{
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("60.jpg")),
                      qtJpeg(solid(60), 75) + QByteArray(300, 'T')));
    start();
    m_rig->peer.replies = {{"MR10000", "1"}, {"DM1000", "60"}};
    m_rig->form.Timer1_Timer();
    QVERIFY(near(shownColour(), colourOf(60)));
}

QTEST_MAIN(TestPoll)
#include "tst_poll.moc"
