// The station's screen: the picture layout's geometry, the banner, scaled pictures where they
// land in device pixels, the layout chord, the idle cursor, full screen on a named screen and the
// screen saver. Runs on the offscreen platform with screens of its own (see main).
#include "Banner.h"
#include "Form1.h"
#include "LoadPicture.h"
#include "PictureBox.h"
#include "PictureFakes.h"
#include "PictureFixtures.h"
#include "StationScreen.h"
#include "WaitingScreen.h"
#include "WarningColours.h"
#include "WindowRig.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

namespace {

const QString kReadFailed = QStringLiteral("デバイスデータの読み込みに失敗しました。");

// A station over the fakes in the picture layout, polling pictures from a folder.
struct PictureStation {
    explicit PictureStation(PictureRunner *runner = nullptr,
                            const StationOptions &options = pictureLayout())
        : rig(runner, options)
    {}

    bool start(const QString &folder) { return rig.loadPollingFolder(folder); }
    void tick(const QByteArray &trigger, const QByteArray &picture = "0")
    {
        rig.peer.replies = {{"MR10000", trigger}, {"DM1000", picture}};
        rig.form.Timer1_Timer();
        deliverPostedPictures();
    }
    PictureBox *box() { return rig.control<PictureBox>("Picture1"); }
    Banner *banner() { return rig.form.findChild<Banner *>(); }

    WindowRig rig;
};

// WCAG's contrast ratio of two colours, from their relative luminance.
double contrastRatio(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto linear = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The image of a widget as its screen gets it, in device pixels.
QImage rendered(QWidget *widget)
{
    QImage image = widget->grab().toImage();
    image.setDevicePixelRatio(1);
    return image;
}

// The offscreen screen with that many device pixels to a logical one (see main).
QScreen *screenWithRatio(qreal ratio)
{
    return stationScreen(ratio == 1 ? QStringLiteral("Big") : QStringLiteral("Dense"));
}

} // namespace

class TestScreen : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void pixels_data();
    void pixels();
    void layoutGeometry_data();
    void layoutGeometry();
    void bannerTextsAndClearing();
    void bandDrawsThePictureItHasAtOnce();
    void waitingScreenUntilTheFirstPicture();
    void waitingScreenShowsTheStationName();
    void resizeAsksForThePictureAgain();
    void chordSwitchesLayouts();
    void chordOnlyInThePictureLayout();
    void cursorHidesWhenIdle();
    void screenSaverHeldWhilePolling();
    void fullscreenFillsTheNamedScreen_data();
    void fullscreenFillsTheNamedScreen();
    void screenNames();
    void highDpiPictureAtDevicePixels();

  private:
    QTemporaryDir m_dir;
};

void TestScreen::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(
        writeFile(m_dir.filePath(QStringLiteral("1.jpg")), qtJpeg(markedImage({1600, 1200}), 95)));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("2.jpg")),
                      qtJpeg(solidImage(colourOf(2), {400, 300}), 95)));
}

// Decoded for the box and drawn by it: where each marker lands, in device pixels.
void TestScreen::pixels_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<ScaleMode>("mode");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QSize>("shown"); // the picture's size on the screen, in device pixels

    const QSize box(320, 180); // 16:9
    const auto row = [](const char *name, QSize picture, ScaleMode mode, qreal ratio, QSize shown) {
        QTest::newRow(name) << picture << mode << ratio << shown;
    };
    row("16:9 fit", {1280, 720}, ScaleMode::Fit, 1, box);
    row("4:3 fit: bars left and right", {1600, 1200}, ScaleMode::Fit, 1, {240, 180});
    row("1:2 fit", {400, 800}, ScaleMode::Fit, 1, {90, 180});
    row("4:3 shrink: as fit", {1600, 1200}, ScaleMode::Shrink, 1, {240, 180});
    row("smaller, fit: enlarged", {160, 120}, ScaleMode::Fit, 1, {240, 180});
    row("smaller, shrink: its own size, centred", {160, 120}, ScaleMode::Shrink, 1, {160, 120});
    row("exactly the box, fit", box, ScaleMode::Fit, 1, box);
    row("exactly the box, shrink", box, ScaleMode::Shrink, 1, box);
    row("device pixel ratio 2: decoded at twice the size", {1600, 1200}, ScaleMode::Fit, 2,
        {480, 360});
    row("device pixel ratio 2, 1:2", {400, 800}, ScaleMode::Fit, 2, {180, 360});
}

void TestScreen::pixels()
{
    QFETCH(QSize, picture);
    QFETCH(ScaleMode, mode);
    QFETCH(qreal, ratio);
    QFETCH(QSize, shown);
    const QImage source = markedImage(picture);
    const QString path = m_dir.filePath(QStringLiteral("pixels.jpg"));
    QVERIFY(writeFile(path, qtJpeg(source, 95)));

    PictureBox box;
    box.setScreen(screenWithRatio(ratio));
    box.resize(320, 180);
    QCOMPARE(box.devicePixelRatioF(), ratio);
    const QSize device = box.size() * ratio;
    const PictureResult load = loadPicture({path, device, mode});
    QVERIFY2(!load.image.isNull(), qPrintable(load.error));
    QCOMPARE(load.image.size(), shown);
    box.setPicture(load.image, mode);
    const QImage screen = rendered(&box);
    QCOMPARE(screen.size(), device);
    const QPointF offset((device.width() - shown.width()) / 2,
                         (device.height() - shown.height()) / 2);
    for (Marker marker : markersOf(source)) {
        marker.rect = scaledRect(marker.rect, picture, shown, offset);
        const QString misplaced = markerMisplaced(screen, marker);
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
    }
    // Outside the picture: the box's own background.
    if (offset.x() >= 1)
        QCOMPARE(screen.pixelColor(0, device.height() / 2), QColor(64, 64, 64));
    if (offset.y() >= 1)
        QCOMPARE(screen.pixelColor(device.width() / 2, 0), QColor(64, 64, 64));
}

void TestScreen::layoutGeometry_data()
{
    QTest::addColumn<QSize>("window");
    QTest::newRow("1920 x 1080") << QSize(1920, 1080);
    QTest::newRow("1280 x 1024") << QSize(1280, 1024);
    QTest::newRow("portrait 1080 x 1920") << QSize(1080, 1920);
    QTest::newRow("small") << QSize(400, 240);
}

// The window is the picture box: nothing else is shown and the box follows the window. The
// alarm band takes a strip of its own at the bottom, the picture the area above it; the band's
// whole text shows in at most two lines, its letters sized from the window's shorter side, in
// alarm colours a reader can tell apart, parted from the picture by a white and a black line.
void TestScreen::layoutGeometry()
{
    QFETCH(QSize, window);
    PictureStation station;
    QVERIFY(station.start(m_dir.path()));
    station.rig.form.resize(window);
    QCOMPARE(station.box()->geometry(), QRect(QPoint(0, 0), window));
    for (QWidget *child : station.rig.form.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child != station.box() && child != station.banner())
            QVERIFY2(child->isHidden(), qPrintable(child->objectName()));

    struct Case {
        const char *trigger;
        const char *picture;
        Banner::Kind kind;
        QString text;
    };
    const QString since = QStringLiteral("08:00:00 から ");
    for (const Case &c :
         {Case{"E1", "0", Banner::Kind::LinkLost,
               since + kReadFailed + QStringLiteral("(772 エラーレスポンスが返されました(E1))")},
          Case{"1", "404", Banner::Kind::Picture, QStringLiteral("画像 404 を表示できません")}}) {
        station.tick(c.trigger, c.picture);
        Banner *banner = station.banner();
        QVERIFY(banner->isVisible());
        QCOMPARE(banner->kind(), c.kind);
        QCOMPARE(banner->text(), c.text);
        QVERIFY(banner->lines().size() <= 2);
        QCOMPARE(banner->lines().join(QString()).remove(u' '), QString(c.text).remove(u' '));
        const int shorter = std::min(window.width(), window.height());
        QVERIFY(banner->font().pixelSize() <= std::max(16, shorter / 24));
        QVERIFY(banner->font().pixelSize() >= std::min(16, shorter / 24));
        const QFontMetrics metrics(banner->font());
        for (const QString &line : banner->lines())
            QVERIFY2(metrics.horizontalAdvance(line) <= window.width() - 2 * Banner::kBorder,
                     qPrintable(line));
        QCOMPARE(banner->geometry().width(), window.width());
        QCOMPARE(banner->geometry().bottom(), window.height() - 1);
        QCOMPARE(station.box()->geometry(), QRect(0, 0, window.width(), banner->y()));

        const QImage shot = station.rig.form.grab().toImage();
        const int x = window.width() / 2;
        QCOMPARE(shot.pixelColor(x, banner->y()), QColor(Qt::white));
        QCOMPARE(shot.pixelColor(x, banner->y() + 1), QColor(Qt::white));
        QCOMPARE(shot.pixelColor(x, banner->y() + 2), QColor(Qt::black));
        QCOMPARE(shot.pixelColor(x, banner->y() + 3), QColor(Qt::black));
        const QColor background = shot.pixelColor(Banner::kBorder, banner->y() + Banner::kBorder);
        QCOMPARE(background, Banner::background(c.kind));
        // The text's own colour is the pixel furthest in luminance from the background.
        const QRect inside = banner->geometry().adjusted(Banner::kBorder, Banner::kBorder,
                                                         -Banner::kBorder, -Banner::kBorder);
        double contrast = 1;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int px = inside.left(); px <= inside.right(); ++px)
                contrast = std::max(contrast, contrastRatio(shot.pixelColor(px, y), background));
        QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
    }
}

// The link's status, with the code's meaning and the time its outage began; a picture that
// cannot be shown, by its number; the link's status before the picture's; each gone when the
// status line would go or the next picture shows; polling stopped in maintenance, once it closes.
void TestScreen::bannerTextsAndClearing()
{
    PictureStation station;
    QVERIFY(station.start(m_dir.path()));
    station.rig.form.resize(1920, 1080);
    auto *status = station.rig.control<QLabel>("Lbl_Status");
    Banner *banner = station.banner();
    const QString e1 = kReadFailed + QStringLiteral("(772 エラーレスポンスが返されました(E1))");

    station.rig.timeOfDay = QStringLiteral("10:31:58");
    station.tick("E1");
    QCOMPARE(banner->text(), QStringLiteral("10:31:58 から ") + e1);
    QCOMPARE(banner->kind(), Banner::Kind::LinkLost);
    QVERIFY(banner->isVisible());
    QVERIFY(status->isHidden()); // the form layout's line, not shown here
    station.rig.timeOfDay = QStringLiteral("10:32:04");
    station.tick("E1");
    // The band says since when; the status line, as it always did, when last.
    QCOMPARE(banner->text(), QStringLiteral("10:31:58 から ") + e1);
    QCOMPARE(status->text(), QStringLiteral("10:32:04 ") + kReadFailed + QStringLiteral("(772)"));

    station.tick("0"); // the first good read
    QVERIFY(banner->isHidden());
    QVERIFY(banner->text().isEmpty());
    QCOMPARE(station.box()->geometry(), station.rig.form.rect());

    station.tick("1", "404");
    QCOMPARE(banner->text(), QStringLiteral("画像 404 を表示できません"));
    QCOMPARE(banner->kind(), Banner::Kind::Picture);
    QVERIFY(banner->isVisible());
    QVERIFY(station.box()->picture().isNull());

    station.rig.timeOfDay = QStringLiteral("10:40:00");
    station.rig.peer.refuseAfter(0); // the PLC goes while the picture message stands
    station.tick("1");
    // A failed connect says why, from the socket's error.
    QCOMPARE(banner->text(), QStringLiteral("10:40:00 から ") + kReadFailed +
                                 QStringLiteral("(512 接続に失敗: 接続が拒否されました)"));
    QCOMPARE(status->text(), QStringLiteral("10:40:00 ") + kReadFailed +
                                 QStringLiteral("(512 接続が拒否されました)"));
    station.rig.peer.acceptAfter(2);
    station.tick("0"); // back: the picture message is still true
    QCOMPARE(banner->text(), QStringLiteral("画像 404 を表示できません"));
    station.tick("1", "2"); // the next picture shows
    QVERIFY(banner->isHidden());
    QVERIFY(near(station.box()->picture().pixelColor(5, 5), colourOf(2)));

    Form1 &form = station.rig.form;
    form.switchLayout(); // maintenance
    station.rig.timeOfDay = QStringLiteral("11:05:30");
    station.rig.button()->click(); // Stop
    QVERIFY(!station.rig.station.running());
    form.switchLayout(); // maintenance closes
    QCOMPARE(banner->text(), QStringLiteral("停止中 11:05:30 から"));
    QCOMPARE(banner->kind(), Banner::Kind::Stopped);
    QVERIFY(banner->isVisible());
    form.switchLayout();
    station.rig.button()->click(); // Start again
    form.switchLayout();
    QVERIFY(banner->isHidden());
}

// The band coming and going never leaves the screen waiting for a decode: the picture made for
// the whole window is drawn at once scaled into the area above the band, and the picture for
// that area is asked for in the background.
void TestScreen::bandDrawsThePictureItHasAtOnce()
{
    HeldRunner runner;
    PictureStation station(&runner);
    QVERIFY(station.start(m_dir.path()));
    Form1 &form = station.rig.form;
    form.resize(1600, 1200);
    station.tick("1", "1");
    runner.release(0);
    const QImage whole = station.box()->picture();
    QCOMPARE(whole.size(), QSize(1600, 1200));
    station.rig.peer.refuseAfter(0);
    station.tick("1");
    const int area = station.banner()->y();
    QCOMPARE(station.box()->height(), area);
    // Still the whole window's picture, drawn scaled: the 4:3 picture now as high as the area.
    QCOMPARE(station.box()->picture().cacheKey(), whole.cacheKey());
    const QImage screen = rendered(station.box());
    const int drawnWidth = area * 4 / 3;
    const int left = (1600 - drawnWidth) / 2;
    QCOMPARE(screen.pixelColor(left - 3, area - 4), QColor(64, 64, 64));
    QVERIFY(near(screen.pixelColor(left + 4, area - 4), QColor(0, 0, 255))); // its corner mark
    // And the picture for the area is on its way.
    QCOMPARE(runner.jobs.size(), 1);
    runner.release(0);
    QCOMPARE(station.box()->picture().height(), area);
}

// --station-name names the station on its waiting screen as in its history.
void TestScreen::waitingScreenShowsTheStationName()
{
    HeldRunner runner;
    StationOptions options = pictureLayout();
    options.stationName = QStringLiteral("line 2, station 4");
    PictureStation station(&runner, options);
    QVERIFY(station.start(m_dir.path()));
    QVERIFY(!station.box()->waiting().isEmpty());
    QCOMPARE(station.box()->waiting().first(), QStringLiteral("line 2, station 4"));
}

// From Start until the first picture the screen says whose it is, what the link is doing and
// what time it is, every second; a picture, shown or refused, ends it until the next Start.
void TestScreen::waitingScreenUntilTheFirstPicture()
{
    HeldRunner runner;
    PictureStation station(&runner);
    QVERIFY(station.start(m_dir.path()));
    Form1 &form = station.rig.form;
    form.resize(1280, 1024);
    WaitingScreen *waiting = form.waitingScreen();
    QVERIFY(waiting);
    const QString name = QSysInfo::machineHostName();
    QCOMPARE(station.box()->waiting(), (QStringList{name, QStringLiteral("PLC 待機中 · 接続中…"),
                                                    QStringLiteral("08:00:00")}));
    // Drawn: white text across the middle of the background.
    const QImage shot = rendered(station.box());
    bool text = false;
    for (int x = 0; x < shot.width() && !text; ++x)
        text = shot.pixelColor(x, shot.height() / 2).lightness() > 200;
    QVERIFY(text);

    station.rig.timeOfDay = QStringLiteral("08:00:01");
    waiting->refresh(); // as its clock does each second
    QCOMPARE(station.box()->waiting().last(), QStringLiteral("08:00:01"));
    station.rig.peer.refuseAfter(0);
    station.tick("1");
    QCOMPARE(station.box()->waiting().at(1), QStringLiteral("PLC 待機中 · 失敗 (512)"));
    station.rig.peer.acceptAfter(2);
    station.tick("0");
    QCOMPARE(station.box()->waiting().at(1), QStringLiteral("PLC 待機中 · 読み込み中"));

    station.tick("1", "1");
    QCOMPARE(runner.jobs.size(), 1);
    QVERIFY(!station.box()->waiting().isEmpty()); // until the picture is there
    runner.release(0);
    QVERIFY(station.box()->waiting().isEmpty());
    QVERIFY(waiting->lines().isEmpty());

    form.switchLayout();
    station.rig.button()->click(); // Stop
    station.rig.button()->click(); // Start
    form.switchLayout();
    // The old picture is not taken for a live one: the waiting screen stands in front of it.
    QCOMPARE(station.box()->waiting().at(1), QStringLiteral("PLC 待機中 · 接続中…"));
    QVERIFY(!station.box()->picture().isNull());
    QVERIFY(
        !near(rendered(station.box()).pixelColor(5, 5), station.box()->picture().pixelColor(5, 5)));
}

// A new size asks the service for the picture again; the old one stays until the new one is
// ready, and a result for the old size that comes late is dropped.
void TestScreen::resizeAsksForThePictureAgain()
{
    HeldRunner runner;
    PictureStation station(&runner);
    QVERIFY(station.start(m_dir.path()));
    station.rig.form.resize(1920, 1080);
    QSignalSpy delivered(&station.rig.station, &Station::pictureDelivered);
    station.tick("1", "1");
    QCOMPARE(runner.jobs.size(), 1);
    runner.release(0);
    QCOMPARE(station.box()->picture().size(), QSize(1440, 1080));
    station.rig.form.resize(1280, 1024);
    QCOMPARE(runner.jobs.size(), 1);
    QCOMPARE(station.box()->picture().size(), QSize(1440, 1080)); // still the old one
    station.rig.form.resize(1000, 500);
    QCOMPARE(runner.jobs.size(), 2);
    runner.release(1);
    QCOMPARE(station.box()->picture().size(), QSize(667, 500));
    runner.release(0); // for 1280 x 1024: overtaken
    QCOMPARE(station.box()->picture().size(), QSize(667, 500));
    // One picture shown, for the metrics, however often it was drawn anew.
    QCOMPARE(delivered.size(), 1);
}

void TestScreen::chordSwitchesLayouts()
{
    HeldRunner runner;
    PictureStation station(&runner);
    QVERIFY(station.start(m_dir.path()));
    Form1 &form = station.rig.form;
    form.resize(1920, 1080);
    station.tick("1", "1");
    runner.release(0);
    QApplication::setActiveWindow(&form);
    QTest::keyClick(&form, Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(form.stationLayout(), Layout::Form);
    // The form as drawn (966 x 695), scaled to fill the window: 1080 / 695 times, so the drawn
    // box at (8, 40, 641 x 617) is here.
    QCOMPARE(station.box()->geometry(), QRect(12, 62, 996, 959));
    QVERIFY(station.rig.field("Txt_IP")->isVisible());
    QVERIFY(station.rig.button()->isVisible());
    QCOMPARE(station.rig.field("Txt_IP")->geometry(), QRect(1156, 75, 176, 28));
    // Asked again for the box, clipped as the form layout draws it.
    QCOMPARE(runner.jobs.size(), 1);
    runner.release(0);
    QCOMPARE(station.box()->picture().size(), QSize(996, 959));
    QCOMPARE(station.box()->scaleMode(), ScaleMode::Clip);

    QTest::keyClick(&form, Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(form.stationLayout(), Layout::Picture);
    QVERIFY(station.rig.field("Txt_IP")->isHidden());
    QCOMPARE(station.box()->geometry(), form.rect());
    runner.release(0);
    QCOMPARE(station.box()->picture().size(), QSize(1440, 1080));
}

// Started as drawn, the chord does nothing: no new behaviour without the option.
void TestScreen::chordOnlyInThePictureLayout()
{
    WindowRig rig;
    QVERIFY(rig.loadQuietly());
    QApplication::setActiveWindow(&rig.form);
    QTest::keyClick(&rig.form, Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(rig.form.stationLayout(), Layout::Form);
    QVERIFY(rig.field("Txt_IP")->isVisible());
    QVERIFY(!rig.form.cursorTimer().isActive());
}

void TestScreen::cursorHidesWhenIdle()
{
    PictureStation station;
    QVERIFY(station.start(m_dir.path()));
    Form1 &form = station.rig.form;
    form.resize(1920, 1080);
    QVERIFY(form.cursorTimer().isActive());
    QCOMPARE(form.cursorTimer().interval(), 3000);
    QVERIFY(form.cursorTimer().isSingleShot());
    form.hideIdleCursor(); // what the timer does when it runs out
    QCOMPARE(form.cursor().shape(), Qt::BlankCursor);
    QTest::mouseMove(station.box(), QPoint(100, 100));
    QCOMPARE(form.cursor().shape(), Qt::ArrowCursor);
    QVERIFY(form.cursorTimer().isActive());
    QTest::keyClick(&form, Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!form.cursorTimer().isActive()); // the form layout keeps its cursor
    form.hideIdleCursor();
    QCOMPARE(form.cursor().shape(), Qt::ArrowCursor);
}

void TestScreen::screenSaverHeldWhilePolling()
{
    for (const bool picture : {true, false}) {
        WindowRig rig(picture ? pictureLayout() : StationOptions{});
        QVERIFY(rig.loadQuietly());
        if (!picture)
            rig.form.Cmd_StartStop_Click();
        QVERIFY(rig.station.running());
        rig.form.Cmd_StartStop_Click();
        QVERIFY(!rig.station.running());
        rig.form.Cmd_StartStop_Click();
        rig.form.stopForExit();
        QCOMPARE(rig.screenSaver.calls,
                 picture ? (QStringList{"inhibit", "release", "inhibit", "release"})
                         : QStringList());
    }
}

void TestScreen::fullscreenFillsTheNamedScreen_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("primary, picture layout")
        << QString() << Layout::Picture << QRect(0, 0, 1920, 1080);
    QTest::newRow("named, picture layout")
        << "Square" << Layout::Picture << QRect(1920, 0, 1280, 1024);
    QTest::newRow("named, form layout") << "Square" << Layout::Form << QRect(1920, 0, 1280, 1024);
}

void TestScreen::fullscreenFillsTheNamedScreen()
{
    QFETCH(QString, screen);
    QFETCH(Layout, layout);
    QFETCH(QRect, geometry);
    StationOptions options = layout == Layout::Picture ? pictureLayout() : StationOptions{};
    options.fullscreen = true;
    if (!screen.isEmpty())
        options.screen = screen;
    WindowRig rig(options);
    rig.form.hide();
    QVERIFY(rig.loadQuietly());
    rig.form.showStation();
    QVERIFY(rig.form.isFullScreen());
    QCOMPARE(rig.form.geometry(), geometry);
    QCOMPARE(rig.form.screen()->geometry(), geometry);
    if (layout == Layout::Picture)
        QCOMPARE(rig.control<PictureBox>("Picture1")->size(), geometry.size());
    else
        QCOMPARE(rig.control<PictureBox>("Picture1")->geometry(), QRect(8, 40, 641, 617));
}

void TestScreen::screenNames()
{
    QCOMPARE(stationScreen(std::nullopt), QGuiApplication::primaryScreen());
    QCOMPARE(stationScreen(QStringLiteral("Square"))->geometry(), QRect(1920, 0, 1280, 1024));
    QVERIFY(!stationScreen(QStringLiteral("square"))); // names are exact
    QVERIFY(unknownScreenError(QStringLiteral("Square")).isEmpty());
    const QString error = unknownScreenError(QStringLiteral("HDMI-9"));
    QVERIFY2(
        error.startsWith(QStringLiteral("Unknown screen 'HDMI-9' for --screen (the screens: ")),
        qPrintable(error));
    for (const char *name : {"'Big'", "'Square'", "'Dense'"})
        QVERIFY2(error.contains(QLatin1String(name)), qPrintable(error));
}

// With twice as many device pixels as logical ones, a fitted picture is decoded for the device
// pixels and drawn one to one.
void TestScreen::highDpiPictureAtDevicePixels()
{
    HeldRunner runner;
    StationOptions options = pictureLayout();
    options.fullscreen = true;
    options.screen = QStringLiteral("Dense");
    PictureStation station(&runner, options);
    station.rig.form.hide();
    QVERIFY(station.start(m_dir.path()));
    station.rig.form.showStation();
    QCOMPARE(station.rig.form.devicePixelRatioF(), 2.0);
    QCOMPARE(station.box()->size(), QSize(1920, 1080));
    station.tick("1", "1");
    runner.release(0);
    QCOMPARE(station.box()->picture().size(), QSize(2880, 2160));
    const QImage screen = rendered(station.box());
    QCOMPARE(screen.size(), QSize(3840, 2160));
    const QImage source = markedImage({1600, 1200});
    for (Marker marker : markersOf(source)) {
        marker.rect = scaledRect(marker.rect, source.size(), {2880, 2160}, QPointF(480, 0));
        const QString misplaced = markerMisplaced(screen, marker);
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
    }
}

// Screens of our own: a 1920 x 1080 primary, a 1280 x 1024 beside it, and a 1920 x 1080 one with
// two device pixels to each logical one.
int main(int argc, char *argv[])
{
    // Relative to the working folder: the platform's arguments are split at colons, so a
    // Windows path's drive letter would cut it.
    QTemporaryDir config(QStringLiteral("screens-XXXXXX"));
    const QString path =
        QDir::current().relativeFilePath(config.filePath(QStringLiteral("screens.json")));
    if (!writeFile(path, R"({"screens": [
        {"name": "Big", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96,
         "logicalBaseDpi": 96, "dpr": 1},
        {"name": "Square", "x": 1920, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96,
         "logicalBaseDpi": 96, "dpr": 1},
        {"name": "Dense", "x": 3200, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96,
         "logicalBaseDpi": 96, "dpr": 2}]})"))
        return 1;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
    QApplication app(argc, argv);
    TestScreen test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screen.moc"
