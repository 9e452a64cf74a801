#pragma once

#include "DebugTools.h"
#include "FallbackPictures.h"
#include "MessageService.h"
#include "PLCHostLink.h"
#include "PictureName.h"
#include "PictureService.h"
#include "PollCycle.h"
#include "ScreenSaver.h"
#include "StationOptions.h"
#include "TraceFilter.h"

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class Banner;
class QLabel;
class QLineEdit;
class QPushButton;
class PictureBox;

// What the window takes from the platform; each one left null is the real one.
struct Form1Services {
    SocketControl *socket = nullptr;
    EventPump *pump = nullptr;
    TickCounter *ticks = nullptr;
    MessageService *messages = nullptr;
    PictureRunner *pictureRunner = nullptr; // null: decode on Qt's thread pool
    PictureLimits pictureLimits;
    // Receives what goes to standard error besides the default trace output: the start-up
    // failure in unattended mode and the filtered trace lines. Empty: standard error.
    std::function<void(const QString &line)> errorOutput = {};
    // The pictures --missing-picture and --offline-picture name, decoded at start-up.
    FallbackPictures fallbackPictures = {};
    // Held off while polling in the picture layout; null: the session's, over D-Bus.
    ScreenSaverInhibitor *screenSaver = nullptr;
};

// The viewer window: PLC address and devices, Start/Stop, the poll cycle and the picture.
class Form1 : public QWidget
{
    Q_OBJECT
  public:
    explicit Form1(const Form1Services &services = {}, const StationOptions &options = {},
                   QWidget *parent = nullptr);
    ~Form1() override;

    // Start-up, run before the window is first shown; false means the program must end. The
    // options' presets replace the defaults, and --start presses the button at the end.
    bool Form_Load();
    // Shows the window; full screen if the options ask for it, on the screen they name, taking
    // that screen's geometry itself (no window manager may be there to do it).
    void showStation();
    // Switches between the picture and the form layout (Ctrl+Shift+F12 in the picture layout).
    void switchLayout();
    // Hides the mouse cursor; the picture layout's idle timer calls it 3 s after the last motion.
    void hideIdleCursor();
    // Ends what is in progress so that the program can quit at once: polling stops, a read that
    // waits ends at its next pass, and no more boxes open.
    void stopForExit();

    void Cmd_StartStop_Click();
    void Timer1_Timer();
    void ShowPicture(qint32 pictureNumber);
    // Fires when reads may have failed for --offline-after: shows the offline picture if they
    // have, or waits for the rest of the time.
    void Offline_Timer();

    bool running() const { return m_running; }
    // The failure the status line shows, with its code and without its time; else "polling" or
    // "idle".
    QString stationStatus() const;
    bool triggerLatched() const { return m_poll.latched(); }
    const QTimer &timer() const { return Timer1; }
    const QTimer &offlineTimer() const { return m_offlineTimer; }
    DebugTools &debugTools() { return m_debug; }
    Layout stationLayout() const { return m_layout; }
    const QTimer &cursorTimer() const { return m_cursorTimer; }
    PLCHostLink &hostLink() { return m_link; }

  signals:
    // What the station's monitoring counts; the window does not know who listens.
    void readFinished(qint32 code, qint64 durationNs); // code 0: success
    void pollingChanged(bool polling, int intervalMs);
    void stationStatusChanged(const QString &status);
    // A picture's result reaching the window: shown, or refused with its reason.
    void pictureDelivered(qint32 pictureNumber, const PictureLoad &load);

  protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void RefreshControls();
    void StartPolling();
    void StopPolling();
    void warn(const QString &text);
    void createControls();
    void showLoaded(const PictureRequest &request, const PictureLoad &load);
    qint32 readDevice(const QString &device, qint32 &value);
    void setStatus(const QString &text, const QString &bannerText);
    void announceStatus();
    void applyLayout();
    void requestShownPicture();
    void refreshBanner();
    // The scale pictures are asked for in: clip in the form layout unless --scale says otherwise.
    ScaleMode boxScale() const { return m_options.scaleIn(m_layout); }
    // The size pictures are asked for at: the box in device pixels when scaled.
    QSize requestSize() const;
    void noteReadFailure();
    void endOutage();

    // Declared first: the platform services outlive everything that uses them.
    std::unique_ptr<SocketControl> m_ownSocket;
    std::unique_ptr<EventPump> m_ownPump;
    std::unique_ptr<TickCounter> m_ownTicks;
    std::unique_ptr<MessageService> m_ownMessages;
    SocketControl *Winsock1;
    EventPump *m_pump;
    TickCounter *m_ticks;
    MessageService *m_messages;
    std::function<void(const QString &line)> m_errorOutput;
    std::unique_ptr<ScreenSaverInhibitor> m_ownScreenSaver;
    ScreenSaverInhibitor *m_screenSaver;
    const StationOptions m_options;
    const PictureName m_pictureName;

    DebugTools m_debug;
    TraceFilter m_trace;
    PLCHostLink m_link;
    PollCycle m_poll;
    PictureService m_pictures;
    QTimer Timer1;
    QTimer m_cursorTimer;
    Layout m_layout;
    QString m_shownPath;     // the last picture asked for; empty before the first
    QString m_linkStatus;    // the banner's text for a failed read; empty while reads succeed
    QString m_pictureStatus; // the banner's text for a picture that cannot be shown
    FallbackPictures m_fallbacks;
    QTimer m_offlineTimer;
    std::optional<quint32> m_failingSince; // the tick of the first failure since a good read

    bool m_running = false;
    bool m_warningOpen = false;
    bool m_ending = false;
    qint32 m_requestedPicture = 0; // only the latest request is ever delivered
    // The picture asked for has not been delivered yet: a resize's new rendering of it is not
    // another picture shown.
    bool m_deliveryPending = false;
    QString m_failure;                            // of the last read, if it failed
    QString m_announced = QStringLiteral("idle"); // the station status last announced

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QLineEdit *Txt_Dir = nullptr;
    QLineEdit *Txt_IP = nullptr;
    QLineEdit *Txt_Port = nullptr;
    QLineEdit *Txt_TriggerDev = nullptr;
    QLineEdit *Txt_PictNoDev = nullptr;
    QPushButton *Cmd_StartStop = nullptr;
    PictureBox *Picture1 = nullptr;
    QLabel *Lbl_Status = nullptr; // unattended mode only
    Banner *m_banner = nullptr;   // the picture layout only
};
