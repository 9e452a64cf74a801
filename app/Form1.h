#pragma once

#include "DebugTools.h"
#include "MessageService.h"
#include "PLCHostLink.h"
#include "PictureService.h"
#include "PollCycle.h"

#include <QTimer>
#include <QWidget>
#include <memory>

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
};

// The viewer window: PLC address and devices, Start/Stop, the poll cycle and the picture.
class Form1 : public QWidget
{
    Q_OBJECT
  public:
    explicit Form1(const Form1Services &services = {}, QWidget *parent = nullptr);
    ~Form1() override;

    // Start-up, run before the window is first shown; false means the program must end.
    bool Form_Load();

    void Cmd_StartStop_Click();
    void Timer1_Timer();
    void ShowPicture(qint32 pictureNumber);

    bool running() const { return m_running; }
    bool triggerLatched() const { return m_poll.latched(); }
    const QTimer &timer() const { return Timer1; }
    DebugTools &debugTools() { return m_debug; }
    PLCHostLink &hostLink() { return m_link; }

  private:
    void RefreshControls();
    void StartPolling();
    void StopPolling();
    void warn(const QString &text);
    void createControls();
    void showLoaded(const QString &path, const PictureLoad &load);

    // Declared first: the platform services outlive everything that uses them.
    std::unique_ptr<SocketControl> m_ownSocket;
    std::unique_ptr<EventPump> m_ownPump;
    std::unique_ptr<TickCounter> m_ownTicks;
    std::unique_ptr<MessageService> m_ownMessages;
    SocketControl *Winsock1;
    EventPump *m_pump;
    TickCounter *m_ticks;
    MessageService *m_messages;

    DebugTools m_debug;
    PLCHostLink m_link;
    PollCycle m_poll;
    PictureService m_pictures;
    QTimer Timer1;

    bool m_running = false;
    bool m_warningOpen = false;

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
};
