#pragma once

#include "MessageService.h"
#include "PictureRequest.h"
#include "PinGate.h"
#include "ScreenSaver.h"
#include "StationOptions.h"

#include <QHash>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

class Banner;
class MaintenanceCorner;
class WaitingScreen;
class QLabel;
class QLineEdit;
class QPushButton;
class PictureBox;
class PinPad;
class Station;
enum class AckState;

// What the window takes from the platform; each one left null is the real one.
struct WindowServices {
    MessageService *messages = nullptr;
    // Held off while polling in the picture layout; null: the session's, over D-Bus.
    ScreenSaverInhibitor *screenSaver = nullptr;
    // Where the maintenance PIN is checked; empty: Qt's thread pool.
    PinGate::Runner pinRunner = {};
};

// The viewer window: PLC address and devices, Start/Stop, the poll timer and the picture. What
// the station does it leaves to the station: each handler hands it what the fields hold.
class Form1 : public QWidget
{
    Q_OBJECT
  public:
    // The station must outlive the window, which stops asking it for the drawn box as it goes.
    explicit Form1(Station &station, const WindowServices &services = {},
                   const StationOptions &options = {}, QWidget *parent = nullptr);
    ~Form1() override;

    // The size of the form layout's picture box as drawn, in pixels.
    static QSize pictureBoxSize();

    // Start-up, run before the window is first shown; false means the program must end. The
    // options' presets replace the defaults, and --start presses the button at the end.
    bool Form_Load();
    // Shows the window; full screen if the options ask for it, on the screen they name, taking
    // that screen's geometry itself (no window manager may be there to do it).
    void showStation();
    // Switches between the picture and the form layout (Ctrl+Shift+F12 in the picture layout).
    void switchLayout();
    // The maintenance chord or a long press in the top-left corner: from the picture layout,
    // through the PIN pad when a PIN is set.
    void askForMaintenance();
    const PinPad *pinPad() const { return m_pinPad; }
    MaintenanceCorner *maintenanceCorner() const { return m_corner; }
    WaitingScreen *waitingScreen() const { return m_waiting; }
    // Maintenance (the form opened from the picture layout) closes by itself after this long
    // without input; the idle timer calls the check once a second, on the station's clock.
    static constexpr quint32 kMaintenanceIdleMs = 5 * 60 * 1000;
    void checkMaintenanceIdle();
    bool inMaintenance() const;
    // Hides the mouse cursor; the picture layout's idle timer calls it 3 s after the last motion.
    void hideIdleCursor();
    // Ends what is in progress so that the program can quit at once: polling stops, a read that
    // waits ends at its next pass, and no more boxes open.
    void stopForExit();

    void Cmd_StartStop_Click();
    void Timer1_Timer();
    void ShowPicture(qint32 pictureNumber);

    const QTimer &timer() const { return Timer1; }
    Layout stationLayout() const { return m_layout; }
    const QTimer &cursorTimer() const { return m_cursorTimer; }

  protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

  private:
    void RefreshControls();
    void StartPolling();
    void StopPolling();
    void warn(const QString &text);
    void createControls();
    void connectStation();
    void showLinkStatus(const QString &text, const QString &bannerText);
    void drawPicture(const QImage &image, ScaleMode scale);
    void showRefusal(const QString &message, const QImage &standIn, ScaleMode scale);
    void applyLayout();
    // A press or release of a tap or click on target (Picture1 or the window); true when it is
    // taken here.
    bool tapped(QWidget *target, QEvent *event);
    // Whether a tap or click released at this point of the window acknowledges the picture.
    bool acknowledgesAt(QPointF point) const;
    bool pinPadOpen() const;
    // A press and its release on Picture1, from a mouse or a touch screen.
    void pressed(quint64 timestamp);
    void released(quint64 timestamp, QPointF point);
    void showAckState(AckState state);
    void refreshStatusLine();
    // In maintenance the form is drawn larger, to fill the window; 1 draws it as designed.
    void placeForm(qreal scale);
    // askAgain: ask the station for the picture when the band changed the picture's area.
    void refreshBanner(bool askAgain = true);
    // The scale pictures are asked for in: clip in the form layout unless --scale says otherwise.
    ScaleMode boxScale() const { return m_options.scaleIn(m_layout); }
    // The size pictures are asked for at: the box in device pixels when scaled.
    QSize requestSize() const;

    Station &m_station;
    std::unique_ptr<MessageService> m_ownMessages;
    MessageService *m_messages;
    std::unique_ptr<ScreenSaverInhibitor> m_ownScreenSaver;
    ScreenSaverInhibitor *m_screenSaver;
    const StationOptions m_options;

    QTimer Timer1;
    QTimer m_cursorTimer;
    Layout m_layout;
    QString m_linkStatus;    // the banner's text for a failed read; empty while reads succeed
    QString m_pictureStatus; // the banner's text for a picture that cannot be shown
    QString m_stoppedSince;  // when polling was last stopped, "hh:mm:ss"; empty while it runs
    bool m_warningOpen = false;
    std::optional<quint64> m_pressedAt; // the event time of a press on Picture1 not yet released
    QString m_ackText;                  // what the status line says of the acknowledgement
    QString m_statusText;               // the status line's text for a failed read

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
    QLabel *Lbl_Status = nullptr;       // unattended mode, or with --ack-device
    QLabel *m_ackBadge = nullptr;       // the picture layout with --ack-device
    Banner *m_banner = nullptr;         // the picture layout only
    std::unique_ptr<PinGate> m_pinGate; // with --maintenance-pin only
    PinPad *m_pinPad = nullptr;
    // The picture layout only: the corner's long press, the way back, the idle limit.
    MaintenanceCorner *m_corner = nullptr;
    WaitingScreen *m_waiting = nullptr;
    QPushButton *Cmd_BackToPicture = nullptr;
    QTimer m_maintenanceIdle;
    quint32 m_lastInput = 0;
    QHash<QWidget *, QRect> m_drawnGeometry; // each control where the form draws it
};
