/*
 * Turns what happens at a station into JSON records, one compact object a line, and appends them
 * to the history's writer. openStationHistory builds the history from the options and opens it.
 * The event methods then gather their own fields, and record adds the common ones and hands the
 * line over. A successful open writes the start record and the first close the end record.
 * Remembered state for the link, the offline cover and the close keeps repeated signals from
 * leaving repeated records.
 */
#include "StationHistory.h"

#include <QJsonDocument>
#include <QSysInfo>
#include <utility>

namespace {

const char *scaleName(ScaleMode mode)
{
    switch (mode) {
    case ScaleMode::Clip:
        return "clip";
    case ScaleMode::Fit:
        return "fit";
    case ScaleMode::Shrink:
        return "shrink";
    }
    // Reached only by a value outside the three cases; without it such a value would run off the
    // end of a function that must return.
    return "clip";
}

} // namespace

QString defaultStationName()
{
    return QSysInfo::machineHostName();
}

std::shared_ptr<StationHistory> openStationHistory(const StationOptions &options,
                                                   const QMap<QString, QString> &given,
                                                   QString &error)
{
    if (!options.history)
        return nullptr;
    HistoryWriter::Settings settings;
    settings.path = *options.history;
    // Widened before multiplying: 2048 MiB is 2147483648 bytes, one more than a 32-bit int holds.
    settings.maxBytes = qint64(options.historyMaxMiB) * 1024 * 1024;
    settings.keep = options.historyKeep;
    auto history = std::make_shared<StationHistory>(
        settings, options.stationName.value_or(defaultStationName()));
    QString why;
    // On failure the new history is destroyed on return; as it never opened, its destructor
    // records no end.
    if (history->open(given, why))
        return history;
    error =
        QStringLiteral("pictlink: cannot open the history file %1 (%2)").arg(*options.history, why);
    return nullptr;
}

// Members are initialised in their declared order, so m_path copies the path before settings is
// moved into m_writer. Declaring m_writer first would leave m_path reading a moved-from object.
StationHistory::StationHistory(HistoryWriter::Settings settings, QString stationName, Clock clock,
                               std::unique_ptr<HistoryFile> file)
    : m_path(settings.path), m_writer(std::move(settings), std::move(file)),
      m_station(std::move(stationName)),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{}

QString StationHistory::timeText(const QDateTime &time)
{
    // The offset is in seconds and the sign is taken from it, while the digits come from its
    // absolute value. For -12600 the minutes are 210, which gives 3 and 30, so "-03:30"; dividing
    // the signed value would put a minus into both parts.
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// The common fields are inserted last, so they replace an event's field of the same name.
void StationHistory::record(const char *event, QJsonObject fields)
{
    fields.insert(QStringLiteral("time"), timeText(m_clock()));
    fields.insert(QStringLiteral("station"), m_station);
    fields.insert(QStringLiteral("schema"), kSchema);
    fields.insert(QStringLiteral("event"), QLatin1String(event));
    // Compact output holds no line break, and one inside a string is escaped, so the newline added
    // here ends exactly one record.
    m_writer.append(QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n');
}

StationHistory::~StationHistory()
{
    // The writer is a member and still alive here, so the end can be recorded; the wait is bounded
    // so that a slow file cannot hold up the exit for long.
    if (m_opened)
        close(std::chrono::seconds(2));
}

bool StationHistory::open(const QMap<QString, QString> &options, QString &error)
{
    if (!m_writer.open(error))
        return false;
    // Set only once the writer is open: the destructor goes by it to decide whether there is an
    // end to record.
    m_opened = true;
    QJsonObject given;
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        given.insert(it.key(), it.value());
    record("start", {{QStringLiteral("version"), QStringLiteral(PICTLINK_VERSION)},
                     {QStringLiteral("options"), given}});
    return true;
}

void StationHistory::close(std::chrono::milliseconds timeout)
{
    // A second call returns at once, without waiting, whatever its timeout; an explicit close
    // followed by the destructor leaves one end record.
    if (std::exchange(m_closed, true))
        return;
    record("end");
    (void)m_writer.drain(timeout);
}

void StationHistory::pollingChanged(bool polling, int intervalMs)
{
    if (polling)
        record("polling_started", {{QStringLiteral("interval_ms"), intervalMs}});
    else
        record("polling_stopped");
}

void StationHistory::readFinished(qint32 code)
{
    // Only a change of state is recorded. Codes 0, 512, 513, 0 give link_lost with 512, nothing
    // for 513, and link_recovered with 512 again, since m_lostWith keeps the first code until a
    // read succeeds.
    if (code != 0 && !m_lostWith) {
        m_lostWith = code;
        record("link_lost", {{QStringLiteral("code"), code}});
    } else if (code == 0 && m_lostWith) {
        record("link_recovered", {{QStringLiteral("code"), *m_lostWith}});
        m_lostWith.reset();
    }
}

void StationHistory::pictureDelivered(qint32 number, const PictureRequest &request,
                                      const PictureResult &load)
{
    QJsonObject fields{{QStringLiteral("number"), number}, {QStringLiteral("path"), request.path}};
    // A null image is what marks a refusal; its record carries the reason and text and none of the
    // file's fields.
    if (load.image.isNull()) {
        fields.insert(QStringLiteral("reason"), QLatin1String(refusalName(load.reason)));
        fields.insert(QStringLiteral("text"), load.error);
        record("picture_refused", fields);
        return;
    }
    const PictureSource &file = load.source;
    fields.insert(QStringLiteral("file_size"), file.size);
    // Nanoseconds are cut down to milliseconds: 1500999999 becomes 1500.
    fields.insert(QStringLiteral("file_modified"),
                  timeText(QDateTime::fromMSecsSinceEpoch(file.modifiedNs / 1000000)));
    fields.insert(QStringLiteral("sha256"), QString::fromLatin1(file.sha256.toHex()));
    // A null format is recorded as an empty string, so each picture_shown record has the field.
    fields.insert(QStringLiteral("format"), QLatin1String(load.format ? load.format : ""));
    fields.insert(QStringLiteral("scale"), QLatin1String(scaleName(request.scale)));
    fields.insert(QStringLiteral("drawn_width"), load.image.width());
    fields.insert(QStringLiteral("drawn_height"), load.image.height());
    fields.insert(QStringLiteral("cached"), load.fromCache);
    record("picture_shown", fields);
}

void StationHistory::offlineCovered()
{
    if (m_covered)
        return;
    m_covered = true;
    record("offline_covered");
}

void StationHistory::offlineUncovered()
{
    // An uncover without a cover before it is ignored, so the two events alternate in the file,
    // starting with a cover.
    if (!m_covered)
        return;
    m_covered = false;
    record("offline_uncovered");
}

void StationHistory::acknowledgement(Acknowledgement stage, qint32 picture, const QString &device,
                                     std::optional<qint32> code)
{
    QJsonObject fields{{QStringLiteral("number"), picture}, {QStringLiteral("device"), device}};
    // Without a code the field is left out rather than written as null or 0.
    if (code)
        fields.insert(QStringLiteral("code"), *code);
    switch (stage) {
    case Acknowledgement::Taken:
        record("ack_taken", fields);
        break;
    case Acknowledgement::Written:
        record("ack_written", fields);
        break;
    case Acknowledgement::Failed:
        record("ack_failed", fields);
        break;
    }
}

// The same fields serve both outcomes; only the event's name tells a written value from a failed
// one.
void StationHistory::shownWrite(bool written, qint64 value, const QString &device,
                                std::optional<qint32> code)
{
    QJsonObject fields{{QStringLiteral("value"), value}, {QStringLiteral("device"), device}};
    if (code)
        fields.insert(QStringLiteral("code"), *code);
    record(written ? "shown_written" : "shown_failed", fields);
}
