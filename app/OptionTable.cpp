#include "OptionTable.h"

#include "HostLinkGrammar.h"
#include "PictureName.h"
#include "PortNumber.h"

#include <QRegularExpression>

namespace {

QString setText(std::optional<QString> &field, const QString &value)
{
    field = value;
    return {};
}

QString setDevice(std::optional<QString> &field, const QString &value)
{
    static const HostLinkPatterns patterns = [] {
        HostLinkPatterns p;
        p.compile();
        return p;
    }();
    if (!isDeviceName(patterns, value))
        return QStringLiteral("not a device name");
    field = value;
    return {};
}

QString setFlag(bool &field, const QString &value)
{
    if (value == u"true")
        field = true;
    else if (value == u"false")
        field = false;
    else
        return QStringLiteral("true or false");
    return {};
}

// A whole number in ASCII digits within [lowest, highest], or nothing.
std::optional<qint64> wholeNumber(const QString &text, qint64 lowest, qint64 highest)
{
    static const QRegularExpression digits(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,9}")));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const qint64 number = text.toLongLong();
    if (number < lowest || number > highest)
        return std::nullopt;
    return number;
}

const OptionSpec kOptions[] = {
    {"host", "address", "The PLC's address (default localhost).",
     [](StationOptions &o, const QString &v) { return setText(o.host, v); }},
    {"port", "number", "The PLC's port, 1 to 65535 (default 8501).",
     [](StationOptions &o, const QString &v) {
         if (!parsePort(v))
             return QStringLiteral("1 to 65535");
         return setText(o.port, v);
     }},
    {"trigger", "device", "The trigger bit device (default MR10000).",
     [](StationOptions &o, const QString &v) { return setDevice(o.triggerDevice, v); }},
    {"picture-device", "device", "The device that holds the picture number (default DM1000).",
     [](StationOptions &o, const QString &v) { return setDevice(o.pictureDevice, v); }},
    {"dir", "folder",
     "The folder of the pictures N.jpg (default the program's own folder, /usr/bin once "
     "installed).",
     [](StationOptions &o, const QString &v) {
         // What the system's encoding could not decode arrives as U+FFFD; such a folder can never
         // be opened by that name, so every picture would fail.
         if (v.contains(QChar::ReplacementCharacter))
             return QStringLiteral("not valid text in the system's encoding");
         return setText(o.dir, v);
     }},
    {"picture-name", "pattern",
     "The picture's file name in the folder: {n} is the number, {n:W} the number zero-padded to "
     "W digits (1 to 9); sub-folders allowed, no '..' (default {n}.jpg).",
     [](StationOptions &o, const QString &v) {
         QString error;
         if (!PictureName::parse(v, &error))
             return error;
         o.pictureName = v;
         return QString();
     }},
    {"start", nullptr, "Starts polling once start-up is done, as the button would.",
     [](StationOptions &o, const QString &v) { return setFlag(o.start, v); }},
    {"fullscreen", nullptr, "Opens the window full screen.",
     [](StationOptions &o, const QString &v) { return setFlag(o.fullscreen, v); }},
    {"unattended", nullptr,
     "For a station nobody watches: a failed read shows its time and code in a status line and "
     "polling goes on; no message box; if start-up fails, the program ends with status 1.",
     [](StationOptions &o, const QString &v) { return setFlag(o.unattended, v); }},
    {"trace", "all|failures|none",
     "Trace lines on standard error: all (default), failures (the start-up line, failed "
     "operations and pictures that cannot be shown only; a failure that repeats is counted once "
     "a minute) or none.",
     [](StationOptions &o, const QString &v) {
         if (v == u"all")
             o.trace = TraceLevel::All;
         else if (v == u"failures")
             o.trace = TraceLevel::Failures;
         else if (v == u"none")
             o.trace = TraceLevel::None;
         else
             return QStringLiteral("all, failures or none");
         return QString();
     }},
    {"max-picture-memory", "MiB",
     "Refuses a picture whose decoding would take more than this much memory, 1 to 65536 MiB "
     "(default 320: an 8000 x 6000 progressive photo fits).",
     [](StationOptions &o, const QString &v) {
         const std::optional<qint64> mib = wholeNumber(v, 1, 65536);
         if (!mib)
             return QStringLiteral("1 to 65536 MiB");
         o.maxPictureMemoryMiB = *mib;
         return QString();
     }},
    {"missing-picture", "file",
     "Shows this picture (JPEG, PNG or BMP) in the box whenever a picture cannot be shown, "
     "instead of the grey box; the reason still goes to the trace.",
     [](StationOptions &o, const QString &v) { return setText(o.missingPicture, v); }},
    {"offline-picture", "file",
     "With --unattended: shows this picture instead of the last instruction once reads have "
     "failed for --offline-after seconds; the picture shown before comes back when a read "
     "succeeds.",
     [](StationOptions &o, const QString &v) { return setText(o.offlinePicture, v); }},
    {"offline-after", "seconds",
     "How long reads must fail before the offline picture is shown, 0 to 86400 (default 10; 0: "
     "at the first failure).",
     [](StationOptions &o, const QString &v) {
         const std::optional<qint64> seconds = wholeNumber(v, 0, 86400);
         if (!seconds)
             return QStringLiteral("0 to 86400 seconds");
         o.offlineAfterSeconds = int(*seconds);
         return QString();
     }},
    {"interval", "ms",
     "The poll interval, 100 to 60000 ms (default 1000). When given, a tick that falls due while "
     "a read is still running is skipped.",
     [](StationOptions &o, const QString &v) {
         const std::optional<qint64> ms = wholeNumber(v, 100, 60000);
         if (!ms)
             return QStringLiteral("100 to 60000 ms");
         o.intervalMs = int(*ms);
         return QString();
     }},
    {"connection", "per-read|close|keep",
     "How reads use connections: per-read (default: a new one for each read, left open until the "
     "next), close (a new one for each read, closed when it ends) or keep (one for every read, "
     "made again when it is gone).",
     [](StationOptions &o, const QString &v) {
         if (v == u"per-read")
             o.connection = ConnectionMode::PerRead;
         else if (v == u"close")
             o.connection = ConnectionMode::Close;
         else if (v == u"keep")
             o.connection = ConnectionMode::Keep;
         else
             return QStringLiteral("per-read, close or keep");
         return QString();
     }},
    {"connect-timeout", "ms", "The connect limit, 100 to 60000 ms (default 1000).",
     [](StationOptions &o, const QString &v) {
         const std::optional<qint64> ms = wholeNumber(v, 100, 60000);
         if (!ms)
             return QStringLiteral("100 to 60000 ms");
         o.connectTimeoutMs = quint32(*ms);
         return QString();
     }},
};

} // namespace

std::span<const OptionSpec> optionTable()
{
    return kOptions;
}

const OptionSpec *findOption(const QString &name)
{
    for (const OptionSpec &spec : kOptions)
        if (name == QLatin1String(spec.name))
            return &spec;
    return nullptr;
}

std::optional<RuleBreak> checkRules(const StationOptions &options)
{
    // Only unattended mode keeps polling through failures; otherwise the first one stops it.
    if (options.offlinePicture && !options.unattended)
        return RuleBreak{QStringLiteral("--offline-picture needs --unattended."),
                         {QStringLiteral("offline-picture"), QStringLiteral("unattended")}};
    return std::nullopt;
}
