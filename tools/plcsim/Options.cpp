/*
 * Turns the command line into a Config, or into a message and an exit kind. kOptions describes the
 * options apart from help and version: parseOptions registers its rows with QCommandLineParser
 * and, after a successful parse, runs their apply functions in the order of kCheckOrder, each
 * checking its text and storing the result. That order matters because some checks read fields
 * that earlier ones have stored. Defaults go through the same functions as given values. The first
 * failing check ends the work and leaves config partly filled, so it is complete only when the
 * result is Run.
 */
#include "Options.h"

#include "HelpText.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>
#include <iterator>
#include <string_view>

namespace plcsim {

namespace {

// One command-line option. The help lists the rows in the table's order, each with its value
// name and help text.
struct OptionRow {
    const char *name = nullptr;
    const char *valueName = nullptr;    // null for a flag
    const char *defaultValue = nullptr; // checked and stored when the option is not given
    bool repeatable = false;            // every value given is stored; otherwise only the last
    const char *help = nullptr;
    // Checks `value` (empty for a flag) and stores it in `config`. Returns the whole error
    // message for a bad value, or an empty text.
    QString (*apply)(Config &config, const QString &value) = nullptr;
};

// The range is tested on the 64-bit number before narrowing; cast first, 4294967297 would become 1
// and pass as a port. On failure value is left as it was.
bool parseInt(const QString &text, int min, int max, int &value)
{
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < min || v > max)
        return false;
    value = int(v);
    return true;
}

// Seconds with an optional fraction, as milliseconds.
bool parseSeconds(const QString &text, double min, double max, int &ms)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // NaN compares false with both bounds, so the range tests alone would let the text "nan"
    // through.
    if (!ok || !std::isfinite(seconds) || seconds < min || seconds > max)
        return false;
    // Rounds to the nearest millisecond: 1.5 gives 1500. The callers' upper bound of 86400 seconds
    // gives 86400000, which fits an int.
    ms = int(std::lround(seconds * 1000));
    return true;
}

bool parseDeviceOption(const QString &text, Device &dev)
{
    return parseDevice(text.toLatin1(), dev) == Error::None;
}

// The cast to T is unchecked, so min and max have to lie within what the field can hold. A
// rejected value leaves the field alone.
template <typename T>
QString setNumber(T &field, const QString &value, int min, int max, const char *error)
{
    int number = 0;
    if (!parseInt(value, min, max, number))
        return QString::fromLatin1(error);
    field = T(number);
    return {};
}

QString setSeconds(int &ms, const QString &value, double min, double max, const char *error)
{
    return parseSeconds(value, min, max, ms) ? QString() : QString::fromLatin1(error);
}

QString setFlag(bool &field)
{
    field = true;
    return {};
}

QString setBind(Config &config, const QString &value)
{
    // Literal addresses only: the simulator never resolves host names.
    if (!config.bind.setAddress(value))
        return QStringLiteral("--bind needs an IP address, not '%1'").arg(value);
    return {};
}

QString addInitialValue(Config &config, const QString &item)
{
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    InitialValue initial;
    // The order of these tests matters: info() and effectiveFormat() look up the device type, and
    // a device that failed to parse may still have type -1, which is no valid index. The split is
    // at the first equals sign, so DM10.L=-5 gives the device DM10.L and the value -5, which is
    // then read in the .L format.
    if (eq < 0 || !parseDeviceOption(item.left(eq), initial.device) ||
        !parseValue(initial.device.effectiveFormat(), initial.device.info().storage,
                    item.mid(eq + 1).toLatin1(), initial.raw))
        return QStringLiteral("invalid --set '%1' (expected DEV=VALUE, e.g. DM1000=12)").arg(item);
    config.initial.append(initial);
    return {};
}

QString addReadOnly(Config &config, const QString &item)
{
    DeviceRange range;
    if (!parseDeviceRange(item.toLatin1(), range))
        return QStringLiteral("invalid --read-only '%1' (expected e.g. DM0-DM99 or MR500)")
            .arg(item);
    config.readOnly.append(range);
    return {};
}

// The option name is only used for the message. Any device type is accepted here; whether the
// picture device can hold the numbers is checked later, in setPictures.
QString setDevice(Device &field, const QString &value, const char *option)
{
    if (!parseDeviceOption(value, field))
        return QStringLiteral("invalid --%1 device '%2'").arg(QLatin1String(option), value);
    return {};
}

// The demo writes every number up to --pictures to --picture, which is stored before this.
QString setPictures(Config &config, const QString &value)
{
    if (!parseInt(value, 1, 65535, config.pictures))
        return QStringLiteral("--pictures needs a number 1-65535");
    quint32 raw = 0;
    // Trying the largest number is enough, as the smaller ones then fit too; raw itself is not
    // used. With --picture DM1000.S, 32767 pictures pass and 32768 do not. The default of 9 is
    // tested as well, so a bit device as --picture needs --pictures 1.
    if (!parseValue(config.picture.effectiveFormat(), config.picture.info().storage,
                    QByteArray::number(config.pictures), raw))
        return QStringLiteral("--picture device cannot hold picture number %1")
            .arg(config.pictures);
    return {};
}

// Its row has no default value (Faults starts at 0): only a gap that is given needs --chunk,
// which is stored before this.
QString setChunkGap(Config &config, const QString &value)
{
    if (!parseInt(value, 0, 600000, config.faults.chunkGapMs))
        return QStringLiteral("--chunk-gap needs milliseconds 0-600000");
    // 0 can only mean that --chunk was not given, since its own range starts at 1. A gap of 0
    // without --chunk is refused as well.
    if (config.faults.chunk == 0)
        return QStringLiteral("--chunk-gap needs --chunk");
    return {};
}

// Its row has no default value: only a demo has a next picture to hold back; --cycle is
// stored before this.
QString setWaitAck(Config &config, const QString &value)
{
    Device bit;
    if (!parseDeviceOption(value, bit) || bit.info().storage != Storage::Bit)
        return QStringLiteral("--wait-ack needs a bit device, not '%1'").arg(value);
    // The shortest period accepted is 0.01 seconds, stored as 10 ms, so 0 means that --cycle was
    // not given.
    if (config.cyclePeriodMs == 0)
        return QStringLiteral("--wait-ack needs --cycle");
    config.waitAck = bit;
    return {};
}

QString setOutage(Config &config, const QString &value)
{
    Faults &f = config.faults;
    const QStringList parts = value.split(QLatin1Char(','));
    // The comma separates the two fields, so fractions need a point: 2,5 is an outage that starts
    // after 2000 ms and lasts 5000 ms, and 2.5 alone is refused. The size test comes first because
    // at(1) needs a second part. AFTER may be 0, but FOR has to be at least 10 ms.
    if (parts.size() != 2 || !parseSeconds(parts.at(0), 0, 86400, f.outageAfterMs) ||
        !parseSeconds(parts.at(1), 0.01, 86400, f.outageForMs))
        return QStringLiteral("--outage needs AFTER,FOR in seconds (AFTER 0-86400, FOR "
                              "0.01-86400), e.g. 2,5");
    return {};
}

// Designated initializers must follow the member order of OptionRow; members left out keep null or
// false. When an option without a defaultValue is not given, its apply is not called and its
// Config field keeps its initial value. The lambdas capture nothing, which lets them convert to
// plain function pointers in a constexpr table, as checkedOnceEach needs.
constexpr OptionRow kOptions[] = {
    {.name = "bind",
     .valueName = "ADDR",
     .defaultValue = "127.0.0.1",
     .help = "IP address to listen on (default 127.0.0.1).",
     .apply = setBind},
    {.name = "port",
     .valueName = "N",
     .defaultValue = "8501",
     .help = "TCP port (default 8501); 0 picks a free one, printed on the first line.",
     .apply =
         [](Config &c, const QString &v) {
             return setNumber(c.port, v, 0, 65535, "--port needs a number 0-65535");
         }},
    {.name = "model",
     .valueName = "N",
     .defaultValue = "55",
     .help = "Model code answered to ?K, 0-99 (default 55).",
     .apply =
         [](Config &c, const QString &v) {
             return setNumber(c.model, v, 0, 99, "--model needs a number 0-99");
         }},
    {.name = "error-number",
     .valueName = "N",
     .defaultValue = "0",
     .help = "Error number answered to ?E until ER clears it, 0-999 (default 0).",
     .apply =
         [](Config &c, const QString &v) {
             return setNumber(c.errorNumber, v, 0, 999, "--error-number needs a number 0-999");
         }},
    {.name = "set",
     .valueName = "DEV=VALUE",
     .repeatable = true,
     .help = "Initial value, e.g. DM1000=12, MR10000=1, DM10.L=-5 (repeatable).",
     .apply = addInitialValue},
    {.name = "read-only",
     .valueName = "RANGE",
     .repeatable = true,
     .help = "Refuse client writes (E4) to a device or range, e.g. DM0-DM99 or MR500 "
             "(repeatable).",
     .apply = addReadOnly},
    {.name = "cycle",
     .valueName = "SECONDS",
     .help = "Run the demo with this period in seconds, fractions allowed (>= 0.01).",
     .apply =
         [](Config &c, const QString &v) {
             return setSeconds(c.cyclePeriodMs, v, 0.01, 86400,
                               "--cycle needs seconds between 0.01 and 86400");
         }},
    {.name = "pictures",
     .valueName = "N",
     .defaultValue = "9",
     .help = "Number of pictures the demo cycles through (default 9).",
     .apply = setPictures},
    {.name = "trigger",
     .valueName = "DEV",
     .defaultValue = "MR10000",
     .help = "Device the demo raises for each picture (default MR10000).",
     .apply = [](Config &c, const QString &v) { return setDevice(c.trigger, v, "trigger"); }},
    {.name = "picture",
     .valueName = "DEV",
     .defaultValue = "DM1000",
     .help = "Device the demo writes the picture number to (default DM1000).",
     .apply = [](Config &c, const QString &v) { return setDevice(c.picture, v, "picture"); }},
    {.name = "wait-ack",
     .valueName = "DEV",
     .help = "With --cycle: hold the trigger up until a client has set this bit device (the "
             "viewer's acknowledgement), then reset it, lower the trigger and raise it for the "
             "next picture half a period later, e.g. MR10001.",
     .apply = setWaitAck},
    {.name = "delay",
     .valueName = "MS",
     .defaultValue = "0",
     .help = "Wait this many milliseconds before each response.",
     .apply =
         [](Config &c, const QString &v) {
             return setNumber(c.faults.delayMs, v, 0, 600000,
                              "--delay needs milliseconds 0-600000");
         }},
    {.name = "silent",
     .help = "Accept and read requests, never answer.",
     .apply = [](Config &c, const QString &) { return setFlag(c.faults.silent); }},
    {.name = "close-after-request",
     .help = "Close the connection when a complete request arrives, unanswered.",
     .apply = [](Config &c, const QString &) { return setFlag(c.faults.closeAfterRequest); }},
    {.name = "close-after-response",
     .help = "Close the connection after sending each response.",
     .apply = [](Config &c, const QString &) { return setFlag(c.faults.closeAfterResponse); }},
    {.name = "chunk",
     .valueName = "N",
     .help = "Send each response in segments of N bytes.",
     .apply =
         [](Config &c, const QString &v) {
             return setNumber(c.faults.chunk, v, 1, 65535, "--chunk needs a byte count 1-65535");
         }},
    {.name = "chunk-gap",
     .valueName = "MS",
     .help = "Pause between segments in milliseconds (with --chunk, default 0).",
     .apply = setChunkGap},
    {.name = "reply",
     .valueName = "TEXT",
     .help = "Answer every request with this fixed text (plus CR LF).",
     .apply =
         [](Config &c, const QString &v) {
             // The separate flag keeps an empty TEXT distinct from the option not being given.
             c.faults.reply = v.toUtf8();
             return setFlag(c.faults.fixedReply);
         }},
    {.name = "no-crlf",
     .help = "Send responses without their CR LF.",
     .apply = [](Config &c, const QString &) { return setFlag(c.faults.noCrlf); }},
    {.name = "outage",
     .valueName = "AFTER,FOR",
     .help = "From AFTER seconds after start, for FOR seconds, drop every connection at once, "
             "open ones included, on the same port; fractions allowed, e.g. 2,5.",
     .apply = setOutage},
    {.name = "idle-timeout",
     .valueName = "SECONDS",
     .defaultValue = "60",
     .help = "Close a connection that sends no complete request for this many seconds, "
             "fractions allowed (default 60).",
     .apply =
         [](Config &c, const QString &v) {
             return setSeconds(c.idleTimeoutMs, v, 0.01, 86400,
                               "--idle-timeout needs seconds between 0.01 and 86400");
         }},
    {.name = "max-clients",
     .valueName = "N",
     .defaultValue = "500",
     .help = "Connections served at once, 1-10000 (default 500); a further one is closed at "
             "once, as by a PLC with few connection slots.",
     .apply =
         [](Config &c, const QString &v) {
             return setNumber(c.maxClients, v, 1, 10000, "--max-clients needs a number 1-10000");
         }},
    {.name = "quiet",
     .help = "Do not log requests and responses.",
     .apply = [](Config &c, const QString &) { return setFlag(c.quiet); }},
};

// The order the values are checked in, which is not the help's: of several bad options, the
// first here is the one reported. --picture comes before --pictures and --chunk before
// --chunk-gap, whose checks read them.
constexpr std::string_view kCheckOrder[] = {
    "bind",
    "port",
    "model",
    "error-number",
    "set",
    "read-only",
    "trigger",
    "picture",
    "pictures",
    "cycle",
    "wait-ack",
    "idle-timeout",
    "max-clients",
    "delay",
    "silent",
    "close-after-request",
    "close-after-response",
    "chunk",
    "chunk-gap",
    "reply",
    "no-crlf",
    "outage",
    "quiet",
};

// Equal sizes plus one match per row make kCheckOrder a reordering of kOptions. Neither test is
// enough alone: with bind listed twice and port left out the sizes agree but the count for bind is
// 2, while an extra misspelt name leaves the counts right and changes the size. Going through
// string_view compares the characters, not the pointers.
constexpr bool checkedOnceEach()
{
    if (std::size(kCheckOrder) != std::size(kOptions))
        return false;
    for (const OptionRow &row : kOptions) {
        int times = 0;
        for (std::string_view name : kCheckOrder)
            times += name == row.name;
        if (times != 1)
            return false;
    }
    return true;
}
static_assert(checkedOnceEach(), "kCheckOrder names every row of kOptions once");

// Must be given a name from kCheckOrder: falling out of the loop is undefined behaviour, and the
// static_assert above is what rules that out. The reference points into the constant table, so it
// stays valid.
const OptionRow &findRow(std::string_view name)
{
    for (const OptionRow &row : kOptions)
        if (name == row.name)
            return row;
    Q_UNREACHABLE();
}

// A value name is what makes the parser expect a value; without one the option is a flag. The
// default set here is what parser.values() returns in applyRow when the option is absent.
QCommandLineOption commandLineOption(const OptionRow &row)
{
    QCommandLineOption option(QLatin1String(row.name), QString::fromUtf8(row.help));
    if (row.valueName)
        option.setValueName(QLatin1String(row.valueName));
    if (row.defaultValue)
        option.setDefaultValue(QLatin1String(row.defaultValue));
    return option;
}

// Checks and stores what the command line gives for one row, or its default.
QString applyRow(const QCommandLineParser &parser, const OptionRow &row, Config &config)
{
    const QString name = QLatin1String(row.name);
    // A flag is applied once however often it is given, and not at all when absent.
    if (!row.valueName)
        return parser.isSet(name) ? row.apply(config, {}) : QString();
    // Holds the values given, else the row's default, else nothing, in which case the loop below
    // does not run.
    QStringList values = parser.values(name);
    // With --port abc --port 9000 only 9000 is checked and stored; the earlier value is dropped
    // unseen.
    if (!row.repeatable && values.size() > 1)
        values = {values.constLast()};
    for (const QString &value : values)
        if (QString error = row.apply(config, value); !error.isEmpty())
            return error;
    return {};
}

} // namespace

// The first entry of arguments is the program name, which the parser skips. message is set when
// the result is ExitOk or ExitUsage and left untouched for Run; printing it and exiting are left
// to the caller.
ParseResult parseOptions(const QStringList &arguments, Config &config, QString &message)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Host-link PLC simulator: answers the common host link commands over TCP "
                       "the way the controller does, with a demo cycle and faults on demand."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    for (const OptionRow &row : kOptions)
        parser.addOption(commandLineOption(row));

    auto fail = [&message](const QString &text) {
        message = QStringLiteral("plcsim: ") + text +
                  QStringLiteral("\nTry 'plcsim --help' for more information.");
        return ParseResult::ExitUsage;
    };

    // parse() only reports errors, whereas process() would print and exit by itself. It comes
    // before the help test, so an unknown option next to --help is still an error.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Help and version are answered before option values are checked, so --port abc --help prints
    // the help.
    if (parser.isSet(help)) {
        message = parser.helpText() + referenceText();
        return ParseResult::ExitOk;
    }
    if (parser.isSet(version)) {
        message = QStringLiteral("plcsim ") + QCoreApplication::applicationVersion();
        return ParseResult::ExitOk;
    }
    // Words that belong to no option are refused: in "--quiet 1" the 1 ends up here, as a flag
    // takes no value.
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'")
                        .arg(parser.positionalArguments().constFirst()));

    for (std::string_view name : kCheckOrder)
        if (const QString error = applyRow(parser, findRow(name), config); !error.isEmpty())
            return fail(error);
    return ParseResult::Run;
}

} // namespace plcsim
