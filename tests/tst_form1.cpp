/*
 * Drives the main form through its public behaviour on a fake socket and recorded message boxes,
 * so no network or visible dialog is needed. Tests build a fresh WindowRig, set any options or
 * socket failure beforehand, call Form_Load, and then read the form's widgets, the station's state
 * and the socket's counters. Form_Load has to come first, because it fills in the defaults, sets
 * up the socket and, with the start option, begins polling. Clicks on the start button then lead
 * through the port check to the running state and back. Where a test needs several cases, a data
 * slot supplies them as rows.
 */
#include "Form1.h"
#include "PictureBox.h"
#include "WindowRig.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// The fields that are locked while polling. Txt_Dir is left out on purpose, because the folder
// stays editable during a run.
const char *const kPlcFields[] = {"Txt_IP", "Txt_Port", "Txt_TriggerDev", "Txt_PictNoDev"};

} // namespace

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data is no
// test itself: it fills the table for the slot of the same name without the suffix, which then
// runs once per row, so the two names must be kept in step.
class TestForm1 : public QObject
{
    Q_OBJECT
  private slots:
    void layout_data();
    void layout();
    void windowAndTabOrder();
    void defaults();
    void initFailureEndsStartUp();
    void startThenStopRunsNoOperation();
    void pollingStateOfControls();
    void portText_data();
    void portText();
    void labelsShowTheirWholeText();
    void optionsPresetFields_data();
    void optionsPresetFields();
    void startOption();
    void startOptionWithTypedRules();
    void fullscreenOption();
    void statusLineOnlyWhenUnattended();
    void unattendedInitFailureEndsWithoutBox();
};

// Positions and sizes are in twips, as left, top, width and height. Every value is a multiple of
// 15, so the division in layout() gives whole pixels without rounding.
void TestForm1::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("twips");
    // Captions go through fromUtf8 because some hold Japanese text, which fromLatin1 would garble;
    // the object names are plain ASCII.
    const auto row = [](const char *name, const char *caption, int l, int t, int w, int h) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(caption)
                            << QRect(l, t, w, h);
    };
    row("Label3", "参照ﾌｫﾙﾀﾞ", 240, 120, 975, 255);
    row("Txt_Dir", "", 1320, 120, 8175, 270);
    row("Picture1", "", 120, 600, 9615, 9255);
    row("Label1", "IP Address", 9960, 720, 975, 255); // widened from 855 so the text fits
    row("Txt_IP", "", 11160, 720, 1695, 270);
    row("Label2", "Port No.", 9960, 1080, 975, 255);
    row("Txt_Port", "", 11160, 1080, 1695, 270);
    row("Label6", "PLC Device", 9960, 1560, 975, 255);
    row("Label4", "Trigger Bit", 10200, 1920, 975, 255);
    row("Txt_TriggerDev", "", 11280, 1920, 1575, 270);
    row("Label5", "Pict No.", 10200, 2280, 975, 255);
    row("Txt_PictNoDev", "", 11280, 2280, 1575, 270);
    row("Cmd_StartStop", "実行", 10560, 2640, 1695, 615);
}

// Finds each control by its object name, so renaming a widget in the form breaks its row here.
void TestForm1::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, twips);
    WindowRig rig;
    QVERIFY(rig.form.Form_Load());
    auto *widget = rig.form.findChild<QWidget *>(name);
    QVERIFY(widget);
    // Fifteen twips make one pixel: Label3 at 240, 120 with size 975 by 255 is expected at 16, 8
    // with size 65 by 17.
    const QRect expected(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15);
    QCOMPARE(widget->geometry(), expected);
    // The caption is compared for labels and the button only; the rows for text fields and the
    // picture box leave it empty, and it is not looked at.
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        QCOMPARE(label->text(), caption);
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    }
    if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), caption);
    // The layout is fixed: resizing the window moves nothing.
    rig.form.resize(1400, 1000);
    QCOMPARE(widget->geometry(), expected);
}

// Follows the focus chain from Picture1 and notes the form's own focusable controls in the order
// the Tab key would reach them.
void TestForm1::windowAndTabOrder()
{
    WindowRig rig;
    QVERIFY(rig.form.Form_Load());
    QCOMPARE(rig.form.windowTitle(), QStringLiteral("Form1"));
    // 966 by 695 pixels.
    QCOMPARE(rig.form.size(), QSize(14490 / 15, 10425 / 15));

    const QStringList expected{"Picture1", "Txt_IP",         "Txt_Port",     "Cmd_StartStop",
                               "Txt_Dir",  "Txt_TriggerDev", "Txt_PictNoDev"};
    QStringList order;
    QWidget *w = rig.control<QWidget>("Picture1");
    for (int i = 0; i < expected.size(); ++i) {
        order.append(w->objectName());
        // The chain also links widgets that take no focus, such as the labels, and widgets nested
        // inside others. Both are stepped over, so only direct children of the form count. After
        // seven rounds w should be back at Picture1, which shows that no further control sits in
        // the chain.
        do
            w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus || w->parentWidget() != &rig.form);
    }
    QCOMPARE(order, expected);
    QCOMPARE(w, rig.control<QWidget>("Picture1")); // the chain closes
}

// Checks the idle state after a plain load: fields filled and editable, timer off, no error
// recorded and no box shown.
void TestForm1::defaults()
{
    WindowRig rig;
    QVERIFY(rig.form.Form_Load());
    QCOMPARE(rig.field("Txt_IP")->text(), QStringLiteral("localhost"));
    QCOMPARE(rig.field("Txt_Port")->text(), QStringLiteral("8501"));
    QCOMPARE(rig.field("Txt_TriggerDev")->text(), QStringLiteral("MR10000"));
    QCOMPARE(rig.field("Txt_PictNoDev")->text(), QStringLiteral("DM1000"));
    const QString folder = rig.field("Txt_Dir")->text();
    QCOMPARE(folder, QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
    // The folder is shown without a closing separator, in the platform's own notation.
    QVERIFY(!folder.endsWith(QDir::separator()));
    QCOMPARE(rig.button()->text(), QStringLiteral("実行"));
    for (const char *name : {"Txt_Dir", "Txt_IP", "Txt_Port", "Txt_TriggerDev", "Txt_PictNoDev"})
        QVERIFY2(rig.field(name)->isEnabled(), name);
    QVERIFY(!rig.form.timer().isActive());
    QVERIFY(!rig.station.running());
    QCOMPARE(rig.station.hostLink().linkLastError(), 0);
    QCOMPARE(rig.station.debugTools().callDepth(), 0);
    QVERIFY(rig.messages.boxes.isEmpty());
}

void TestForm1::initFailureEndsStartUp()
{
    WindowRig rig;
    // Must be set before Form_Load, since the socket is initialised during loading and the failure
    // has to fall there.
    rig.socket.failStep = 0;
    QVERIFY(!rig.form.Form_Load());
    QCOMPARE(rig.messages.boxes.size(), 1);
    QCOMPARE(rig.messages.boxes[0].icon, QStringLiteral("critical"));
    QCOMPARE(rig.messages.boxes[0].text,
             QStringLiteral("Winsockコントロールの初期化に失敗しました。"));
    QCOMPARE(rig.station.hostLink().linkLastError(), HLE_INIT);
    // No defaults were filled in: start-up stopped at the failure.
    QCOMPARE(rig.field("Txt_IP")->text(), QString());
}

// Start only arms the timer; the reading is left to its ticks. Stopping before the first tick must
// therefore leave the connection untouched.
void TestForm1::startThenStopRunsNoOperation()
{
    WindowRig rig;
    QVERIFY(rig.form.Form_Load());
    // Loading already uses the socket, so Start and Stop are judged by the difference from this
    // count.
    const int stepsAfterLoad = rig.socket.steps;
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    QVERIFY(rig.station.running());
    QVERIFY(rig.form.timer().isActive());
    // The first tick is a full second away, so the second click comes before any read.
    QCOMPARE(rig.form.timer().interval(), 1000);
    QCOMPARE(rig.button()->text(), QStringLiteral("実行中..."));
    QCOMPARE(rig.socket.remoteHost(), QStringLiteral("localhost"));
    QCOMPARE(rig.socket.remotePort(), 8501);

    QTest::mouseClick(rig.button(), Qt::LeftButton);
    QVERIFY(!rig.station.running());
    QVERIFY(!rig.form.timer().isActive());
    QCOMPARE(rig.button()->text(), QStringLiteral("実行"));
    // No host link operation ran: no connect, nothing sent, no close.
    QCOMPARE(rig.socket.connects, 0);
    QCOMPARE(rig.socket.closes, 0);
    QVERIFY(rig.socket.sent.isEmpty());
    QCOMPARE(rig.socket.steps, stepsAfterLoad + 1); // only the port handed over at Start
    QVERIFY(rig.messages.boxes.isEmpty());
}

// The connection and device fields are locked from Start to Stop, while the folder can be changed
// in mid-run.
void TestForm1::pollingStateOfControls()
{
    WindowRig rig;
    QVERIFY(rig.form.Form_Load());
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    for (const char *name : kPlcFields)
        QVERIFY2(!rig.field(name)->isEnabled(), name);
    QLineEdit *dir = rig.field("Txt_Dir");
    QVERIFY(dir->isEnabled());
    dir->setFocus();
    // Typed as key events rather than with setText, which would change the text even if the user
    // could not edit the field.
    QTest::keyClicks(dir, "/pictures");
    QVERIFY(dir->text().endsWith(QStringLiteral("/pictures")));

    QTest::mouseClick(rig.button(), Qt::LeftButton);
    for (const char *name : kPlcFields)
        QVERIFY2(rig.field(name)->isEnabled(), name);
}

// Accepted text is ASCII digits with optional spaces around them, giving a value from 1 to 65535.
// Zero can mark the refused rows because it is itself outside that range.
void TestForm1::portText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port"); // 0: not a port
    QTest::newRow("default") << "8501" << 8501;
    QTest::newRow("spaces around") << "  8501 " << 8501;
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("leading zero") << "08501" << 8501;
    // The edges are 0 and 65536, one step outside the range on either side. The twenty-digit
    // number is too large even for 64 bits, so it must be refused and not wrap round to some valid
    // port. Signs, inner spaces and hexadecimal are refused too.
    for (const char *bad : {"", "   ", "abc", "0", "70000", "65536", "-1", "+8501", "8501x",
                            "85 01", "99999999999999999999", "0x1F"})
        QTest::newRow(qPrintable(QStringLiteral("not a port: '%1'").arg(QLatin1String(bad))))
            << QString::fromLatin1(bad) << 0;
    // These count as digits in Unicode, so a check that asks only whether a character is a digit
    // would let them through.
    QTest::newRow("not a port: full-width digits") << QString::fromUtf8("８５０１") << 0;
    // Only spaces are trimmed, not other white space. The LF row matters for a regular expression,
    // where $ also matches just before a final line feed.
    QTest::newRow("not a port: tab") << "8501\t" << 0;
    QTest::newRow("not a port: trailing LF") << "8501\n" << 0;
}

// A refused port must leave everything as it was before the click: one warning, no polling, and
// the field still open for correction.
void TestForm1::portText()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    WindowRig rig;
    QVERIFY(rig.form.Form_Load());
    rig.field("Txt_Port")->setText(text);
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    if (port == 0) {
        QCOMPARE(rig.messages.boxes.size(), 1);
        QCOMPARE(rig.messages.boxes[0].icon, QStringLiteral("exclamation"));
        QCOMPARE(rig.messages.boxes[0].text, QStringLiteral("ポート番号が不正です。"));
        QVERIFY(!rig.station.running());
        QVERIFY(!rig.form.timer().isActive());
        QCOMPARE(rig.button()->text(), QStringLiteral("実行"));
        QVERIFY(rig.field("Txt_Port")->isEnabled());
        QCOMPARE(rig.socket.remotePort(), 8501); // the starting value from initialisation
    } else {
        QVERIFY(rig.messages.boxes.isEmpty());
        QVERIFY(rig.station.running());
        QCOMPARE(rig.socket.remotePort(), port);
    }
}

// At the shipped font every caption fits its label, and the widened Label1 still ends before
// the field beside it.
void TestForm1::labelsShowTheirWholeText()
{
    // The application font is shared by all the tests in this process, so it is put back at the
    // end. The inner block destroys the window before that happens.
    const QFont before = QApplication::font();
    QFont font = before;
    font.setFamilies({QStringLiteral("VL PGothic")});
    font.setPixelSize(12);
    QApplication::setFont(font);
    {
        WindowRig rig;
        QVERIFY(rig.form.Form_Load());
        QVERIFY(!rig.form.grab().isNull());
        const QList<QLabel *> labels = rig.form.findChildren<QLabel *>();
        // Label1 to Label6; the status label exists only in unattended mode.
        QCOMPARE(labels.size(), 6);
        for (QLabel *label : labels) {
            // QFontInfo tells which font is really in use. Without this check, a missing font
            // would be replaced silently and the widths measured for the wrong one.
            QCOMPARE(QFontInfo(label->font()).family(), QStringLiteral("VL PGothic"));
            const int width = QFontMetrics(label->font()).horizontalAdvance(label->text());
            QVERIFY2(width <= label->contentsRect().width(),
                     qPrintable(QStringLiteral("%1: '%2' is %3 px in a %4 px label")
                                    .arg(label->objectName(), label->text())
                                    .arg(width)
                                    .arg(label->contentsRect().width())));
        }
        // Label1 starts at pixel 664 and is 65 wide, so its right edge is 728, short of the field
        // at 744.
        QVERIFY(rig.control<QLabel>("Label1")->geometry().right() <
                rig.field("Txt_IP")->geometry().left());
    }
    QApplication::setFont(before);
}

void TestForm1::optionsPresetFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    // The odd spaces, and the leading zero in the port, are deliberate: a preset must appear in
    // the field unchanged, with trimming left to Start.
    QTest::newRow("--host") << "Txt_IP"
                            << " plc-7.example ";
    QTest::newRow("--port") << "Txt_Port"
                            << " 08502";
    QTest::newRow("--trigger") << "Txt_TriggerDev"
                               << "R5";
    QTest::newRow("--picture-device") << "Txt_PictNoDev"
                                      << "EM7.S";
    QTest::newRow("--dir") << "Txt_Dir"
                           << "/srv/pictures/line 3";
}

// Each preset replaces its default as given; the other fields keep theirs, and the window stays
// idle.
void TestForm1::optionsPresetFields()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    StationOptions options;
    // Picks the option that belongs to the row's field. A name not listed falls through to the
    // folder, so a row for a new field needs its own branch here.
    std::optional<QString> *preset = field == u"Txt_IP"           ? &options.host
                                     : field == u"Txt_Port"       ? &options.port
                                     : field == u"Txt_TriggerDev" ? &options.triggerDevice
                                     : field == u"Txt_PictNoDev"  ? &options.pictureDevice
                                                                  : &options.dir;
    *preset = text;
    // A second window without options supplies the expected defaults, so their values are not
    // repeated here.
    WindowRig defaults;
    QVERIFY(defaults.form.Form_Load());
    WindowRig rig(options);
    QVERIFY(rig.form.Form_Load());
    for (const char *name : {"Txt_Dir", "Txt_IP", "Txt_Port", "Txt_TriggerDev", "Txt_PictNoDev"}) {
        const QString expected = field == QLatin1String(name) ? text : defaults.field(name)->text();
        QCOMPARE(rig.field(name)->text(), expected);
    }
    QVERIFY(!rig.station.running());
    QVERIFY(!rig.form.timer().isActive());
    QCOMPARE(rig.socket.connects, 0);
}

// Loading with the start option must end in the same state as a click on the button. The port "
// 8502 " also shows that a preset goes through the same trimming as typed text and reaches the
// socket as 8502.
void TestForm1::startOption()
{
    StationOptions options;
    options.start = true;
    options.host = QStringLiteral("127.0.0.1");
    options.port = QStringLiteral(" 8502 ");
    WindowRig rig(options);
    QVERIFY(rig.form.Form_Load());
    QVERIFY(rig.station.running());
    QVERIFY(rig.form.timer().isActive());
    QCOMPARE(rig.button()->text(), QStringLiteral("実行中..."));
    for (const char *name : kPlcFields)
        QVERIFY2(!rig.field(name)->isEnabled(), name);
    QCOMPARE(rig.socket.remoteHost(), QStringLiteral("127.0.0.1"));
    QCOMPARE(rig.socket.remotePort(), 8502);
    QCOMPARE(rig.socket.connects, 0); // the first read waits for the first tick
    QVERIFY(rig.messages.boxes.isEmpty());
    // The button still stops it.
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    QVERIFY(!rig.station.running());
}

// --start presses the button as a click would: a port the field rule refuses gets the box.
void TestForm1::startOptionWithTypedRules()
{
    StationOptions options;
    options.start = true;
    options.port = QStringLiteral("0");
    WindowRig rig(options);
    // A refused port does not make loading fail: the window stays open and idle so that the port
    // can be corrected.
    QVERIFY(rig.form.Form_Load());
    QVERIFY(!rig.station.running());
    QCOMPARE(rig.messages.boxes.size(), 1);
    QCOMPARE(rig.messages.boxes[0].text, QStringLiteral("ポート番号が不正です。"));
}

void TestForm1::fullscreenOption()
{
    // In pixels 8, 40 with size 641 by 617, the same in both modes, since full screen only adds
    // empty space to the right and below.
    const QRect pictureBox(120 / 15, 600 / 15, 9615 / 15, 9255 / 15);
    for (bool fullscreen : {false, true}) {
        StationOptions options;
        options.fullscreen = fullscreen;
        WindowRig rig(options);
        Form1 &form = rig.form;
        QVERIFY(form.Form_Load());
        form.showStation();
        QVERIFY(form.isVisible());
        QCOMPARE(form.isFullScreen(), fullscreen);
        // The window system may apply the full-screen size some time after the call, so this check
        // is retried; the normal size is expected at once.
        if (fullscreen)
            QTRY_VERIFY(form.width() > 14490 / 15 || form.height() > 10425 / 15);
        else
            QCOMPARE(form.size(), QSize(14490 / 15, 10425 / 15));
        // The layout stays at the top left as drawn.
        QCOMPARE(form.findChild<QWidget *>(QStringLiteral("Picture1"))->geometry(), pictureBox);
    }
}

// The label is created only in unattended mode, and stays hidden and empty as long as there is
// nothing to report.
void TestForm1::statusLineOnlyWhenUnattended()
{
    WindowRig normal;
    QVERIFY(normal.form.Form_Load());
    QVERIFY(!normal.control<QLabel>("Lbl_Status"));

    StationOptions options;
    options.unattended = true;
    WindowRig rig(options);
    QVERIFY(rig.form.Form_Load());
    auto *status = rig.control<QLabel>("Lbl_Status");
    QVERIFY(status);
    QVERIFY(status->isHidden());
    QVERIFY(status->text().isEmpty());
    // In the strip between the picture box and the bottom of the client area.
    const QRect picture = rig.control<QWidget>("Picture1")->geometry();
    // QRect::bottom() is the last row inside the rectangle: 40 + 617 - 1 = 656 for the picture
    // box. The status line therefore has to fit within rows 657 to 694 of the 695 pixel high
    // client area.
    QVERIFY(status->geometry().top() > picture.bottom());
    QVERIFY(status->geometry().bottom() < 10425 / 15);
    QCOMPARE(status->geometry().left(), picture.left());
    QCOMPARE(status->geometry().width(), picture.width());
}

// With nobody there to close a box, the failure goes out as an error line instead, and the start
// option must not begin polling after it.
void TestForm1::unattendedInitFailureEndsWithoutBox()
{
    StationOptions options;
    options.unattended = true;
    options.start = true;
    WindowRig rig(options);
    rig.socket.failStep = 0;
    QVERIFY(!rig.form.Form_Load());
    QVERIFY(rig.messages.boxes.isEmpty());
    // Comparing the whole list also proves that the failure is reported exactly once.
    QCOMPARE(rig.errorLines, QStringList{QStringLiteral(
                                 "pictlink: Winsockコントロールの初期化に失敗しました。 (257)")});
    QVERIFY(!rig.station.running());
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
