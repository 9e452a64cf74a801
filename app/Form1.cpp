#include "Form1.h"

#include "AppTitle.h"
#include "Banner.h"
#include "MaintenanceCorner.h"
#include "PictureBox.h"
#include "PinPad.h"
#include "PortNumber.h"
#include "ReadFailure.h"
#include "Station.h"
#include "StationScreen.h"
#include "WaitingScreen.h"
#include "WarningColours.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSysInfo>
#include <QTouchEvent>
#include <cmath>
#include <limits>

namespace {

const QString kBadPort = QStringLiteral("ポート番号が不正です。");

constexpr int kTwipsPerPixel = 15;
constexpr int px(int twips)
{
    return twips / kTwipsPerPixel;
}

QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}

// Where the form layout draws the picture box.
QRect drawnPictureBox()
{
    return twipsRect(120, 600, 9615, 9255);
}

// A tap held longer than this is no acknowledgement (a long press is kept for other uses).
constexpr quint64 kTapMs = 1000;

QString ackText(AckState state)
{
    switch (state) {
    case AckState::Sending:
        return QCoreApplication::translate("Form1", "送信中");
    case AckState::Done:
        return QCoreApplication::translate("Form1", "✔ 確認済み");
    case AckState::NotSent:
        return QCoreApplication::translate("Form1", "未送信");
    case AckState::None:
        break;
    }
    return {};
}

} // namespace

QSize Form1::pictureBoxSize()
{
    return drawnPictureBox().size();
}

Form1::Form1(Station &station, const WindowServices &services, const StationOptions &options,
             QWidget *parent)
    : QWidget(parent), m_station(station),
      m_ownMessages(services.messages ? nullptr : std::make_unique<QtMessageService>(this)),
      m_messages(services.messages ? services.messages : m_ownMessages.get()),
      m_ownScreenSaver(services.screenSaver || options.layout != Layout::Picture
                           ? nullptr
                           : makeSessionScreenSaverInhibitor(kAppTitle)),
      m_screenSaver(services.screenSaver ? services.screenSaver : m_ownScreenSaver.get()),
      m_options(options), m_layout(options.layout)
{
    createControls();
    connectStation();
    // A coarse timer lets ticks come up to 5 % early: 950 ms apart for an interval of 1000.
    Timer1.setTimerType(Qt::PreciseTimer);
    Timer1.setInterval(m_station.intervalMs());
    // Queued: Qt never re-enters a timer's own handler, so a direct connection would hold back
    // every tick that falls due while an exchange pumps events. A tick queued before a Stop is
    // dropped.
    connect(
        &Timer1, &QTimer::timeout, this,
        [this] {
            if (Timer1.isActive())
                Timer1_Timer();
        },
        Qt::QueuedConnection);
    connect(Cmd_StartStop, &QPushButton::clicked, this, &Form1::Cmd_StartStop_Click);
    // Taps and clicks on the picture acknowledge it, in either layout.
    Picture1->setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_AcceptTouchEvents);
    Picture1->installEventFilter(this);
    if (m_options.layout == Layout::Picture) {
        // A maintenance chord; besides it, only the acknowledgement keys do anything here.
        auto *chord = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F12), this);
        connect(chord, &QShortcut::activated, this, &Form1::askForMaintenance);
        if (m_options.maintenancePin) {
            m_pinGate = std::make_unique<PinGate>(*m_options.maintenancePin, m_station.ticks(),
                                                  services.pinRunner);
            m_pinPad = new PinPad(*m_pinGate, this);
            connect(m_pinPad, &PinPad::accepted, this, &Form1::switchLayout);
            // The cursor the idle timer hid comes back over the pad as over the picture.
            m_pinPad->setMouseTracking(true);
            m_pinPad->installEventFilter(this);
        }
        m_cursorTimer.setSingleShot(true);
        m_cursorTimer.setInterval(3000);
        connect(&m_cursorTimer, &QTimer::timeout, this, &Form1::hideIdleCursor);
        setMouseTracking(true);
        Picture1->setMouseTracking(true);
        m_corner = new MaintenanceCorner(*Picture1, [this] { return m_station.now(); });
        m_waiting =
            new WaitingScreen(m_station, *Picture1,
                              m_options.stationName.value_or(QSysInfo::machineHostName()), this);
        connect(m_corner, &MaintenanceCorner::held, this, &Form1::askForMaintenance);
        Cmd_BackToPicture = new QPushButton(tr("画像に戻る"), this);
        Cmd_BackToPicture->setObjectName(QStringLiteral("Cmd_BackToPicture"));
        m_drawnGeometry.insert(Cmd_BackToPicture, twipsRect(9960, 3480, 4335, 1215));
        connect(Cmd_BackToPicture, &QPushButton::clicked, this, &Form1::switchLayout);
        m_maintenanceIdle.setInterval(1000);
        connect(&m_maintenanceIdle, &QTimer::timeout, this, &Form1::checkMaintenanceIdle);
        applyLayout();
    }
}

Form1::~Form1()
{
    m_station.setDrawnBox({});
}

// What the station signals is drawn here; the station knows nothing of the controls.
void Form1::connectStation()
{
    m_station.setDrawnBox([this] { return DrawnBox{requestSize(), boxScale()}; });
    connect(&m_station, &Station::linkStatusChanged, this, &Form1::showLinkStatus);
    connect(&m_station, &Station::pictureReady, this, &Form1::drawPicture);
    connect(&m_station, &Station::pictureRefused, this, &Form1::showRefusal);
    connect(&m_station, &Station::offlineCovered, Picture1, &PictureBox::cover);
    connect(&m_station, &Station::offlineUncovered, Picture1, &PictureBox::uncover);
    connect(Picture1, &PictureBox::painted, &m_station, &Station::picturePainted);
    connect(&m_station, &Station::ackStateChanged, this, &Form1::showAckState);
}

void Form1::createControls()
{
    setWindowTitle(QStringLiteral("Form1"));
    resize(px(14490), px(10425));

    const auto label = [this](const char *name, const QString &caption, QRect geometry) {
        auto *l = new QLabel(caption, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(geometry);
        return l;
    };
    const auto textBox = [this](const char *name, QRect geometry) {
        auto *t = new QLineEdit(this);
        t->setObjectName(QString::fromLatin1(name));
        t->setGeometry(geometry);
        t->setMaxLength(std::numeric_limits<int>::max());
        return t;
    };

    Label3 = label("Label3", QStringLiteral("参照ﾌｫﾙﾀﾞ"), twipsRect(240, 120, 975, 255));
    Txt_Dir = textBox("Txt_Dir", twipsRect(1320, 120, 8175, 270));
    Picture1 = new PictureBox(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(drawnPictureBox());
    Label1 = label("Label1", QStringLiteral("IP Address"), twipsRect(9960, 720, 975, 255));
    Txt_IP = textBox("Txt_IP", twipsRect(11160, 720, 1695, 270));
    Label2 = label("Label2", QStringLiteral("Port No."), twipsRect(9960, 1080, 975, 255));
    Txt_Port = textBox("Txt_Port", twipsRect(11160, 1080, 1695, 270));
    Label6 = label("Label6", QStringLiteral("PLC Device"), twipsRect(9960, 1560, 975, 255));
    Label4 = label("Label4", QStringLiteral("Trigger Bit"), twipsRect(10200, 1920, 975, 255));
    Txt_TriggerDev = textBox("Txt_TriggerDev", twipsRect(11280, 1920, 1575, 270));
    Label5 = label("Label5", QStringLiteral("Pict No."), twipsRect(10200, 2280, 975, 255));
    Txt_PictNoDev = textBox("Txt_PictNoDev", twipsRect(11280, 2280, 1575, 270));
    Cmd_StartStop = new QPushButton(this);
    Cmd_StartStop->setObjectName(QStringLiteral("Cmd_StartStop"));
    Cmd_StartStop->setGeometry(twipsRect(10560, 2640, 1695, 615));
    if (m_options.unattended || m_options.ackDevice) {
        // In the free strip between the picture box (ending at 9855) and the bottom (10425).
        Lbl_Status = label("Lbl_Status", QString(), twipsRect(120, 9915, 9615, 255));
        QPalette warning = Lbl_Status->palette();
        warning.setColor(QPalette::Window, kWarningBackground);
        warning.setColor(QPalette::WindowText, kWarningText);
        Lbl_Status->setPalette(warning);
        Lbl_Status->setAutoFillBackground(true);
        Lbl_Status->hide();
    }

    if (m_options.layout == Layout::Picture)
        m_banner = new Banner(this);
    if (m_options.layout == Layout::Picture && m_options.ackDevice) {
        m_ackBadge = label("Lbl_Ack", QString(), {});
        QPalette badge = m_ackBadge->palette();
        badge.setColor(QPalette::Window, QColor(0, 110, 40));
        badge.setColor(QPalette::WindowText, Qt::white);
        m_ackBadge->setPalette(badge);
        m_ackBadge->setAutoFillBackground(true);
        m_ackBadge->setAlignment(Qt::AlignCenter);
        m_ackBadge->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_ackBadge->hide();
    }

    for (QWidget *control : std::initializer_list<QWidget *>{
             Label1, Label2, Label3, Label4, Label5, Label6, Txt_Dir, Txt_IP, Txt_Port,
             Txt_TriggerDev, Txt_PictNoDev, Cmd_StartStop, Picture1, Lbl_Status})
        if (control)
            m_drawnGeometry.insert(control, control->geometry());

    // Labels take no focus; the focus chain follows the remaining controls' tab order.
    const QList<QWidget *> tabOrder{Picture1, Txt_IP,         Txt_Port,     Cmd_StartStop,
                                    Txt_Dir,  Txt_TriggerDev, Txt_PictNoDev};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

bool Form1::Form_Load()
{
    if (!m_station.init()) {
        if (!m_options.unattended)
            m_messages->critical(kInitFailed);
        return false;
    }
    Txt_Dir->setText(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
    Txt_IP->setText(QStringLiteral("localhost"));
    Txt_Port->setText(QStringLiteral("8501"));
    Txt_TriggerDev->setText(QStringLiteral("MR10000"));
    Txt_PictNoDev->setText(QStringLiteral("DM1000"));
    const auto preset = [](QLineEdit *field, const std::optional<QString> &text) {
        if (text)
            field->setText(*text);
    };
    preset(Txt_Dir, m_options.dir);
    preset(Txt_IP, m_options.host);
    preset(Txt_Port, m_options.port);
    preset(Txt_TriggerDev, m_options.triggerDevice);
    preset(Txt_PictNoDev, m_options.pictureDevice);
    RefreshControls();
    if (m_options.start)
        Cmd_StartStop->click();
    return true;
}

void Form1::showStation()
{
    if (!m_options.fullscreen) {
        show();
        return;
    }
    // Without a window manager the full-screen request alone leaves the drawn size, so the
    // window also takes the screen's geometry.
    QScreen *screen = stationScreen(m_options.screen);
    if (screen) {
        setScreen(screen);
        setGeometry(screen->geometry());
    }
    showFullScreen();
}

void Form1::switchLayout()
{
    m_layout = m_layout == Layout::Picture ? Layout::Form : Layout::Picture;
    applyLayout();
    m_station.boxChanged();
}

void Form1::askForMaintenance()
{
    if (m_layout == Layout::Picture && m_pinPad) {
        if (!m_pinPad->isVisible())
            m_pinPad->open();
        return;
    }
    switchLayout();
}

bool Form1::inMaintenance() const
{
    return m_options.layout == Layout::Picture && m_layout == Layout::Form;
}

void Form1::checkMaintenanceIdle()
{
    if (inMaintenance() && m_station.now() - m_lastInput >= kMaintenanceIdleMs)
        switchLayout();
}

void Form1::hideIdleCursor()
{
    if (m_layout == Layout::Picture)
        setCursor(Qt::BlankCursor);
}

void Form1::applyLayout()
{
    const bool picture = m_layout == Layout::Picture;
    for (QWidget *control : std::initializer_list<QWidget *>{
             Label1, Label2, Label3, Label4, Label5, Label6, Txt_Dir, Txt_IP, Txt_Port,
             Txt_TriggerDev, Txt_PictNoDev, Cmd_StartStop})
        control->setVisible(!picture);
    refreshStatusLine();
    Picture1->setMessageShown(!picture);
    if (Cmd_BackToPicture)
        Cmd_BackToPicture->setVisible(!picture);
    if (picture) {
        placeForm(1);
        m_cursorTimer.start();
    } else {
        m_cursorTimer.stop();
        unsetCursor();
    }
    if (inMaintenance()) {
        // Any input anywhere in the program keeps maintenance open.
        qApp->installEventFilter(this);
        m_lastInput = m_station.now();
        m_maintenanceIdle.start();
        const QSize drawn(px(14490), px(10425));
        placeForm(std::max(
            1.0, std::min(qreal(width()) / drawn.width(), qreal(height()) / drawn.height())));
    } else if (m_options.layout == Layout::Picture) {
        qApp->removeEventFilter(this);
        m_maintenanceIdle.stop();
    }
    refreshBanner(false); // asked again by the switch that called this
}

void Form1::placeForm(qreal scale)
{
    for (auto it = m_drawnGeometry.cbegin(); it != m_drawnGeometry.cend(); ++it) {
        const QRect drawn = it.value();
        it.key()->setGeometry(
            int(std::lround(drawn.x() * scale)), int(std::lround(drawn.y() * scale)),
            int(std::lround(drawn.width() * scale)), int(std::lround(drawn.height() * scale)));
    }
    QFont scaled = QApplication::font();
    if (scaled.pixelSize() > 0)
        scaled.setPixelSize(int(std::lround(scaled.pixelSize() * scale)));
    else
        scaled.setPointSizeF(scaled.pointSizeF() * scale);
    setFont(scaled);
}

void Form1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_pinPad && m_pinPad->isVisible())
        m_pinPad->setGeometry(rect());
    if (inMaintenance()) {
        applyLayout();
        m_station.boxChanged();
    }
    if (m_layout != Layout::Picture)
        return;
    // The shown picture stays until the one for the new size is ready.
    refreshBanner();
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    if (inMaintenance()) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::TouchBegin:
        case QEvent::Wheel:
            m_lastInput = m_station.now();
            break;
        default:
            break;
        }
    }
    if (event->type() == QEvent::MouseMove && m_layout == Layout::Picture) {
        unsetCursor();
        m_cursorTimer.start();
    }
    if (watched == Picture1 && tapped(Picture1, event))
        return true;
    return QWidget::eventFilter(watched, event);
}

// Where the picture does not cover the window (the band below it) taps reach the window itself.
bool Form1::event(QEvent *event)
{
    return tapped(this, event) || QWidget::event(event);
}

bool Form1::tapped(QWidget *target, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        if (event->type() == QEvent::MouseButtonPress)
            pressed(mouse->timestamp());
        else
            released(mouse->timestamp(), target->mapTo(this, mouse->position()));
        // Taken here, so that the window does not see the picture's tap again.
        return target == Picture1;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchEnd: {
        // Accepted, so the touch screen's taps come here whole and not again as mouse events.
        auto *touch = static_cast<QTouchEvent *>(event);
        if (event->type() == QEvent::TouchBegin)
            pressed(touch->timestamp());
        else if (!touch->points().isEmpty())
            released(touch->timestamp(),
                     target->mapTo(this, touch->points().constFirst().position()));
        event->accept();
        return true;
    }
    case QEvent::TouchCancel:
        m_pressedAt.reset();
        event->accept();
        return true;
    default:
        return false;
    }
}

bool Form1::acknowledgesAt(QPointF point) const
{
    if (m_layout == Layout::Form)
        return Picture1->geometry().contains(point.toPoint());
    // Anywhere but the maintenance corner, whose long press asks for maintenance.
    return !MaintenanceCorner::cornerOf(Picture1->size())
                .contains(Picture1->mapFrom(this, point.toPoint()));
}

// What is typed or tapped while the PIN pad asks for the PIN is for the pad.
bool Form1::pinPadOpen() const
{
    return m_pinPad && m_pinPad->isVisible();
}

void Form1::pressed(quint64 timestamp)
{
    m_pressedAt = timestamp;
}

void Form1::released(quint64 timestamp, QPointF point)
{
    const std::optional<quint64> since = std::exchange(m_pressedAt, std::nullopt);
    if (since && timestamp - *since <= kTapMs && acknowledgesAt(point) && !pinPadOpen())
        m_station.acknowledge();
}

void Form1::keyPressEvent(QKeyEvent *event)
{
    // In the form layout Space stays with the focused button (Start/Stop).
    const int key = event->key();
    if (m_layout == Layout::Picture && !event->isAutoRepeat() && !pinPadOpen() &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        m_station.acknowledge();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Form1::showAckState(AckState state)
{
    m_ackText = ackText(state);
    refreshStatusLine();
    if (!m_ackBadge)
        return;
    m_ackBadge->setText(m_ackText);
    QPalette badge = m_ackBadge->palette();
    // Green once the PLC has it; grey while it is on its way or could not go.
    badge.setColor(QPalette::Window,
                   state == AckState::Done ? QColor(0, 110, 40) : QColor(90, 90, 90));
    m_ackBadge->setPalette(badge);
    refreshBanner();
}

void Form1::refreshBanner(bool askAgain)
{
    if (!m_banner)
        return;
    // Stopped says most: nothing on the screen is live. A picture message is old news while the
    // PLC is lost.
    QString text;
    Banner::Kind kind = Banner::Kind::Picture;
    if (!m_station.running() && !m_stoppedSince.isEmpty()) {
        text = tr("停止中 %1 から").arg(m_stoppedSince);
        kind = Banner::Kind::Stopped;
    } else if (!m_linkStatus.isEmpty()) {
        text = m_linkStatus;
        kind = Banner::Kind::LinkLost;
    } else {
        text = m_pictureStatus;
    }
    const bool picture = m_layout == Layout::Picture;
    m_banner->setText(picture ? text : QString(), kind);
    const int band = m_banner->placeIn(size());
    m_banner->raise();
    if (m_ackBadge) {
        // At the top right, clear of the band across the bottom.
        QFont f = m_ackBadge->font();
        f.setPixelSize(std::max(16, height() / 20));
        m_ackBadge->setFont(f);
        m_ackBadge->adjustSize();
        const QSize badge = m_ackBadge->sizeHint() + QSize(f.pixelSize(), f.pixelSize() / 2);
        m_ackBadge->setGeometry(width() - badge.width(), 0, badge.width(), badge.height());
        m_ackBadge->setVisible(m_layout == Layout::Picture && !m_ackText.isEmpty());
        m_ackBadge->raise();
    }
    if (!picture)
        return;
    // The picture takes the window above the band. Until the picture for the new area is
    // ready the box draws the one it has scaled into it, so a band that comes and goes never
    // leaves the screen waiting for a decode.
    const QRect area(0, 0, width(), height() - band);
    if (Picture1->geometry() == area)
        return;
    Picture1->setGeometry(area);
    if (askAgain)
        m_station.boxChanged();
}

// The form layout's status line: a failed read's text first, else what became of the
// acknowledgement.
void Form1::refreshStatusLine()
{
    if (!Lbl_Status)
        return;
    const QString &link = m_statusText;
    const QString text = link.isEmpty() ? m_ackText : link;
    Lbl_Status->setText(text);
    Lbl_Status->setVisible(m_layout == Layout::Form && !text.isEmpty());
}

void Form1::stopForExit()
{
    Timer1.stop();
    m_station.stopForExit();
    if (m_options.layout == Layout::Picture)
        m_screenSaver->release();
    RefreshControls();
}

void Form1::closeEvent(QCloseEvent *event)
{
    stopForExit();
    QWidget::closeEvent(event);
}

void Form1::Cmd_StartStop_Click()
{
    if (m_station.running())
        StopPolling();
    else
        StartPolling();
    RefreshControls();
}

void Form1::RefreshControls()
{
    const bool running = m_station.running();
    Cmd_StartStop->setText(running ? QStringLiteral("実行中...") : QStringLiteral("実行"));
    for (QLineEdit *field : {Txt_IP, Txt_Port, Txt_TriggerDev, Txt_PictNoDev})
        field->setEnabled(!running);
}

void Form1::StartPolling()
{
    const std::optional<qint32> port = parsePort(Txt_Port->text());
    if (!port) {
        warn(kBadPort);
        return;
    }
    Timer1.start();
    m_station.setPictureFolder(Txt_Dir->text());
    m_station.startPolling(Txt_IP->text(), *port);
    m_stoppedSince.clear();
    if (m_options.layout == Layout::Picture)
        m_screenSaver->inhibit();
}

void Form1::StopPolling()
{
    Timer1.stop();
    m_station.stopPolling();
    m_stoppedSince = m_station.timeOfDay();
    if (m_options.layout == Layout::Picture)
        m_screenSaver->release();
}

void Form1::warn(const QString &text)
{
    if (m_station.ending())
        return;
    // The timer keeps firing while the box runs its own event loop; those ticks are skipped.
    const bool wasOpen = m_warningOpen;
    m_warningOpen = true;
    m_messages->exclamation(text);
    m_warningOpen = wasOpen;
}

void Form1::Timer1_Timer()
{
    if (m_warningOpen)
        return;
    const Station::Tick tick = m_station.tick(Txt_TriggerDev->text(), Txt_PictNoDev->text());
    if (tick.failureToShow) {
        warn(kReadFailed);
        StopPolling();
    } else if (tick.picture) {
        ShowPicture(*tick.picture);
    }
    RefreshControls();
}

void Form1::showLinkStatus(const QString &text, const QString &bannerText)
{
    m_statusText = text;
    refreshStatusLine();
    if (bannerText != m_linkStatus) {
        m_linkStatus = bannerText;
        refreshBanner();
    }
}

// The folder is read as the picture is asked for: it stays editable while polling.
void Form1::ShowPicture(qint32 pictureNumber)
{
    m_station.showPicture(Txt_Dir->text(), pictureNumber);
}

QSize Form1::requestSize() const
{
    // Scaled pictures are made for the screen's own pixels; a clipped one is drawn as before.
    const qreal ratio = boxScale() == ScaleMode::Clip ? 1.0 : devicePixelRatioF();
    return {int(std::lround(Picture1->width() * ratio)),
            int(std::lround(Picture1->height() * ratio))};
}

void Form1::drawPicture(const QImage &image, ScaleMode scale)
{
    Picture1->setPicture(image, scale);
    if (!m_pictureStatus.isEmpty()) {
        m_pictureStatus.clear();
        refreshBanner();
    }
}

void Form1::showRefusal(const QString &message, const QImage &standIn, ScaleMode scale)
{
    if (standIn.isNull())
        Picture1->setMessage(message);
    else
        Picture1->setStandIn(standIn, message, scale);
    // The operator knows pictures by number; the path and the reason are in the trace.
    m_pictureStatus = tr("画像 %1 を表示できません").arg(m_station.requestedPicture());
    refreshBanner();
}
