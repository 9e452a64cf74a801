#include "Form1.h"

#include "Banner.h"
#include "HostLinkCodes.h"
#include "PictureBox.h"
#include "PortNumber.h"
#include "QtSocketControl.h"
#include "ReadFailure.h"
#include "StationScreen.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTime>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace {

const QString kInitFailed = QStringLiteral("Winsockコントロールの初期化に失敗しました。");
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

void writeToStandardError(const QString &line)
{
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

HostLinkLimits linkLimits(const StationOptions &options)
{
    HostLinkLimits limits;
    limits.connectTimeoutMs = options.connectTimeoutMs;
    return limits;
}

} // namespace

Form1::Form1(const Form1Services &services, const StationOptions &options, QWidget *parent)
    : QWidget(parent), m_ownSocket(services.socket ? nullptr : std::make_unique<QtSocketControl>()),
      m_ownPump(services.pump ? nullptr : std::make_unique<QtEventPump>()),
      m_ownTicks(services.ticks ? nullptr : std::make_unique<QtTickCounter>()),
      m_ownMessages(services.messages ? nullptr : std::make_unique<QtMessageService>(this)),
      Winsock1(services.socket ? services.socket : m_ownSocket.get()),
      m_pump(services.pump ? services.pump : m_ownPump.get()),
      m_ticks(services.ticks ? services.ticks : m_ownTicks.get()),
      m_messages(services.messages ? services.messages : m_ownMessages.get()),
      m_errorOutput(services.errorOutput ? services.errorOutput : writeToStandardError),
      m_ownScreenSaver(services.screenSaver || options.layout != Layout::Picture
                           ? nullptr
                           : makeSessionScreenSaverInhibitor()),
      m_screenSaver(services.screenSaver ? services.screenSaver : m_ownScreenSaver.get()),
      m_options(options),
      m_pictureName(PictureName::parse(options.pictureName).value_or(PictureName())),
      m_trace(
          options.trace, m_errorOutput,
          [this](const QString &message) { m_debug.DebugLog(message); }, *m_ticks),
      m_link(m_debug, *m_pump, *m_ticks, linkLimits(options)),
      m_poll([this](const QString &device, qint32 &value) { return readDevice(device, value); }),
      m_pictures(services.pictureRunner, {}, services.pictureLimits), m_layout(options.layout),
      m_fallbacks(services.fallbackPictures)
{
    // Every trace line is written as DebugTools writes it unless the level asks for less.
    if (m_options.trace != TraceLevel::All)
        m_debug.setSink([this](const QString &line) { m_trace.write(line); });
    m_link.setConnectionMode(m_options.connection);
    createControls();
    // A coarse timer lets ticks come up to 5 % early: 950 ms apart for an interval of 1000.
    Timer1.setTimerType(Qt::PreciseTimer);
    Timer1.setInterval(m_options.intervalMs.value_or(1000));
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
    connect(&m_pictures, &PictureService::ready, this, &Form1::showLoaded);
    // Its own timer: a read that waits out its time-out holds back the poll ticks, not this.
    m_offlineTimer.setSingleShot(true);
    m_offlineTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_offlineTimer, &QTimer::timeout, this, &Form1::Offline_Timer);
    if (m_options.layout == Layout::Picture) {
        // A maintenance chord; nothing else on the keyboard does anything in this layout.
        auto *chord = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F12), this);
        connect(chord, &QShortcut::activated, this, &Form1::switchLayout);
        m_cursorTimer.setSingleShot(true);
        m_cursorTimer.setInterval(3000);
        connect(&m_cursorTimer, &QTimer::timeout, this, &Form1::hideIdleCursor);
        setMouseTracking(true);
        Picture1->setMouseTracking(true);
        Picture1->installEventFilter(this);
        applyLayout();
    }
}

Form1::~Form1() = default;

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
    if (m_options.unattended) {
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

    // Labels take no focus; the focus chain follows the remaining controls' tab order.
    const QList<QWidget *> tabOrder{Picture1, Txt_IP,         Txt_Port,     Cmd_StartStop,
                                    Txt_Dir,  Txt_TriggerDev, Txt_PictNoDev};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

bool Form1::Form_Load()
{
    m_debug.DebugInit();
    if (m_link.hlInit(Winsock1) != HL_OK) {
        // Nobody would dismiss a box at an unattended station; a service manager sees the status.
        if (m_options.unattended)
            m_errorOutput(
                QStringLiteral("pictlink: %1 (%2)").arg(kInitFailed).arg(m_link.linkLastError()));
        else
            m_messages->critical(kInitFailed);
        return false;
    }
    m_running = false;
    m_poll.clearLatch();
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
    requestShownPicture();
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
    if (Lbl_Status)
        Lbl_Status->setVisible(!picture && !Lbl_Status->text().isEmpty());
    Picture1->setMessageShown(!picture);
    if (picture) {
        Picture1->setGeometry(rect());
        m_cursorTimer.start();
    } else {
        Picture1->setGeometry(drawnPictureBox());
        m_cursorTimer.stop();
        unsetCursor();
    }
    refreshBanner();
}

void Form1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_layout != Layout::Picture)
        return;
    Picture1->setGeometry(rect());
    refreshBanner();
    // The shown picture stays until the one for the new size is ready.
    requestShownPicture();
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseMove && m_layout == Layout::Picture) {
        unsetCursor();
        m_cursorTimer.start();
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::refreshBanner()
{
    if (!m_banner)
        return;
    // A picture message is old news while the PLC is lost.
    const QString text = m_linkStatus.isEmpty() ? m_pictureStatus : m_linkStatus;
    m_banner->placeIn(size());
    m_banner->setText(m_layout == Layout::Picture ? text : QString());
    m_banner->raise();
}

void Form1::stopForExit()
{
    m_ending = true;
    StopPolling();
    RefreshControls();
    // The wait loop, or the connect attempt, sees the closed connection at its next pass instead
    // of running out its time-out.
    if (m_poll.inTick())
        Winsock1->close();
}

void Form1::closeEvent(QCloseEvent *event)
{
    stopForExit();
    QWidget::closeEvent(event);
}

void Form1::Cmd_StartStop_Click()
{
    if (m_running)
        StopPolling();
    else
        StartPolling();
    RefreshControls();
}

void Form1::RefreshControls()
{
    Cmd_StartStop->setText(m_running ? QStringLiteral("実行中...") : QStringLiteral("実行"));
    for (QLineEdit *field : {Txt_IP, Txt_Port, Txt_TriggerDev, Txt_PictNoDev})
        field->setEnabled(!m_running);
}

void Form1::StartPolling()
{
    const QString host = Txt_IP->text();
    const std::optional<qint32> port = parsePort(Txt_Port->text());
    if (!port) {
        warn(kBadPort);
        return;
    }
    m_running = true;
    m_poll.clearLatch();
    Winsock1->setRemoteHost(host);
    Winsock1->setRemotePort(*port);
    Timer1.start();
    m_failure.clear();
    emit pollingChanged(true, Timer1.interval());
    announceStatus();
    if (m_options.layout == Layout::Picture)
        m_screenSaver->inhibit();
}

void Form1::StopPolling()
{
    m_running = false;
    m_poll.clearLatch();
    Timer1.stop();
    m_failure.clear();
    emit pollingChanged(false, Timer1.interval());
    announceStatus();
    // Reads that are not made are not failing; the offline picture, if shown, stays until one
    // succeeds.
    m_failingSince.reset();
    m_offlineTimer.stop();
    // A read in progress keeps its connection to its end; the tick closes it then.
    if (!m_poll.inTick())
        m_link.closeKeptConnection();
    if (m_options.layout == Layout::Picture)
        m_screenSaver->release();
}

void Form1::warn(const QString &text)
{
    if (m_ending)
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
    // A silent PLC then costs one failure per time-out rather than a refused read per tick; at
    // a short interval a read easily outlasts a tick.
    if ((m_options.unattended || m_options.intervalMs) && m_poll.inTick())
        return;
    const PollCycle::Step step = m_poll.tick(Txt_TriggerDev->text(), Txt_PictNoDev->text());
    // A read the exit cut off (it closed the connection) is not a failure of the PLC to report.
    const bool failed = step.failed() && !m_ending;
    if (failed) {
        m_failure = readFailedWithCode(m_link.linkLastError());
        announceStatus();
    }
    if (failed && m_options.unattended) {
        const QString when = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
        const qint32 code = m_link.linkLastError();
        const QString meaning = hostLinkErrorText(code);
        setStatus(when + u' ' + m_failure,
                  when + u' ' + kReadFailed + u'(' + QString::number(code) +
                      (meaning.isEmpty() ? QString() : u' ' + meaning) + u')');
        // As a Stop would: a trigger still at 1 when the PLC answers again shows its picture.
        m_poll.clearLatch();
        noteReadFailure();
    } else if (failed) {
        warn(kReadFailed);
        StopPolling();
    } else if (step.outcome == PollCycle::Outcome::ShowPicture) {
        ShowPicture(step.pictureNumber);
    }
    if (!m_running && !m_poll.inTick())
        m_link.closeKeptConnection(); // stopped during this tick
    RefreshControls();
}

qint32 Form1::readDevice(const QString &device, qint32 &value)
{
    m_trace.beginRead();
    // Finer than the tick counter: a read on loopback takes a fraction of a millisecond.
    QElapsedTimer reading;
    reading.start();
    const qint32 result = m_link.hlReadDevice(device, value);
    m_trace.endRead(result == HL_OK, m_link.linkLastError());
    if (result != HL_OK && m_ending)
        return result; // cut off by the exit, not a failed read
    emit readFinished(result == HL_OK ? HL_OK : m_link.linkLastError(), reading.nsecsElapsed());
    if (result == HL_OK) {
        setStatus(QString(), QString());
        endOutage();
        m_failure.clear();
        announceStatus();
    }
    return result;
}

QString Form1::stationStatus() const
{
    if (!m_failure.isEmpty())
        return m_failure;
    return m_running ? QStringLiteral("polling") : QStringLiteral("idle");
}

void Form1::announceStatus()
{
    const QString status = stationStatus();
    if (status == m_announced)
        return;
    m_announced = status;
    emit stationStatusChanged(status);
}

void Form1::noteReadFailure()
{
    if (m_fallbacks.offline.isNull() || m_failingSince)
        return;
    m_failingSince = m_ticks->now();
    m_offlineTimer.start(m_options.offlineAfterSeconds * 1000);
    if (m_options.offlineAfterSeconds == 0)
        Offline_Timer();
}

void Form1::Offline_Timer()
{
    if (!m_failingSince)
        return;
    // Unsigned: right across the counter's wrap.
    const quint32 failingFor = m_ticks->now() - *m_failingSince;
    const quint32 after = quint32(m_options.offlineAfterSeconds) * 1000;
    if (failingFor < after) { // a timer may fire early
        m_offlineTimer.start(int(after - failingFor));
        return;
    }
    m_offlineTimer.stop();
    Picture1->cover(m_fallbacks.offline.placed(requestSize(), boxScale()), boxScale());
}

void Form1::endOutage()
{
    m_failingSince.reset();
    m_offlineTimer.stop();
    Picture1->uncover();
}

void Form1::setStatus(const QString &text, const QString &bannerText)
{
    if (!Lbl_Status)
        return;
    Lbl_Status->setText(text);
    Lbl_Status->setVisible(m_layout == Layout::Form && !text.isEmpty());
    if (bannerText != m_linkStatus) {
        m_linkStatus = bannerText;
        refreshBanner();
    }
}

// The picture is decoded off the window thread; until it is ready the box keeps the previous
// one, and the poll cycle goes on.
void Form1::ShowPicture(qint32 pictureNumber)
{
    const QString path = Txt_Dir->text() + QDir::separator() +
                         QDir::toNativeSeparators(m_pictureName.fileName(pictureNumber));
    m_requestedPicture = pictureNumber;
    m_deliveryPending = true;
    m_shownPath = path;
    requestShownPicture();
}

QSize Form1::requestSize() const
{
    // Scaled pictures are made for the screen's own pixels; a clipped one is drawn as before.
    const qreal ratio = boxScale() == ScaleMode::Clip ? 1.0 : devicePixelRatioF();
    return {int(std::lround(Picture1->width() * ratio)),
            int(std::lround(Picture1->height() * ratio))};
}

void Form1::requestShownPicture()
{
    // The offline picture, if it covers the box, is placed anew for the box as it is now.
    if (!Picture1->covering().isNull())
        Picture1->cover(m_fallbacks.offline.placed(requestSize(), boxScale()), boxScale());
    if (m_shownPath.isEmpty())
        return;
    const QSize size = requestSize();
    if (size.isEmpty())
        return; // a window shrunk to nothing; asked again when it has a size
    m_pictures.request({m_shownPath, size, boxScale()});
}

void Form1::showLoaded(const PictureRequest &request, const PictureLoad &load)
{
    const QString &path = request.path;
    if (m_deliveryPending) {
        m_deliveryPending = false;
        emit pictureDelivered(m_requestedPicture, load);
    }
    if (load.image.isNull()) {
        // The banner of the picture layout shows this message also when the stand-in is shown.
        const QString message = QStringLiteral("画像を表示できません: ") + path;
        if (m_fallbacks.missing.isNull())
            Picture1->setMessage(message);
        else
            Picture1->setStandIn(m_fallbacks.missing.placed(request.size, request.scale), message,
                                 request.scale);
        m_pictureStatus = message;
        refreshBanner();
        const TraceFilter::OutsideReads outside(m_trace);
        m_debug.DebugLog(QStringLiteral("画像を表示できません(") + path + QStringLiteral(", ") +
                         load.error + u')');
        return;
    }
    Picture1->setPicture(load.image, request.scale);
    if (!m_pictureStatus.isEmpty()) {
        m_pictureStatus.clear();
        refreshBanner();
    }
}
