#pragma once

#include "HistoryWriter.h"
#include "PictureRequest.h"
#include "PictureResult.h"
#include "StationOptions.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <functional>
#include <memory>
#include <optional>

// The records of the history, one JSON object a line, each with its time (ISO 8601 to the
// millisecond, with the UTC offset), the station's name, the schema's version and the event. The
// fields of each event are in docs/history.md; a change to them is a new schema version.
class StationHistory
{
  public:
    static constexpr int kSchema = 1;
    using Clock = std::function<QDateTime()>; // local time with its offset

    // An empty clock is the system's; a null file is the system's file at settings.path.
    StationHistory(HistoryWriter::Settings settings, QString stationName, Clock clock = {},
                   std::unique_ptr<HistoryFile> file = {});

    // Records the end, as close does, unless it was closed: a start-up that fails after the open
    // ends its record too.
    ~StationHistory();
    StationHistory(const StationHistory &) = delete;
    StationHistory &operator=(const StationHistory &) = delete;

    // Opens the file (see HistoryWriter::open) and records the start.
    bool open(const QMap<QString, QString> &options, QString &error);
    // Records the end, once, and waits at most timeout for every record to be written.
    void close(std::chrono::milliseconds timeout);

    void pollingChanged(bool polling, int intervalMs);
    // Each read's result: the first failure after a good read loses the link, the first good
    // read after failures recovers it; both name the first failure's code.
    void readFinished(qint32 code);
    void pictureDelivered(qint32 number, const PictureRequest &request, const PictureResult &load);
    // Covered each time the box changes; recorded once.
    void offlineCovered();
    void offlineUncovered();
    // The operator's acknowledgement of the picture shown: taken, then written or failed.
    enum class Acknowledgement { Taken, Written, Failed };
    void acknowledgement(Acknowledgement stage, qint32 picture, const QString &device,
                         std::optional<qint32> code = std::nullopt);
    // The number of the picture shown written to the PLC's device, or the write failed.
    void shownWrite(bool written, qint64 value, const QString &device,
                    std::optional<qint32> code = std::nullopt);

    // A record's time: "2026-12-30T09:05:01.042+09:00".
    static QString timeText(const QDateTime &time);

    HistoryWriter &writer() { return m_writer; }
    const QString &path() const { return m_path; }

  private:
    void record(const char *event, QJsonObject fields = {});

    const QString m_path;
    HistoryWriter m_writer;
    const QString m_station;
    const Clock m_clock;
    bool m_opened = false;
    bool m_closed = false;
    bool m_covered = false;
    std::optional<qint32> m_lostWith; // the first failure's code while the link is lost
};

// The name a station goes by when none is given: the host's, as the waiting screen shows it.
QString defaultStationName();

// The history --history asks for, opened (before the window toolkit starts, like the other
// checks of the settings) with its start recorded: the options given, by name. Null without
// the option, and when the file cannot be opened, error then saying why in one line.
std::shared_ptr<StationHistory> openStationHistory(const StationOptions &options,
                                                   const QMap<QString, QString> &given,
                                                   QString &error);
