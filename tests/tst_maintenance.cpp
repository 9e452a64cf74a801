// The maintenance PIN: its digest and text, the gate that shuts after three wrong PINs, the pad
// in front of the form, and the program's --hash-pin.

#include "MaintenanceCorner.h"
#include "PictureBox.h"
#include "PinGate.h"
#include "PinHash.h"
#include "PinPad.h"
#include "WindowRig.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

StationOptions pictureLayoutWithPin(const PinHash &pin)
{
    StationOptions options = pictureLayout();
    options.maintenancePin = pin;
    return options;
}

void runAtOnce(std::function<void()> job)
{
    job();
}

} // namespace

class TestMaintenance : public QObject
{
    Q_OBJECT
  private slots:
    void digestIsPbkdf2Sha256();
    void hashReadsBack();
    void hashTexts_data();
    void hashTexts();
    void pinShapes_data();
    void pinShapes();
    void gateShutsAfterThreeWrongPins();
    void padStandsBeforeTheForm();
    void hashPinFromTheProgram();
    void longPressInTheCorner_data();
    void longPressInTheCorner();
    void maintenanceFillsTheWindowAndClosesWhenIdle();
};

// An independent vector (RFC 7914, section 11: "passwd", "salt", one iteration).
void TestMaintenance::digestIsPbkdf2Sha256()
{
    const PinHash vector{1, "salt",
                         QByteArray::fromHex("55ac046e56e3089fec1691c22544b605"
                                             "f94185216dde0465e68b9d57c20dacbc")};
    QVERIFY(pinMatches(vector, "passwd"));
    QVERIFY(!pinMatches(vector, "passwe"));
}

void TestMaintenance::hashReadsBack()
{
    const PinHash hash = hashPin("2580");
    QCOMPARE(hash.iterations, kPinIterations);
    QCOMPARE(hash.salt.size(), 16);
    QVERIFY(hash.text().startsWith(QLatin1String("pbkdf2-sha256$100000$")));
    QCOMPARE(parsePinHash(hash.text()), hash);
    QVERIFY(pinMatches(hash, "2580"));
    QVERIFY(!pinMatches(hash, "2581"));
    QVERIFY(!pinMatches(hash, "25800"));
    // A fresh salt each time: the same PIN never gives the same text twice.
    QVERIFY(hashPin("2580").salt != hash.salt);
}

void TestMaintenance::hashTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    const QString salt = QString::fromLatin1(QByteArray(16, 's').toBase64());
    const QString digest = QString::fromLatin1(QByteArray(32, 'h').toBase64());
    const auto row = [](const char *name, const QString &text, bool valid) {
        QTest::newRow(name) << text << valid;
    };
    const auto made = [&](const QString &scheme, const QString &iterations, const QString &s,
                          const QString &h) {
        return QStringList{scheme, iterations, s, h}.join(u'$');
    };
    const QString scheme = QStringLiteral("pbkdf2-sha256");
    row("as printed", made(scheme, "100000", salt, digest), true);
    row("the fewest iterations", made(scheme, "10000", salt, digest), true);
    row("too few iterations", made(scheme, "9999", salt, digest), false);
    row("too many iterations", made(scheme, "10000001", salt, digest), false);
    row("a sign in the iterations", made(scheme, "+100000", salt, digest), false);
    row("another algorithm", made("pbkdf2-sha1", "100000", salt, digest), false);
    row("a short salt", made(scheme, "100000", QByteArray(7, 's').toBase64(), digest), false);
    row("a short digest", made(scheme, "100000", salt, QByteArray(31, 'h').toBase64()), false);
    row("not base64", made(scheme, "100000", salt, digest.left(40) + "!!!!"), false);
    row("base64 without its padding", made(scheme, "100000", salt.chopped(2), digest), false);
    row("a fifth field", made(scheme, "100000", salt, digest) + "$x", false);
    row("empty", QString(), false);
}

void TestMaintenance::hashTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(parsePinHash(text).has_value(), valid);
}

void TestMaintenance::pinShapes_data()
{
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<bool>("shaped");
    QTest::newRow("four digits") << QByteArray("0000") << true;
    QTest::newRow("twelve digits") << QByteArray("123456789012") << true;
    QTest::newRow("three digits") << QByteArray("123") << false;
    QTest::newRow("thirteen digits") << QByteArray("1234567890123") << false;
    QTest::newRow("a letter") << QByteArray("12a4") << false;
    QTest::newRow("a space") << QByteArray("12 34") << false;
    QTest::newRow("full-width digits") << QByteArray("１２３４") << false;
}

void TestMaintenance::pinShapes()
{
    QFETCH(QByteArray, pin);
    QFETCH(bool, shaped);
    QCOMPARE(isPinShaped(pin), shaped);
}

// Three wrong PINs shut the pad for a minute on the clock, also across the counter's wrap;
// then the right one opens it.
void TestMaintenance::gateShutsAfterThreeWrongPins()
{
    FakeClock clock(0xFFFFFFFFu - 30000);
    PinGate gate(hashPin("1357"), &clock, runAtOnce);
    QSignalSpy accepted(&gate, &PinGate::accepted);
    QSignalSpy refused(&gate, &PinGate::refused);
    for (const int left : {2, 1, 0}) {
        QVERIFY(gate.submit("0000"));
        QVERIFY(gate.checking());
        QCoreApplication::sendPostedEvents();
        QVERIFY(!gate.checking());
        QCOMPARE(refused.takeFirst().at(0).toInt(), left);
    }
    QCOMPARE(gate.lockedForMs(), PinGate::kLockMs);
    clock.advanceTo(PinGate::kLockMs - 1);
    QCOMPARE(gate.lockedForMs(), 1u);
    // Even the right PIN is not checked while the pad is shut.
    QVERIFY(!gate.submit("1357"));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(accepted.size(), 0);
    clock.advanceTo(PinGate::kLockMs);
    QCOMPARE(gate.lockedForMs(), 0u);
    // The count starts again: one wrong PIN leaves two tries.
    QVERIFY(gate.submit("2468"));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(refused.takeFirst().at(0).toInt(), 2);
    QVERIFY(gate.submit("1357"));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(accepted.size(), 1);
}

// With a PIN the chord opens the pad, not the form; a wrong PIN says so and keeps the picture;
// the right one opens the form. The PIN typed reaches no trace line.
void TestMaintenance::padStandsBeforeTheForm()
{
    WindowRig rig(pictureLayoutWithPin(hashPin("97531")));
    QVERIFY(rig.loadQuietly());
    QStringList trace;
    rig.station.debugTools().setSink([&](const QString &line) { trace.append(line); });
    rig.form.resize(1080, 1920);
    QApplication::setActiveWindow(&rig.form);
    const PinPad *pad = rig.form.pinPad();
    QVERIFY(pad && !pad->isVisible());
    const auto type = [&](const QString &digits) {
        for (const QChar digit : digits)
            QTest::mouseClick(pad->key(QString(digit)), Qt::LeftButton);
        QTest::mouseClick(pad->key(QStringLiteral("OK")), Qt::LeftButton);
        QCoreApplication::sendPostedEvents();
    };

    QTest::keyClick(&rig.form, Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(pad->isVisible());
    QCOMPARE(pad->geometry(), rig.form.rect());
    QCOMPARE(rig.form.stationLayout(), Layout::Picture);
    // Keys a finger can hit on a portrait panel: at least a sixth of its width.
    QVERIFY(pad->key(QStringLiteral("5"))->width() >= 1080 / 6);
    type(QStringLiteral("97530"));
    QCOMPARE(rig.form.stationLayout(), Layout::Picture);
    QCOMPARE(pad->message()->text(), QStringLiteral("PIN が違います (あと 2 回)"));
    QVERIFY(pad->isVisible());
    type(QStringLiteral("97531"));
    QVERIFY(!pad->isVisible());
    QCOMPARE(rig.form.stationLayout(), Layout::Form);
    QVERIFY(rig.field("Txt_IP")->isVisible());
    // Back to the picture needs no PIN.
    QTest::keyClick(&rig.form, Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(rig.form.stationLayout(), Layout::Picture);
    QVERIFY(!pad->isVisible());
    for (const QString &line : std::as_const(trace))
        QVERIFY2(!line.contains(QLatin1String("9753")), qPrintable(line));
}

void TestMaintenance::hashPinFromTheProgram()
{
    const auto run = [](const QByteArray &input, QByteArray *output) {
        QProcess program;
        program.start(QStringLiteral(PICTLINK_PATH), {QStringLiteral("--hash-pin")});
        program.write(input);
        program.closeWriteChannel();
        if (!program.waitForFinished(30000))
            return -1;
        *output = program.readAllStandardOutput();
        return program.exitCode();
    };
    QByteArray output;
    QCOMPARE(run("4321\n", &output), 0);
    QVERIFY(output.endsWith('\n'));
    const std::optional<PinHash> hash = parsePinHash(QString::fromLatin1(output.trimmed()));
    QVERIFY(hash);
    QVERIFY(pinMatches(*hash, "4321"));
    for (const QByteArray &bad : {QByteArray("12\n"), QByteArray("12ab\n"), QByteArray()}) {
        QCOMPARE(run(bad, &output), 2);
        QVERIFY(output.isEmpty());
    }
}

void TestMaintenance::longPressInTheCorner_data()
{
    QTest::addColumn<bool>("touch");
    QTest::addColumn<bool>("withPin");
    QTest::newRow("mouse") << false << false;
    QTest::newRow("touch") << true << false;
    QTest::newRow("touch, with a PIN") << true << true;
}

// Only a press held 5 s on the clock, inside a square of a tenth of the shorter side at the top
// left, asks for maintenance; one released early or made outside does not.
void TestMaintenance::longPressInTheCorner()
{
    QFETCH(bool, touch);
    QFETCH(bool, withPin);
    WindowRig rig(withPin ? pictureLayoutWithPin(hashPin("1111")) : pictureLayout());
    QVERIFY(rig.loadQuietly());
    rig.form.resize(1080, 1920);
    auto *box = rig.control<PictureBox>("Picture1");
    MaintenanceCorner *corner = rig.form.maintenanceCorner();
    QVERIFY(corner);
    static QPointingDevice *const screen = QTest::createTouchDevice();
    const auto press = [&](QPoint at) {
        if (touch)
            QTest::touchEvent(box, screen).press(0, at, box);
        else
            QTest::mousePress(box, Qt::LeftButton, {}, at);
    };
    const auto release = [&](QPoint at) {
        if (touch)
            QTest::touchEvent(box, screen).release(0, at, box);
        else
            QTest::mouseRelease(box, Qt::LeftButton, {}, at);
    };
    const auto after = [&](quint64 ms) {
        rig.clock.advanceTo(rig.clock.elapsed() + ms);
        corner->check();
    };
    const auto asked = [&] {
        return withPin ? rig.form.pinPad()->isVisible() : rig.form.stationLayout() == Layout::Form;
    };

    press({110, 10}); // the corner is 108 px square here
    after(6000);
    QVERIFY(!asked());
    release({110, 10});

    press({100, 100});
    after(4999);
    release({100, 100});
    after(10);
    QVERIFY(!asked());

    press({100, 100});
    after(4999);
    QVERIFY(corner->holding());
    QVERIFY(!asked());
    after(1);
    QVERIFY(asked());
    release({100, 100});
    QVERIFY(!corner->holding());
    QVERIFY(rig.station.running());
}

// Maintenance shows the form scaled up to the window, with a large way back to the picture,
// polling on; with no input for 5 minutes on the clock it closes by itself.
void TestMaintenance::maintenanceFillsTheWindowAndClosesWhenIdle()
{
    WindowRig rig(pictureLayout());
    QVERIFY(rig.loadQuietly());
    rig.form.resize(1280, 1024);
    QApplication::setActiveWindow(&rig.form);
    const int drawnText = QFontInfo(rig.field("Txt_IP")->font()).pixelSize();
    QTest::keyClick(&rig.form, Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(rig.form.inMaintenance());
    auto *back = rig.control<QPushButton>("Cmd_BackToPicture");
    QVERIFY(back && back->isVisible());
    // Scaled 1280 / 966 times: the whole form within the window, the button a finger's size.
    QVERIFY(rig.form.rect().contains(back->geometry()));
    QVERIFY(back->height() >= 100);
    QVERIFY(rig.button()->height() >= 50);
    QVERIFY(QFontInfo(rig.field("Txt_IP")->font()).pixelSize() >= drawnText * 5 / 4);
    QVERIFY(rig.station.running());

    const quint64 opened = rig.clock.elapsed();
    rig.clock.advanceTo(opened + 4 * 60000);
    rig.form.checkMaintenanceIdle();
    QVERIFY(rig.form.inMaintenance());
    QTest::keyClick(rig.field("Txt_Dir"), Qt::Key_End);
    rig.clock.advanceTo(opened + 9 * 60000 - 1);
    rig.form.checkMaintenanceIdle();
    QVERIFY(rig.form.inMaintenance());
    rig.clock.advanceTo(opened + 9 * 60000);
    rig.form.checkMaintenanceIdle();
    QCOMPARE(rig.form.stationLayout(), Layout::Picture);
    QVERIFY(!back->isVisible());

    QTest::keyClick(&rig.form, Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(rig.form.inMaintenance());
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(rig.form.stationLayout(), Layout::Picture);
    QVERIFY(rig.station.running());
}

QTEST_MAIN(TestMaintenance)
#include "tst_maintenance.moc"
