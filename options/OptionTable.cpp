/*
 * Holds the table of options with their names, help texts and setters, and the rules that tie
 * options together. A setter checks one text and stores it in StationOptions, returning an empty
 * string, or returns a phrase for what it expects, which the caller puts into its error message.
 * Setters run one at a time in the order the values come in, so a condition on two options cannot
 * be tested there. checkRules does that once the values from every source are in place, and
 * reports the first broken rule with the names of the options involved.
 */
#include "OptionTable.h"

#include "ConnectionMode.h"
#include "HostLinkGrammar.h"
#include "PictureName.h"
#include "PortNumber.h"

#include <QRegularExpression>
#include <initializer_list>
#include <utility>

// StationOptions value-initialises the mode it only declares.
static_assert(ConnectionMode{} == ConnectionMode::PerRead);

namespace {

// Takes any text, the empty one included. Options that must refuse some text test it before they
// call this.
QString setText(std::optional<QString> &field, const QString &value)
{
    field = value;
    return {};
}

// The patterns are compiled once, at the first device option, and shared by the setters
// afterwards. A run that names no device does not pay for them.
const HostLinkPatterns &devicePatterns()
{
    static const HostLinkPatterns patterns = [] {
        HostLinkPatterns p;
        p.compile();
        return p;
    }();
    return patterns;
}

QString setDevice(std::optional<QString> &field, const QString &value)
{
    // Checked before the assignment, so a refused name leaves the field as it was.
    if (!isDeviceName(devicePatterns(), value))
        return QStringLiteral("not a device name");
    field = value;
    return {};
}

// A device the station writes to, of the kind it needs.
QString setWrittenDevice(std::optional<QString> &field, const QString &value, DeviceKind kind)
{
    // For a word device DM1001 and DM1001.S pass while DM1001.H is refused; for a bit device
    // MR10001 passes, and a dot anywhere in the name is enough to refuse it.
    const bool bit = kind == DeviceKind::Bit;
    // A bit has no data format; the number is written in decimal, so not as .H.
    if (deviceKind(devicePatterns(), value) != kind ||
        (bit ? value.contains(u'.') : value.endsWith(QStringLiteral(".H"))))
        return bit ? QStringLiteral("a bit device: R, B, MR, LR, CR or VB, without a suffix")
                   : QStringLiteral("a word device: DM, EM, FM, ZF, W, TM, Z, AT, CM or VM, "
                                    "with .U, .S, .D, .L or none");
    field = value;
    return {};
}

// Takes exactly these two lower-case words; "1", "yes" or "True" are refused. They are also the
// words parseCommandLine supplies for --start and --no-start, so both sources share this path.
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

// One of a few names, each standing for a value; the error lists them: "a, b or c".
template <typename T>
QString setChoice(T &field, const QString &value,
                  std::initializer_list<std::pair<const char *, T>> choices)
{
    // Names are collected while they fail to match, so by the end of the loop the list holds every
    // choice and can serve as the error text.
    QStringList names;
    for (const auto &[name, choice] : choices) {
        if (value == QLatin1String(name)) {
            field = choice;
            return {};
        }
        names.append(QLatin1String(name));
    }
    // Needs at least one choice, since takeLast() may not be called on an empty list. For all,
    // failures and none the result reads "all, failures or none".
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// A whole number in ASCII digits within [lowest, highest], or nothing.
std::optional<qint64> wholeNumber(const QString &text, qint64 lowest, qint64 highest)
{
    // Signs, blanks and non-ASCII digits are refused, which toLongLong() alone would not do for
    // each of them. At most nine digits means at most 999999999, so the conversion cannot
    // overflow. Leading zeros count as digits: 0000000100 has ten and is refused.
    static const QRegularExpression digits(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,9}")));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const qint64 number = text.toLongLong();
    if (number < lowest || number > highest)
        return std::nullopt;
    return number;
}

// A whole number within [lowest, highest]; the error names the range and its unit.
template <typename T>
QString setNumber(T &field, const QString &value, qint64 lowest, qint64 highest, const char *unit)
{
    // The range test comes before the cast below, so the bounds a row passes must fit the type of
    // its field. For --interval 99 the text returned is "100 to 60000 ms", and the user reads "Bad
    // value '99' for --interval (100 to 60000 ms)."
    const std::optional<qint64> number = wholeNumber(value, lowest, highest);
    if (!number)
        return QStringLiteral("%1 to %2 %3").arg(lowest).arg(highest).arg(QLatin1String(unit));
    field = static_cast<T>(*number);
    return {};
}

// An IP address and a port, an IPv6 address in brackets: 0.0.0.0:9464, [::1]:9464. Only a
// literal: a name would have to be looked up before the window opens.
std::optional<ListenAddress> listenAddress(const QString &text)
{
    // The last colon is the one before the port, as an IPv6 address has colons of its own. In
    // [::1]:9464 it is at index 5, which leaves [::1] as the host and 9464 as the port.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0)
        return std::nullopt;
    QString host = text.left(colon);
    // The brackets are cut off because setAddress() takes the bare address. An address with colons
    // but no brackets is refused: in ::1:9464 nothing shows where the address ends and the port
    // begins.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        return std::nullopt;
    ListenAddress result;
    const std::optional<qint32> port = parsePort(text.mid(colon + 1));
    // setAddress() answers false for a host name, so localhost:9464 is refused here.
    if (!result.address.setAddress(host) || !port)
        return std::nullopt;
    result.port = quint16(*port);
    return result;
}

// One row an option: name, value name (nullptr for a flag), help text, setter, and a final true on
// those a settings file may not contain. The name is the command line option without its dashes
// and also the key in the settings file, so renaming a row breaks existing files. A setter's
// refusal text must not be empty, because an empty string means success. The order of rows is the
// order in the help.
const OptionRow kOptions[] = {
    {"host", "address", "The PLC's address (default localhost).",
     [](StationOptions &o, const QString &v) { return setText(o.host, v); }},
    {"port", "number", "The PLC's port, 1 to 65535 (default 8501).",
     [](StationOptions &o, const QString &v) {
         // parsePort serves as a test here; the text itself is what gets stored.
         if (!parsePort(v))
             return QStringLiteral("1 to 65535");
         return setText(o.port, v);
     }},
    {"trigger", "device", "The trigger bit device (default MR10000).",
     [](StationOptions &o, const QString &v) { return setDevice(o.triggerDevice, v); }},
    {"picture-device", "device", "The device that holds the picture number (default DM1000).",
     [](StationOptions &o, const QString &v) { return setDevice(o.pictureDevice, v); }},
    {"trigger-mode", "edge|change",
     "edge (default): a picture when the trigger bit rises; change: no trigger is read, the "
     "picture number is read at each tick and its picture shown at the first read after Start "
     "and whenever it differs from the last number read.",
     [](StationOptions &o, const QString &v) {
         return setChoice(o.triggerMode, v,
                          {{"edge", TriggerMode::Edge}, {"change", TriggerMode::Change}});
     }},
    {"shown-device", "device",
     "A word device (DM1001, DM1001.S ...) that gets the number of the picture on the screen "
     "each time one has been painted, or --shown-none's value when the picture cannot be shown "
     "(default: none, nothing is written).",
     [](StationOptions &o, const QString &v) {
         // Whether the value of --shown-none fits this device's format is left to checkRules,
         // because either option may be given first.
         return setWrittenDevice(o.shownDevice, v, DeviceKind::Word);
     }},
    {"shown-none", "value",
     "What --shown-device gets for a picture that cannot be shown (default 0); its data format "
     "must hold it.",
     [](StationOptions &o, const QString &v) {
         // The limits are the lowest signed and the highest unsigned 32-bit number, so values for
         // both kinds of format get through; the fit to the chosen device is tested later. Ten
         // digits stay far within 64 bits, so the conversion made before the match cannot overflow
         // on a text that matches. For other text its result is not used.
         static const QRegularExpression integer(
             QRegularExpression::anchoredPattern(QStringLiteral("-?[0-9]{1,10}")));
         const qint64 number = v.toLongLong();
         if (!integer.match(v).hasMatch() || number < -2147483648LL || number > 4294967295LL)
             return QStringLiteral("a whole number, -2147483648 to 4294967295");
         o.shownNone = number;
         return QString();
     }},
    {"ack-device", "device",
     "A bit device (MR10001 ...) the station sets when the operator acknowledges the picture "
     "on the screen: Enter, Space or a tap in the picture layout, a tap on the picture in the "
     "form layout; once per picture. The station never resets it: the PLC's program does.",
     [](StationOptions &o, const QString &v) {
         return setWrittenDevice(o.ackDevice, v, DeviceKind::Bit);
     }},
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
         // The pattern is parsed for its error alone and the text is stored. The parser's own
         // message becomes the expectation shown to the user, so it can name the exact problem.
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
         return setChoice(o.trace, v,
                          {{"all", TraceLevel::All},
                           {"failures", TraceLevel::Failures},
                           {"none", TraceLevel::None}});
     }},
    {"layout", "form|picture",
     "form (default): the window as drawn; picture: the window is the picture box, with failures "
     "in a banner across its bottom (needs --start and --unattended; Ctrl+Shift+F12 switches "
     "between the two).",
     [](StationOptions &o, const QString &v) {
         // Picture also calls for --start and --unattended. checkRules tests that, since they may
         // come later on the command line or from the other source.
         return setChoice(o.layout, v, {{"form", Layout::Form}, {"picture", Layout::Picture}});
     }},
    {"scale", "clip|fit|shrink",
     "clip: the picture at its own size from the box's top-left corner (the default in the form "
     "layout); fit: the whole picture as large as fits, centred (the default in the picture "
     "layout); shrink: as fit for a larger picture, a smaller one at its own size.",
     [](StationOptions &o, const QString &v) {
         // The default depends on the layout, so o.scale is assigned just when a valid name was
         // given. A local variable takes the choice first, and a bad value leaves o.scale
         // untouched.
         ScaleMode mode = ScaleMode::Clip;
         const QString expected = setChoice(
             mode, v,
             {{"clip", ScaleMode::Clip}, {"fit", ScaleMode::Fit}, {"shrink", ScaleMode::Shrink}});
         if (expected.isEmpty())
             o.scale = mode;
         return expected;
     }},
    {"screen", "name", "The monitor --fullscreen fills, by its name (the primary one by default).",
     [](StationOptions &o, const QString &v) { return setText(o.screen, v); }},
    {"max-picture-memory", "MiB",
     "Refuses a picture whose decoding would take more than this much memory, 1 to 65536 MiB "
     "(default 320: an 8000 x 6000 progressive photo fits).",
     [](StationOptions &o, const QString &v) {
         return setNumber(o.maxPictureMemoryMiB, v, 1, 65536, "MiB");
     }},
    {"orientation", "exif|ignore",
     "exif (default): a photo is turned as its EXIF orientation says, as photo viewers turn it; "
     "ignore: shown as stored, for pictures prepared for viewers that ignore the tag.",
     [](StationOptions &o, const QString &v) {
         return setChoice(
             o.orientation, v,
             {{"exif", PictureOrientation::Exif}, {"ignore", PictureOrientation::Ignore}});
     }},
    {"metrics", "address:port",
     "Serves /metrics (Prometheus's text format) and /health over HTTP at this address and "
     "port, e.g. 0.0.0.0:9464 (default: none). A port that cannot be opened ends start-up with "
     "status 1.",
     [](StationOptions &o, const QString &v) {
         // The result is assigned before it is tested, so text that does not parse leaves the
         // field empty. The caller ends the parse on the returned message and does not go on with
         // that state.
         o.metrics = listenAddress(v);
         if (!o.metrics)
             return QStringLiteral("an IP address and a port, e.g. 0.0.0.0:9464");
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
         return setNumber(o.offlineAfterSeconds, v, 0, 86400, "seconds");
     }},
    {"interval", "ms",
     "The poll interval, 100 to 60000 ms (default 1000). When given, a tick that falls due while "
     "a read is still running is skipped.",
     [](StationOptions &o, const QString &v) {
         // Giving the option has an effect beyond its number: by the help text, ticks are then
         // skipped during a running read. So --interval 1000 is not the same as leaving it out,
         // although 1000 is the default.
         return setNumber(o.intervalMs, v, 100, 60000, "ms");
     }},
    {"connection", "per-read|close|keep",
     "How reads use connections: per-read (default: a new one for each read, left open until the "
     "next), close (a new one for each read, closed when it ends) or keep (one for every read, "
     "made again when it is gone).",
     [](StationOptions &o, const QString &v) {
         // The first choice is also the value the mode has when nobody sets it, which the
         // static_assert near the top holds in place.
         return setChoice(o.connection, v,
                          {{"per-read", ConnectionMode::PerRead},
                           {"close", ConnectionMode::Close},
                           {"keep", ConnectionMode::Keep}});
     }},
    {"language", "ja|en",
     "The language of the station's own texts on the screen (the banner, the waiting screen, the "
     "maintenance screens): ja (default) or en. The window's captions, its message boxes and the "
     "trace lines stay as they are.",
     [](StationOptions &o, const QString &v) {
         return setChoice(o.language, v, {{"ja", Language::Japanese}, {"en", Language::English}});
     }},
    {"preload", nullptr,
     "Decodes every picture the name pattern can name in the folder ahead of its trigger, at the "
     "size the screen needs, smallest number first, and again when the folder changes; a "
     "triggered picture always goes first.",
     [](StationOptions &o, const QString &v) { return setFlag(o.preload, v); }},
    {"cache-memory", "MiB",
     "The memory for decoded pictures, 1 to 65536 MiB (default eight boxes' worth, at least 32); "
     "with --preload what does not fit is decoded when triggered. A 1920 x 1080 picture takes "
     "8 MiB.",
     [](StationOptions &o, const QString &v) {
         // The sizes in the help agree with 4 bytes a pixel: 1920 x 1080 x 4 is 8294400 bytes,
         // just under 8 MiB, and eight such boxes need about 63 MiB. Eight form boxes of 641 x 617
         // need about 12 MiB, so there the minimum of 32 applies.
         return setNumber(o.cacheMemoryMiB, v, 1, 65536, "MiB");
     }},
    {"maintenance-pin", "hash",
     "Asks for a PIN on a touch pad before maintenance opens from the picture layout: the hash "
     "'pictlink --hash-pin' prints for it (pbkdf2-sha256$...). Without it maintenance opens "
     "unasked.",
     [](StationOptions &o, const QString &v) {
         // The parsed hash is stored, not the text. As with --metrics, text that does not parse
         // leaves the field empty and the returned message ends the parse.
         o.maintenancePin = parsePinHash(v);
         if (!o.maintenancePin)
             return QStringLiteral("what 'pictlink --hash-pin' prints");
         return QString();
     }},
    {"connect-timeout", "ms",
     "The connect limit, 100 to 60000 ms (default 1000). When given, a tick that falls due "
     "while a read is still running is skipped, as with --interval.",
     [](StationOptions &o, const QString &v) {
         // As with --interval, giving the default of 1000 explicitly still changes how ticks are
         // handled, according to the help text.
         return setNumber(o.connectTimeoutMs, v, 100, 60000, "ms");
     }},
    {"station-name", "name",
     "The station's name in its history records and on the waiting screen (default the host "
     "name).",
     [](StationOptions &o, const QString &v) {
         // The blank test works on a trimmed copy, but the name is stored as given, with any
         // spaces around it.
         if (v.trimmed().isEmpty())
             return QStringLiteral("a name that is not blank");
         return setText(o.stationName, v);
     }},
    {"history", "file",
     "Appends a record of what the station did to this file, one JSON object a line: start and "
     "end, each picture shown (with its file's SHA-256) or refused, polling, the link lost and "
     "recovered, the offline picture, the writes to the PLC and the acknowledgements (default: "
     "none). A file that cannot be opened ends start-up with status 2.",
     [](StationOptions &o, const QString &v) {
         // An empty name is caught here, where the message can name the option or its line in the
         // file. Whether the file can be opened is not tested at this point.
         if (v.isEmpty())
             return QStringLiteral("a file name");
         return setText(o.history, v);
     }},
    {"history-max-mb", "MiB",
     "The history file's size at which it is renamed FILE.1 (the older ones moving up one) and a "
     "new one begun, 1 to 4096 MiB (default 64).",
     [](StationOptions &o, const QString &v) {
         return setNumber(o.historyMaxMiB, v, 1, 4096, "MiB");
     }},
    {"history-keep", "K",
     "The rotated history files kept, FILE.1 to FILE.K, the oldest dropped, 1 to 100 (default 8).",
     [](StationOptions &o, const QString &v) {
         // Together with --history-max-mb this bounds the disk space: at the defaults, 8 rotated
         // files of about 64 MiB and the current one come to roughly 576 MiB.
         return setNumber(o.historyKeep, v, 1, 100, "files");
     }},
    {"check-pictures", nullptr,
     "Checks the pictures PATH... (files, or folders taken whole) with no window and no "
     "polling: one line for each, as the viewer would decide it with --box, --scale and "
     "--max-picture-memory: shown, its format, size, the size drawn in the box, the memory "
     "estimate and the decode time; or refused, the reason's code and its words. Exit status 0 "
     "when every picture would be shown, 1 when any would be refused.",
     [](StationOptions &o, const QString &v) { return setFlag(o.checkPictures, v); }, true},
    {"render-picture", "file",
     "Writes to --output, as a PNG, the pixels the box would show of this picture (background "
     "included) with --box, --scale and --max-picture-memory, with no window; a picture that "
     "would be refused gives its line and exit status 1.",
     [](StationOptions &o, const QString &v) { return setText(o.renderPicture, v); }, true},
    {"box", "WxH",
     "The box --check-pictures and --render-picture place pictures in, in pixels, e.g. "
     "1920x1080 (default 641x617, the form layout's picture box).",
     [](StationOptions &o, const QString &v) {
         // The separator is a lower-case x and both numbers are required. Five digits at most keep
         // toInt() from overflowing; 40000x100 matches the pattern but is then refused by the
         // range.
         static const QRegularExpression size(
             QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,5})x([0-9]{1,5})")));
         const QRegularExpressionMatch m = size.match(v);
         // Read before hasMatch() is tested: without a match the captures are empty and convert to
         // 0, which the condition below refuses anyway.
         const int width = m.captured(1).toInt(), height = m.captured(2).toInt();
         if (!m.hasMatch() || width < 1 || height < 1 || width > 32767 || height > 32767)
             return QStringLiteral("a width and a height from 1 to 32767, e.g. 641x617");
         o.box = QSize(width, height);
         return QString();
     },
     true},
    {"output", "file", "The PNG file --render-picture writes.",
     [](StationOptions &o, const QString &v) { return setText(o.output, v); }, true},
};

// The picture commands: one at a time, each with what it works on, and their settings only with
// them.
std::optional<RuleBreak> checkPictureCommands(const StationOptions &options)
{
    // Names are given without dashes, the form in which parseCommandLine looks up file lines. The
    // options named in these rules are barred from the settings file, so their errors come out as
    // usage errors.
    const auto rule = [](const char *message, QStringList names) {
        return RuleBreak{QString::fromLatin1(message), std::move(names)};
    };
    // Tested first, so that giving both commands is reported as such and not as a missing path or
    // output.
    if (options.checkPictures && options.renderPicture)
        return rule("--check-pictures and --render-picture cannot be combined.",
                    {QStringLiteral("check-pictures"), QStringLiteral("render-picture")});
    // Relies on checkPaths having been filled from the positional arguments before the rules are
    // checked.
    if (options.checkPictures && options.checkPaths.isEmpty())
        return rule("--check-pictures needs a file or folder to check.",
                    {QStringLiteral("check-pictures")});
    if (options.renderPicture && !options.output)
        return rule("--render-picture needs --output.", {QStringLiteral("render-picture")});
    // The reverse of the rule above, so the two options are accepted only as a pair.
    if (options.output && !options.renderPicture)
        return rule("--output needs --render-picture.", {QStringLiteral("output")});
    // --scale and --max-picture-memory have no such rule, because the station uses them for its
    // own window too.
    if (options.box && !options.checkPictures && !options.renderPicture)
        return rule("--box needs --check-pictures or --render-picture.", {QStringLiteral("box")});
    return std::nullopt;
}

} // namespace

// The span refers to a constant array that lives as long as the program, so callers may keep it
// and pointers to its rows.
std::span<const OptionRow> optionTable()
{
    return kOptions;
}

// The match is exact and case-sensitive, on names without dashes. Options registered outside the
// table, such as config, give nullptr, which parseCommandLine relies on to skip them in its loop.
const OptionRow *findOption(const QString &name)
{
    for (const OptionRow &opt : kOptions)
        if (name == QLatin1String(opt.name))
            return &opt;
    return nullptr;
}

// Runs on the merged options, so a pair may be split between the settings file and the command
// line, and a value the command line has replaced no longer counts. It returns at the first broken
// rule, so a user with two mistakes sees them one after the other.
std::optional<RuleBreak> checkRules(const StationOptions &options)
{
    // No trigger is read in change mode: a trigger given there is a mistake to point out.
    if (options.triggerMode == TriggerMode::Change && options.triggerDevice)
        return RuleBreak{QStringLiteral("--trigger has no use with --trigger-mode change."),
                         {QStringLiteral("trigger"), QStringLiteral("trigger-mode")}};
    // shownNone takes part with its default when the option was not given. Without a shown device
    // the value goes unchecked, as there is no format to hold it against.
    if (options.shownDevice && !formatHolds(deviceFormat(*options.shownDevice), options.shownNone))
        return RuleBreak{QStringLiteral("--shown-none %1 does not fit %2's data format.")
                             .arg(options.shownNone)
                             .arg(*options.shownDevice),
                         {QStringLiteral("shown-none"), QStringLiteral("shown-device")}};
    // Only unattended mode keeps polling through failures; otherwise the first one stops it.
    if (options.offlinePicture && !options.unattended)
        return RuleBreak{QStringLiteral("--offline-picture needs --unattended."),
                         {QStringLiteral("offline-picture"), QStringLiteral("unattended")}};
    // With no button and no box to dismiss, the picture layout would otherwise be a dead station.
    if (options.layout == Layout::Picture && (!options.start || !options.unattended)) {
        // Collects just what is absent, so the message asks for no more than is needed. With
        // --start given and --unattended not, it reads "--layout picture needs --unattended."
        QStringList missing;
        if (!options.start)
            missing.append(QStringLiteral("start"));
        if (!options.unattended)
            missing.append(QStringLiteral("unattended"));
        QStringList shown;
        for (const QString &name : missing)
            shown.append(QStringLiteral("--") + name);
        // The option layout leads the list, so a layout set in the settings file gives the error
        // its line. The missing flags follow because the file may have set one of them to false,
        // and that line then serves if layout came from the command line.
        return RuleBreak{
            QStringLiteral("--layout picture needs %1.").arg(shown.join(QStringLiteral(" and "))),
            QStringList{QStringLiteral("layout")} + missing};
    }
    if (const std::optional<RuleBreak> broken = checkPictureCommands(options))
        return broken;
    return std::nullopt;
}
