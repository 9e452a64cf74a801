// The window in unattended mode: the status label for a failed read, the button, and the
// shipped window through an outage of the simulator. What the station does in that mode (the
// status text, skipped ticks, the trace) is in tst_stationpoll.

#include "Form1.h"
#include "PictureBox.h"
#include "PictureFixtures.h"
#include "PlcSimProcess.h"
#include "WindowRig.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

namespace {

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

StationOptions unattended()
{
    StationOptions options;
    options.unattended = true;
    return options;
}

// Loads the window quietly with the folder set, then Start with the button, against a PLC that
// answers by device.
bool startPolling(WindowRig &rig, const QString &folder)
{
    if (!rig.loadQuietly())
        return false;
    rig.field("Txt_Dir")->setText(folder);
    rig.peer.answerByDevice();
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    return rig.station.running();
}

} // namespace

class TestStation : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void failedReadShowsStatusLine();
    void buttonStillStopsAndStarts();
    void outageOfSimulator();

  private:
    QTemporaryDir m_dir;
};

void TestStation::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (int n : {1, 2})
        QVERIFY(writeSolid(m_dir.filePath(QStringLiteral("%1.jpg").arg(n)), n));
}

// The status label shows the station's status text in the warning colours while reads fail, and
// goes when one succeeds; no box, and polling goes on. Which failures give which code is
// tst_stationpoll's.
void TestStation::failedReadShowsStatusLine()
{
    WindowRig rig(unattended());
    QVERIFY(startPolling(rig, m_dir.path()));
    auto *status = rig.control<QLabel>("Lbl_Status");
    auto *box = rig.control<PictureBox>("Picture1");
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "1"}};
    rig.form.Timer1_Timer();
    QVERIFY(near(shown(box), colourOf(1)));

    rig.peer.refuseAfter(2);
    rig.form.Timer1_Timer();
    QVERIFY(rig.messages.boxes.isEmpty());
    QVERIFY(rig.station.running());
    QVERIFY(rig.form.timer().isActive());
    QCOMPARE(rig.button()->text(), QStringLiteral("実行中..."));
    QVERIFY(status->isVisible());
    QCOMPARE(status->text(), rig.screen.statusLine);
    QCOMPARE(statusCode(status->text()), HLE_CONNECT);
    QCOMPARE(status->palette().color(QPalette::WindowText), QColor(170, 0, 0));
    QVERIFY(near(shown(box), colourOf(1))); // the picture stays

    rig.peer.acceptAfter(2);
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    rig.form.Timer1_Timer();
    QVERIFY(near(shown(box), colourOf(2)));
    QVERIFY(status->isHidden());
    QVERIFY(status->text().isEmpty());
    QVERIFY(rig.messages.boxes.isEmpty());
}

void TestStation::buttonStillStopsAndStarts()
{
    WindowRig rig(unattended());
    QVERIFY(startPolling(rig, m_dir.path()));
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
