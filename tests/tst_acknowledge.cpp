// The operator's acknowledgement in the window, over the fakes: which keys, clicks and taps take
// it in each layout, the badge of the picture layout and the form layout's status line, and the
// painted picture that the shown device learns of. When the writes go out is tst_stationwrites'.

#include "Banner.h"
#include "PictureBox.h"
#include "PictureFixtures.h"
#include "PinHash.h"
#include "PinPad.h"
#include "WindowRig.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

namespace {

StationOptions acknowledging(Layout layout)
{
    StationOptions options;
    options.layout = layout;
    options.start = options.unattended = true;
    options.ackDevice = QStringLiteral("MR10001");
    options.shownDevice = QStringLiteral("DM1001");
    return options;
}

enum class Input { Enter, Space, Click, HeldClick, RightClick, Touch, ClickOnButton, CornerClick };

// A station over the fakes with its window, polling pictures from a folder.
struct AckWindow {
    explicit AckWindow(Layout layout) : rig(acknowledging(layout)) {}

    bool start(const QString &folder) { return rig.loadPollingFolder(folder); }
    // A tick as the timer runs it, then the picture delivered and painted.
    void tick(const QByteArray &trigger, const QByteArray &picture = "0")
    {
        rig.peer.replies = {{"MR10000", trigger}, {"DM1000", picture}};
        rig.form.Timer1_Timer();
        deliverPostedPictures();
        QApplication::processEvents(); // the paint
    }
    void give(Input input)
    {
        PictureBox *picture = box();
        const QPoint middle = picture->rect().center();
        switch (input) {
        case Input::Enter:
            QTest::keyClick(picture, Qt::Key_Return);
            break;
        case Input::Space:
            QTest::keyClick(picture, Qt::Key_Space);
            break;
        case Input::Click:
            QTest::mouseClick(picture, Qt::LeftButton, {}, middle);
            break;
        case Input::HeldClick: // released 1.5 s after the press, by the events' own times
            QTest::mousePress(picture, Qt::LeftButton, {}, middle);
            QTest::mouseRelease(picture, Qt::LeftButton, {}, middle, 1500);
            break;
        case Input::RightClick:
            QTest::mouseClick(picture, Qt::RightButton, {}, middle);
            break;
        case Input::Touch: {
            static QPointingDevice *screen = QTest::createTouchDevice();
            const QPoint at = picture->mapTo(&rig.form, middle);
            QTest::touchEvent(&rig.form, screen).press(0, at);
            QTest::touchEvent(&rig.form, screen).release(0, at);
            break;
        }
        case Input::ClickOnButton:
            QTest::mouseClick(rig.button(), Qt::LeftButton);
            break;
        case Input::CornerClick: // where a long press asks for maintenance
            QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(2, 2));
            break;
        }
    }
    PictureBox *box() { return rig.control<PictureBox>("Picture1"); }
    QLabel *label(const char *name) { return rig.control<QLabel>(name); }

    WindowRig rig;
};

} // namespace

Q_DECLARE_METATYPE(Layout)
Q_DECLARE_METATYPE(Input)

class TestAcknowledge : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void inputs_data();
    void inputs();
    void badgeAtTheTopRight();
    void formLayoutStatusLine();
    void paintedPictureIsWhatThePlcLearns();
    void nothingAcknowledgedThroughThePinPad();

  private:
    QTemporaryDir m_dir;
};

void TestAcknowledge::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (int n : {1, 2})
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("%1.jpg").arg(n)),
                          qtJpeg(solidImage(colourOf(n), {200, 150}))));
}

void TestAcknowledge::inputs_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<Input>("input");
    QTest::addColumn<bool>("acknowledges");

    const Layout picture = Layout::Picture, form = Layout::Form;
    QTest::newRow("picture: Enter") << picture << Input::Enter << true;
    QTest::newRow("picture: Space") << picture << Input::Space << true;
    QTest::newRow("picture: click") << picture << Input::Click << true;
    QTest::newRow("picture: touch") << picture << Input::Touch << true;
    QTest::newRow("picture: held 1.5 s") << picture << Input::HeldClick << false;
    QTest::newRow("picture: right click") << picture << Input::RightClick << false;
    QTest::newRow("picture: click in the maintenance corner")
        << picture << Input::CornerClick << false;
    QTest::newRow("form: click in the picture's top-left corner")
        << form << Input::CornerClick << true;
    QTest::newRow("form: click on the picture") << form << Input::Click << true;
    QTest::newRow("form: touch on the picture") << form << Input::Touch << true;
    QTest::newRow("form: Enter") << form << Input::Enter << false;
    QTest::newRow("form: click on the button") << form << Input::ClickOnButton << false;
}

// Each input once a picture is painted: the bit is set at the next tick, once, however often
// the operator repeats it; the inputs that do not acknowledge set nothing.
void TestAcknowledge::inputs()
{
    QFETCH(Layout, layout);
    QFETCH(Input, input);
    QFETCH(bool, acknowledges);

    AckWindow window(layout);
    QVERIFY(window.start(m_dir.path()));
    window.tick("1", "1");
    window.tick("1"); // the shown device's write
    window.rig.peer.requests.clear();

    window.give(input);
    window.give(input);
    if (input == Input::ClickOnButton)
        QTest::mouseClick(window.rig.button(), Qt::LeftButton); // Start again after the Stop
    window.tick("1");
    window.tick("1");
    QCOMPARE(window.rig.peer.requests.count("ST MR10001"), acknowledges ? 1 : 0);
    QCOMPARE(window.rig.station.ackState(), acknowledges ? AckState::Done : AckState::None);
}

// The badge: nothing until the operator acknowledges, "sending" until the PLC has it, the check
// once it does, "not sent" while it cannot reach it; at the top right, clear of the banner, and
// gone with the next picture. Taps on it and on the banner are taps on the picture.
void TestAcknowledge::badgeAtTheTopRight()
{
    AckWindow window(Layout::Picture);
    QVERIFY(window.start(m_dir.path()));
    QLabel *badge = window.label("Lbl_Ack");
    QVERIFY(badge);
    window.tick("1", "1");
    QVERIFY(badge->isHidden());

    // Through the window, so that the click lands on whatever is under the point.
    QWindow *screen = window.rig.form.windowHandle();
    window.rig.peer.writeAnswer = "E4";
    QTest::mouseClick(screen, Qt::LeftButton, {}, QPoint(window.rig.form.width() - 5, 5));
    QVERIFY(badge->isVisible());
    QCOMPARE(badge->text(), QStringLiteral("送信中"));
    window.tick("1"); // the shown device's write fails first
    QCOMPARE(badge->text(), QStringLiteral("未送信"));
    window.rig.peer.writeAnswer = "OK";
    window.tick("1");
    QCOMPARE(badge->text(), QStringLiteral("✔ 確認済み"));
    QVERIFY(badge->isVisible());

    const QRect area = window.rig.form.rect();
    QCOMPARE(badge->geometry().topRight(), area.topRight());
    window.rig.peer.refuseAfter(2); // the banner comes up, the badge stays clear of it
    window.rig.form.Timer1_Timer();
    Banner *banner = window.rig.form.findChild<Banner *>();
    QVERIFY(banner->isVisible() && !banner->text().isEmpty());
    QVERIFY(!badge->geometry().intersects(banner->geometry()));

    window.rig.peer.acceptAfter(2);
    window.tick("0");
    window.tick("1", "2");
    QVERIFY(badge->isHidden());
    window.rig.peer.refuseAfter(2); // the banner again, over picture 2
    window.rig.form.Timer1_Timer();
    QVERIFY(banner->isVisible());
    QTest::mouseClick(screen, Qt::LeftButton, {}, banner->geometry().center());
    QCOMPARE(badge->text(), QStringLiteral("送信中"));
}

// The form layout has no badge; its status line says what became of the acknowledgement, and
// gives way to a failed read's text.
void TestAcknowledge::formLayoutStatusLine()
{
    AckWindow window(Layout::Form);
    QVERIFY(window.start(m_dir.path()));
    QVERIFY(!window.label("Lbl_Ack"));
    QLabel *status = window.label("Lbl_Status");
    window.tick("1", "1");
    window.give(Input::Click);
    QCOMPARE(status->text(), QStringLiteral("送信中"));
    window.tick("1");
    QCOMPARE(status->text(), QStringLiteral("✔ 確認済み"));
    QVERIFY(status->isVisible());
    window.rig.peer.refuseAfter(2);
    window.rig.form.Timer1_Timer();
    QCOMPARE(statusCode(status->text()), HLE_CONNECT);
}

// The shown device learns of a picture only once the window has painted it: not while it is
// decoded, not under the offline picture.
void TestAcknowledge::paintedPictureIsWhatThePlcLearns()
{
    AckWindow window(Layout::Picture);
    QVERIFY(window.start(m_dir.path()));
    QList<qint32> painted;
    connect(&window.rig.station, &Station::picturePaintedFirst,
            [&](qint32 n, bool, const PictureRequest &) { painted.append(n); });
    window.rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "2"}};
    window.rig.form.Timer1_Timer();
    deliverPostedPictures();
    QVERIFY(painted.isEmpty()); // delivered, not yet drawn
    window.rig.peer.requests.clear();
    window.rig.form.Timer1_Timer();
    QCOMPARE(window.rig.peer.requests, QList<QByteArray>{"MR10000"});

    QApplication::processEvents();
    QCOMPARE(painted, QList<qint32>{2});
    window.rig.peer.requests.clear();
    window.rig.form.Timer1_Timer();
    QCOMPARE(window.rig.peer.requests, (QList<QByteArray>{"MR10000", "WR DM1001 2"}));
}

// While the maintenance PIN pad stands over the picture, the keys are the pad's: even one the pad
// leaves alone acknowledges nothing under it.
void TestAcknowledge::nothingAcknowledgedThroughThePinPad()
{
    StationOptions options = acknowledging(Layout::Picture);
    options.maintenancePin = hashPin("97531");
    WindowRig rig(options);
    QVERIFY(rig.loadPollingFolder(m_dir.path()));
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "1"}};
    rig.form.Timer1_Timer();
    deliverPostedPictures();
    QApplication::processEvents();
    QTest::keyClick(&rig.form, Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    const PinPad *pad = rig.form.pinPad();
    QVERIFY(pad && pad->isVisible());
    // Space is no key of the pad's, so it passes on to the window; Enter would submit a PIN.
    QTest::keyClick(rig.form.focusWidget() ? rig.form.focusWidget() : &rig.form, Qt::Key_Space);
    QCOMPARE(rig.station.ackState(), AckState::None);
}

QTEST_MAIN(TestAcknowledge)
#include "tst_acknowledge.moc"
