#pragma once

#include "FallbackPictures.h"
#include "HistoryWriter.h"
#include "PictureRequest.h"
#include "PictureResult.h"
#include "StationOptions.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class DebugTools;
class EventPump;
class FolderWatcher;
class PLCHostLink;
class PictureRunner;
class SocketControl;
class StationHistory;
class TickCounter;
enum class ConnectCause; // HostLinkCodes.h: the window needs no host-link header

// The start-up failure's text: boxed by the window, or written to standard error when unattended.
inline const QString kInitFailed = QStringLiteral("Winsockコントロールの初期化に失敗しました。");

// What the station takes from the platform; each one left null is the real one.
struct StationServices {
    SocketControl *socket = nullptr;
    EventPump *pump = nullptr;
    TickCounter *ticks = nullptr;
    PictureRunner *pictureRunner = nullptr; // null: decode on the program's own threads
    PictureLimits pictureLimits;
    // Receives what goes to standard error besides the default trace output: the start-up
    // failure in unattended mode and the filtered trace lines. Empty: standard error.
    std::function<void(const QString &line)> errorOutput = {};
    // The pictures --missing-picture and --offline-picture name, decoded at start-up.
    FallbackPictures fallbackPictures = {};
    // The time of day the status texts give, "hh:mm:ss". Empty: the system's.
    std::function<QString()> timeOfDay = {};
    // --preload's watch on the picture folder; null: Qt's file system watcher.
    FolderWatcher *folderWatcher = nullptr;
    // --history's file, opened at start-up (openStationHistory); null: nothing is recorded.
    std::shared_ptr<StationHistory> history = {};
};

// Where pictures are drawn: the size they are made for (device pixels when scaled) and how.
struct DrawnBox {
    QSize size;
    ScaleMode scale = ScaleMode::Clip;
};

// What a write to the PLC was for: the shown device or the acknowledgement bit.
enum class WriteRole { Shown, Acknowledgement };

// One write to the PLC, as the station reports it. code is 0 when the PLC took it, the link's
// code when it failed (it is tried again at the next tick while it still applies), and -1 for a
// value the device's data format cannot hold (never sent).
struct PlcWrite {
    WriteRole role = WriteRole::Shown;
    QString device;
    qint64 value = 0;
    qint32 pictureNumber = 0; // the picture the write is about
    qint32 code = 0;
};
inline constexpr qint32 kWriteOutOfRange = -1;

// Where the operator's acknowledgement of the picture on the screen stands, for the badge and
// the status line.
enum class AckState {
    None,    // not acknowledged (or no picture to acknowledge)
    Sending, // taken, not yet written
    Done,    // the PLC has the bit
    NotSent, // the PLC could not be reached; tried again at the next good tick
};

// What a station does, apart from its window: the poll over the host link, the trace, the
// picture asked for and its decoding, the fallback pictures, the outage and the station status.
// The window hands it what its fields hold at each tick and draws what it signals; the fleet
// integrations count what it signals.
class Station : public QObject
{
    Q_OBJECT
  public:
    explicit Station(const StationServices &services = {}, const StationOptions &options = {},
                     QObject *parent = nullptr);
    ~Station() override;

    // Start-up: the trace's first line and the link's initialisation. False means the program
    // must end; in unattended mode the reason has then been written to standard error.
    bool init();
    // Where pictures are drawn, asked each time one is placed or asked for, so it must stay
    // callable while it is set. Without one no picture is asked for, and the offline picture is
    // placed in a box of no pixels.
    void setDrawnBox(std::function<DrawnBox()> box);

    // The window times the ticks: it starts and stops its timer (and the screen saver) with
    // these, and the station only reads when ticked.
    void startPolling(const QString &host, qint32 port);
    void stopPolling();
    // Ends what is in progress so that the program can quit at once: polling stops, a read that
    // waits ends at its next pass, and its failure is neither reported nor shown.
    void stopForExit();
    bool ending() const { return m_ending; }

    // What one poll tick asks of the window; nothing for a tick skipped or without an edge.
    struct Tick {
        std::optional<qint32> picture; // a rising edge: show this picture
        // Attended mode: a read failed. The window boxes it, then stops polling; until then the
        // station polls on.
        bool failureToShow = false;
    };
    // One poll tick over the devices the window's fields hold now. A read waits in the event
    // pump, so a Stop, the next tick or a picture's result may run inside it: a nested tick is
    // refused by the link (busy), or skipped unattended, with --interval and with
    // --connect-timeout.
    Tick tick(const QString &triggerDevice, const QString &pictureDevice);
    // Asks for a numbered picture from the folder; until it is ready the box keeps the last one.
    void showPicture(const QString &folder, qint32 pictureNumber);
    // The drawn box changed: the shown picture, and the offline picture if it covers the box,
    // are made again for it.
    void boxChanged();
    // The window has drawn the latest picture (or refusal) it was given: what the shown device
    // gets, and what an acknowledgement is for. The window calls it at every paint; only the
    // first paint of each picture counts.
    void picturePainted();
    // The operator acknowledges the picture on the screen (with --ack-device): taken once per
    // picture, and only for a picture painted and not covered by the offline picture.
    void acknowledge();
    AckState ackState() const { return m_ackState; }
    // The folder pictures are shown from, as the window's field holds it at Start: with
    // --preload its pictures are decoded ahead of their triggers.
    void setPictureFolder(const QString &folder);
    // Fires when reads may have failed for --offline-after: covers the box with the offline
    // picture if they have, or waits for the rest of the time.
    void Offline_Timer();

    bool running() const { return m_running; }
    // The number of the picture last asked for, for the operator's texts.
    qint32 requestedPicture() const { return m_requestedPicture; }
    // The time of day as the status texts give it, "hh:mm:ss".
    QString timeOfDay() const;
    // The window's tick interval, which the station reports with pollingChanged.
    int intervalMs() const { return m_options.intervalMs.value_or(1000); }
    // The failure the status line shows, with its code and without its time; else "polling" or
    // "idle".
    QString stationStatus() const;
    bool triggerLatched() const;
    const QTimer &offlineTimer() const { return m_offlineTimer; }
    DebugTools &debugTools();
    PLCHostLink &hostLink();
    // The station's millisecond tick counter (the tests' fake clock), for the window's own
    // timings: a long press, maintenance left idle.
    TickCounter *ticks();
    quint32 now();

    // Records the end and waits a little for the history to be written, as the program ends.
    void closeHistory();
    // All zero without --history.
    HistoryCounts historyCounts() const;

  signals:
    // code 0: success; cause says why a connect failed (codes 512 and 513), else None.
    void readFinished(qint32 code, qint64 durationNs, ConnectCause cause);
    void pollingChanged(bool polling, int intervalMs);
    void stationStatusChanged(const QString &status);
    // Unattended mode: the status line's text and the banner's for a failed read; both empty
    // once a read succeeds. The status line gives the latest failure's time, the banner the
    // time the outage began ("hh:mm:ss から").
    void linkStatusChanged(const QString &statusLine, const QString &bannerText);
    // A picture's first delivery after it was asked for: shown, or refused with its reason.
    void pictureDelivered(qint32 pictureNumber, const PictureResult &load,
                          const PictureRequest &request);
    // What the box draws: each delivery, the first and those made again for a new box.
    void pictureReady(const QImage &image, ScaleMode scale);
    // standIn is --missing-picture placed in the box, or null; message says why in words.
    void pictureRefused(const QString &message, const QImage &standIn, ScaleMode scale);
    // The offline picture placed in the box; again, replacing it, each time the box changes.
    void offlineCovered(const QImage &image, ScaleMode scale);
    void offlineUncovered();
    // The first paint of a picture asked for: shown, or refused (the grey box or the stand-in);
    // request is what it was asked for as (path, box, scale mode).
    void picturePaintedFirst(qint32 pictureNumber, bool refused, const PictureRequest &request);
    // The operator acknowledged the picture with this number; writeFinished says what became of
    // the write.
    void acknowledgementTaken(qint32 pictureNumber);
    void ackStateChanged(AckState state);
    // Every write's outcome, and a value that was not written because its format cannot hold it.
    void writeFinished(const PlcWrite &write);
    // --preload: a picture of the folder decoded ahead of its trigger; held is false when it did
    // not fit in --cache-memory (or its file is too new to be trusted) and will be decoded when
    // triggered. A refused one has load.reason.
    void picturePreloaded(const PictureResult &load, bool held, qint64 bytesHeld);

  private:
    struct Parts;

    qint32 readDevice(const QString &device, qint32 &value);
    void showLoaded(const PictureRequest &request, const PictureResult &load);
    void requestShownPicture();
    void preloadForTheBox();
    void coverWithOffline();
    void setLinkStatus(const QString &statusLine, const QString &bannerText);
    void announceStatus();
    void noteReadFailure();
    void endOutage();
    // While a tick reads or a write waits: a Stop leaves the connection to it.
    bool inExchange() const;
    void queueWrite(const PlcWrite &write);
    void dropAcknowledgement();
    void setAckState(AckState state);
    void sendWrites();
    void historyFailingChanged();

    const StationOptions m_options;
    std::unique_ptr<Parts> m_parts;
    std::function<DrawnBox()> m_box;
    FallbackPictures m_fallbacks;
    std::function<QString()> m_timeOfDay;
    QTimer m_offlineTimer;
    std::optional<quint32> m_failingSince; // the tick of the first failure since a good read
    bool m_offlineShown = false;           // covers the box, so a new box is covered again

    bool m_running = false;
    bool m_ending = false;
    QString m_shownPath; // the last picture asked for; empty before the first
    qint32 m_requestedPicture = 0;
    // The picture asked for has not been delivered yet: a new box's rendering of it is not
    // another picture shown.
    bool m_deliveryPending = false;
    QString m_failure; // of the last read, if it failed
    // Each picture asked for gets the next number; what is delivered and painted carries it.
    quint64 m_pictureSerial = 0;
    quint64 m_deliveredSerial = 0;
    qint32 m_deliveredNumber = 0;
    PictureRequest m_deliveredRequest;
    bool m_deliveredRefused = false;
    quint64 m_paintedSerial = 0;
    qint32 m_paintedNumber = 0;
    // The writes waiting for the next tick, one per device: a newer one replaces an older.
    std::optional<PlcWrite> m_shownWrite;
    std::optional<PlcWrite> m_ackWrite;
    bool m_writing = false;
    bool m_ackable = false; // a painted picture, not refused, that may be acknowledged
    AckState m_ackState = AckState::None;
    // What was last signalled, so that a repeat is not signalled again.
    QString m_announced = QStringLiteral("idle");
    QString m_statusLine;
    QString m_linkBanner;
    QString m_outageSince;
    QString m_pictureFolder; // for --preload // the time of the outage's first failure; empty while
                             // reads succeed
    QString m_historyFailing; // why the history cannot be written, as last traced
};
