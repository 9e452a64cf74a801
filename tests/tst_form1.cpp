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

const char *const kPlcFields[] = {"Txt_IP", "Txt_Port", "Txt_TriggerDev", "Txt_PictNoDev"};

} // namespace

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
};

void TestForm1::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("twips");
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

void TestForm1::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, twips);
    WindowRig rig;
    QVERIFY(rig.form.Form_Load());
    auto *widget = rig.form.findChild<QWidget *>(name);
    QVERIFY(widget);
    const QRect expected(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15);
    QCOMPARE(widget->geometry(), expected);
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

void TestForm1::windowAndTabOrder()
{
    WindowRig rig;
    QVERIFY(rig.form.Form_Load());
    QCOMPARE(rig.form.windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(rig.form.size(), QSize(14490 / 15, 10425 / 15));

    const QStringList expected{"Picture1", "Txt_IP",         "Txt_Port",     "Cmd_StartStop",
                               "Txt_Dir",  "Txt_TriggerDev", "Txt_PictNoDev"};
    QStringList order;
    QWidget *w = rig.control<QWidget>("Picture1");
    for (int i = 0; i < expected.size(); ++i) {
        order.append(w->objectName());
        do
            w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus || w->parentWidget() != &rig.form);
    }
    QCOMPARE(order, expected);
    QCOMPARE(w, rig.control<QWidget>("Picture1")); // the chain closes
}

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
    QVERIFY(!folder.endsWith(QDir::separator()));
    QCOMPARE(rig.button()->text(), QStringLiteral("実行"));
    for (const char *name : {"Txt_Dir", "Txt_IP", "Txt_Port", "Txt_TriggerDev", "Txt_PictNoDev"})
        QVERIFY2(rig.field(name)->isEnabled(), name);
    QVERIFY(!rig.form.timer().isActive());
    QVERIFY(!rig.form.running());
    QCOMPARE(rig.form.hostLink().linkLastError(), 0);
    QCOMPARE(rig.form.debugTools().callDepth(), 0);
    QVERIFY(rig.messages.boxes.isEmpty());
}

void TestForm1::initFailureEndsStartUp()
{
    WindowRig rig;
    rig.socket.failStep = 0;
    QVERIFY(!rig.form.Form_Load());
    QCOMPARE(rig.messages.boxes.size(), 1);
    QCOMPARE(rig.messages.boxes[0].icon, QStringLiteral("critical"));
    QCOMPARE(rig.messages.boxes[0].text,
             QStringLiteral("Winsockコントロールの初期化に失敗しました。"));
    QCOMPARE(rig.form.hostLink().linkLastError(), HLE_INIT);
    // No defaults were filled in: start-up stopped at the failure.
    QCOMPARE(rig.field("Txt_IP")->text(), QString());
}

void TestForm1::startThenStopRunsNoOperation()
{
    WindowRig rig;
    QVERIFY(rig.form.Form_Load());
    const int stepsAfterLoad = rig.socket.steps;
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    QVERIFY(rig.form.running());
    QVERIFY(rig.form.timer().isActive());
    QCOMPARE(rig.form.timer().interval(), 1000);
    QCOMPARE(rig.button()->text(), QStringLiteral("実行中..."));
    QCOMPARE(rig.socket.remoteHost(), QStringLiteral("localhost"));
    QCOMPARE(rig.socket.remotePort(), 8501);

    QTest::mouseClick(rig.button(), Qt::LeftButton);
    QVERIFY(!rig.form.running());
    QVERIFY(!rig.form.timer().isActive());
    QCOMPARE(rig.button()->text(), QStringLiteral("実行"));
    // No host link operation ran: no connect, nothing sent, no close.
    QCOMPARE(rig.socket.connects, 0);
    QCOMPARE(rig.socket.closes, 0);
    QVERIFY(rig.socket.sent.isEmpty());
    QCOMPARE(rig.socket.steps, stepsAfterLoad + 1); // only the port handed over at Start
    QVERIFY(rig.messages.boxes.isEmpty());
}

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
    QTest::keyClicks(dir, "/pictures");
    QVERIFY(dir->text().endsWith(QStringLiteral("/pictures")));

    QTest::mouseClick(rig.button(), Qt::LeftButton);
    for (const char *name : kPlcFields)
        QVERIFY2(rig.field(name)->isEnabled(), name);
}

void TestForm1::portText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port"); // 0: not a port
    QTest::newRow("default") << "8501" << 8501;
    QTest::newRow("spaces around") << "  8501 " << 8501;
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("leading zero") << "08501" << 8501;
    for (const char *bad : {"", "   ", "abc", "0", "70000", "65536", "-1", "+8501", "8501x",
                            "85 01", "99999999999999999999", "0x1F"})
        QTest::newRow(qPrintable(QStringLiteral("not a port: '%1'").arg(QLatin1String(bad))))
            << QString::fromLatin1(bad) << 0;
    QTest::newRow("not a port: full-width digits") << QString::fromUtf8("８５０１") << 0;
    QTest::newRow("not a port: tab") << "8501\t" << 0;
    QTest::newRow("not a port: trailing LF") << "8501\n" << 0;
}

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
        QVERIFY(!rig.form.running());
        QVERIFY(!rig.form.timer().isActive());
        QCOMPARE(rig.button()->text(), QStringLiteral("実行"));
        QVERIFY(rig.field("Txt_Port")->isEnabled());
        QCOMPARE(rig.socket.remotePort(), 8501); // the starting value from initialisation
    } else {
        QVERIFY(rig.messages.boxes.isEmpty());
        QVERIFY(rig.form.running());
        QCOMPARE(rig.socket.remotePort(), port);
    }
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
