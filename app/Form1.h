#pragma once

#include "DebugTools.h"
#include "FallbackPictures.h"
#include "MessageService.h"
#include "PLCHostLink.h"
#include "PictureName.h"
#include "PictureService.h"
#include "PollCycle.h"
#include "StationOptions.h"
#include "TraceFilter.h"

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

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
    // Shows the window, full screen if the options ask for it.
    void showStation();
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
    bool triggerLatched() const { return m_poll.latched(); }
    const QTimer &timer() const { return Timer1; }
    const QTimer &offlineTimer() const { return m_offlineTimer; }
    DebugTools &debugTools() { return m_debug; }
    PLCHostLink &hostLink() { return m_link; }

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void RefreshControls();
    void StartPolling();
    void StopPolling();
    void warn(const QString &text);
    void createControls();
    void showLoaded(const PictureRequest &request, const PictureLoad &load);
    qint32 readDevice(const QString &device, qint32 &value);
    void setStatus(const QString &text);
    ScaleMode boxScale() const { return ScaleMode::Clip; }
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
    const StationOptions m_options;
    const PictureName m_pictureName;

    DebugTools m_debug;
    TraceFilter m_trace;
    PLCHostLink m_link;
    PollCycle m_poll;
    PictureService m_pictures;
    QTimer Timer1;
    FallbackPictures m_fallbacks;
    QTimer m_offlineTimer;
    std::optional<quint32> m_failingSince; // the tick of the first failure since a good read

    bool m_running = false;
    bool m_warningOpen = false;
    bool m_ending = false;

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
};
