#include "Options.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>

namespace plcsim {

namespace {

QString describeDevices()
{
    QString text;
    for (Storage storage : {Storage::Bit, Storage::Word, Storage::Long}) {
        switch (storage) {
        case Storage::Bit:
            text += QStringLiteral(
                "  Bit devices hold 0 or 1 and read as \"0\" or \"1\"; a format suffix on them is\n"
                "  rejected with E1, and writes accept only 0 or 1:\n");
            break;
        case Storage::Word:
            text += QStringLiteral("  Word devices, 16 bits each, read as .U unless a suffix says "
                                   "otherwise:\n");
            break;
        case Storage::Long:
            text += QStringLiteral(
                "  Timer and counter values, 32 bits each, read as .D unless a suffix says\n"
                "  otherwise; .U .S .H read the low 16 bits, and a write with them sets the\n"
                "  whole value:\n");
            break;
        }
        for (const DeviceType &t : deviceTypes()) {
            if (t.storage != storage)
                continue;
            const bool hex = t.numbering == Numbering::Hex;
            const QString range =
                QStringLiteral("%1-%2").arg(QString::number(t.first, hex ? 16 : 10).toUpper(),
                                            QString::number(t.last, hex ? 16 : 10).toUpper());
            QString note = QString::fromLatin1(t.description);
            if (hex)
                note += QStringLiteral(", hexadecimal numbers");
            if (t.numbering == Numbering::Relay)
                note += QStringLiteral(", channel then bit 00-15");
            text += QStringLiteral("    %1 %2 %3\n")
                        .arg(QString::fromLatin1(t.name), -3)
                        .arg(range, -9)
                        .arg(note);
        }
    }
    return text;
}

QString epilog()
{
    return QStringLiteral(
               "\n"
               "Commands (upper case, fields separated by exactly one space, each request line\n"
               "ended by CR; an LF right after the CR is ignored; every request gets one answer\n"
               "line ended by CR LF). Any command with a missing or extra field is E1.\n"
               "  request                  answer                                errors\n"
               "  RD dev                   the value                             E0 E1\n"
               "  RDS dev count            count values, separated by spaces     E0 E1\n"
               "  RDE dev count            as RDS                                E0 E1\n"
               "  WR dev value             OK: value written                     E0 E1 E4\n"
               "  WRS dev count v1 ...     OK: count values written              E0 E1 E4\n"
               "  WRE dev count v1 ...     as WRS                                E0 E1 E4\n"
               "  ST dev                   OK: bit device set to 1               E0 E1 E4\n"
               "  RS dev                   OK: bit device reset to 0             E0 E1 E4\n"
               "  STS dev count            OK: count bit devices set, 1-16       E0 E1 E4\n"
               "  RSS dev count            OK: count bit devices reset, 1-16     E0 E1 E4\n"
               "  MBS dev dev ...          OK: 1-120 bit devices registered      E0 E1\n"
               "  MWS dev[.fmt] ...        OK: 1-120 word devices registered     E0 E1\n"
               "  MBR                      registered bits' values               E1\n"
               "  MWR                      registered words' values              E1\n"
               "  M0                       OK: PROGRAM mode, demo paused         E1\n"
               "  M1                       OK: RUN mode, demo resumed            E1\n"
               "  ?M                       mode: 1 RUN (at start), 0 PROGRAM     E1\n"
               "  ?K                       model code, 2 digits (--model)        E1\n"
               "  ?E                       error number, 3 digits, 000: none     E1\n"
               "  ER                       OK: error number cleared to 000       E1\n"
               "  WRT yy mm dd hh mm ss w  OK: clock setting logged              E1\n"
               "ST, RS, STS and RSS take bit devices only (R B MR LR CR VB): a word device or\n"
               "a format suffix is E1. MBS takes bit devices, MWS word, timer and counter\n"
               "devices, each with its own format; the values come back in the order and\n"
               "formats registered, separated by single spaces. Registrations belong to the\n"
               "connection; a new one replaces the previous one of the same kind, a rejected\n"
               "one keeps it. MBR or MWR before any registration, or MBS or MWS with more than\n"
               "120 devices, is E1. WRT takes two-digit fields (year 00-99 for 2000-2099, a\n"
               "real date, hour 00-23, minute and second 00-59) and a one-digit weekday 0-6;\n"
               "any field out of range is E1. The simulator keeps no clock: the time set is\n"
               "only logged. The mode and the error number are shared by every connection;\n"
               "the error number is 000 unless --error-number sets one.\n"
               "\n"
               "Devices are written TYPE NUMBER[.FORMAT], e.g. DM100, MR1015, DM10.L; a bare\n"
               "number such as 1005 is an R relay. Names are case-sensitive.\n") +
           describeDevices() +
           QStringLiteral(
               "\n"
               "Formats (answer width is fixed, written values may omit leading zeros):\n"
               "  .U  unsigned 16 bits, 5 digits          00012        0 to 65535\n"
               "  .S  signed 16 bits, sign and 5 digits   +00012       -32768 to 32767\n"
               "  .D  unsigned 32 bits, 10 digits         0000000012   0 to 4294967295\n"
               "  .L  signed 32 bits, sign and 10 digits  +0000000012  -2147483648 to 2147483647\n"
               "  .H  16 bits, 4 hexadecimal digits       000C         0 to FFFF (0-9, A-F)\n"
               "  On word devices .D and .L take two consecutive words, the low word at the\n"
               "  lower number. .S and .L values may carry a + or - sign.\n"
               "\n"
               "Counts: 1 to 1000 values per RDS/WRS, 1 to 500 for .D and .L; the range must\n"
               "end at or before the last device. A request line holds at most 8192 bytes,\n"
               "enough for 1000 values of any 16-bit format or 500 of .D or .L.\n"
               "\n"
               "Errors:\n"
               "  E0  no such device: number out of range, A-F in a decimal number, relay bit\n"
               "      above 15, count out of range, or a range running past the last device\n"
               "  E1  unknown command or malformed line: bad device name, format suffix on a\n"
               "      bit device, malformed or out-of-range value, wrong number of WRS values,\n"
               "      a device of the wrong kind, a monitor read before registration\n"
               "  E4  write, set or reset of a device marked with --read-only (nothing is\n"
               "      written)\n"
               "  A rejected WRS, STS or RSS stores nothing. A line of more than 8192 bytes\n"
               "  without CR is answered E1 and the connection is closed.\n"
               "\n"
               "Connections: at most --max-clients (500) at once; a further one is closed at\n"
               "once, unanswered.\n"
               "A connection that sends no complete request for --idle-timeout seconds is\n"
               "closed. A client may half-close its side after its requests: the answers\n"
               "still come, then the connection is closed.\n"
               "\n"
               "Demo: --cycle 2 writes 1, 2, ... --pictures, 1, ... to --picture every 2 s and\n"
               "holds --trigger at 1 for the first half of each period. M0 pauses it with the\n"
               "devices as they are; M1 resumes it with the time that was left.\n"
               "\n"
               "Log: each request (<) and response (>) with time and client address on standard\n"
               "output, control bytes escaped (\\r, \\n, \\t, \\xHH). The first line is always\n"
               "\"listening on ADDRESS:PORT\".\n"
               "\n"
               "Exit status: 0 after SIGINT or SIGTERM, 1 if the port cannot be opened, 2 for\n"
               "invalid options.\n");
}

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
    if (!ok || !std::isfinite(seconds) || seconds < min || seconds > max)
        return false;
    ms = int(std::lround(seconds * 1000));
    return true;
}

bool parseDeviceOption(const QString &text, Device &dev)
{
    return parseDevice(text.toLatin1(), dev) == Error::None;
}

} // namespace

ParseResult parseOptions(const QStringList &arguments, Config &config, QString &message)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Host-link PLC simulator: answers the common host link commands over TCP "
                       "the way the controller does, with a demo cycle and faults on demand."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    const QCommandLineOption bind(QStringLiteral("bind"),
                                  QStringLiteral("IP address to listen on (default 127.0.0.1)."),
                                  QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("TCP port (default 8501); 0 picks a free one, printed on the first line."),
        QStringLiteral("N"), QStringLiteral("8501"));
    const QCommandLineOption model(QStringLiteral("model"),
                                   QStringLiteral("Model code answered to ?K, 0-99 (default 55)."),
                                   QStringLiteral("N"), QStringLiteral("55"));
    const QCommandLineOption errorNumber(
        QStringLiteral("error-number"),
        QStringLiteral("Error number answered to ?E until ER clears it, 0-999 (default 0)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption set(
        QStringLiteral("set"),
        QStringLiteral("Initial value, e.g. DM1000=12, MR10000=1, DM10.L=-5 (repeatable)."),
        QStringLiteral("DEV=VALUE"));
    const QCommandLineOption readOnly(
        QStringLiteral("read-only"),
        QStringLiteral("Refuse client writes (E4) to a device or range, e.g. DM0-DM99 or MR500 "
                       "(repeatable)."),
        QStringLiteral("RANGE"));
    const QCommandLineOption cycle(
        QStringLiteral("cycle"),
        QStringLiteral("Run the demo with this period in seconds, fractions allowed (>= 0.01)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption pictures(
        QStringLiteral("pictures"),
        QStringLiteral("Number of pictures the demo cycles through (default 9)."),
        QStringLiteral("N"), QStringLiteral("9"));
    const QCommandLineOption trigger(
        QStringLiteral("trigger"),
        QStringLiteral("Device the demo raises for each picture (default MR10000)."),
        QStringLiteral("DEV"), QStringLiteral("MR10000"));
    const QCommandLineOption picture(
        QStringLiteral("picture"),
        QStringLiteral("Device the demo writes the picture number to (default DM1000)."),
        QStringLiteral("DEV"), QStringLiteral("DM1000"));
    const QCommandLineOption delay(QStringLiteral("delay"),
                                   QStringLiteral("Wait this many milliseconds before each "
                                                  "response."),
                                   QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption silent(QStringLiteral("silent"),
                                    QStringLiteral("Accept and read requests, never answer."));
    const QCommandLineOption closeAfterRequest(
        QStringLiteral("close-after-request"),
        QStringLiteral("Close the connection when a complete request arrives, unanswered."));
    const QCommandLineOption closeAfterResponse(
        QStringLiteral("close-after-response"),
        QStringLiteral("Close the connection after sending each response."));
    const QCommandLineOption chunk(QStringLiteral("chunk"),
                                   QStringLiteral("Send each response in segments of N bytes."),
                                   QStringLiteral("N"));
    const QCommandLineOption chunkGap(
        QStringLiteral("chunk-gap"),
        QStringLiteral("Pause between segments in milliseconds (with --chunk, default 0)."),
        QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption reply(
        QStringLiteral("reply"),
        QStringLiteral("Answer every request with this fixed text (plus CR LF)."),
        QStringLiteral("TEXT"));
    const QCommandLineOption noCrlf(QStringLiteral("no-crlf"),
                                    QStringLiteral("Send responses without their CR LF."));
    const QCommandLineOption outage(
        QStringLiteral("outage"),
        QStringLiteral("From AFTER seconds after start, for FOR seconds, drop every connection at "
                       "once, open ones included, on the same port; fractions allowed, e.g. 2,5."),
        QStringLiteral("AFTER,FOR"));
    const QCommandLineOption idleTimeout(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Close a connection that sends no complete request for this many seconds, "
                       "fractions allowed (default 60)."),
        QStringLiteral("SECONDS"), QStringLiteral("60"));
    const QCommandLineOption maxClients(
        QStringLiteral("max-clients"),
        QStringLiteral("Connections served at once, 1-10000 (default 500); a further one is "
                       "closed at once, as by a PLC with few connection slots."),
        QStringLiteral("N"), QStringLiteral("500"));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("Do not log requests and responses."));

    parser.addOptions(
        {bind,     port,     model,   errorNumber, set,    readOnly,          cycle,
         pictures, trigger,  picture, delay,       silent, closeAfterRequest, closeAfterResponse,
         chunk,    chunkGap, reply,   noCrlf,      outage, idleTimeout,       maxClients,
         quiet});

    auto fail = [&message](const QString &text) {
        message = QStringLiteral("plcsim: ") + text +
                  QStringLiteral("\nTry 'plcsim --help' for more information.");
        return ParseResult::ExitUsage;
    };

    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(help)) {
        message = parser.helpText() + epilog();
        return ParseResult::ExitOk;
    }
    if (parser.isSet(version)) {
        message = QStringLiteral("plcsim ") + QCoreApplication::applicationVersion();
        return ParseResult::ExitOk;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'")
                        .arg(parser.positionalArguments().constFirst()));

    // Literal addresses only: the simulator never resolves host names.
    if (!config.bind.setAddress(parser.value(bind)))
        return fail(QStringLiteral("--bind needs an IP address, not '%1'").arg(parser.value(bind)));
    int value = 0;
    if (!parseInt(parser.value(port), 0, 65535, value))
        return fail(QStringLiteral("--port needs a number 0-65535"));
    config.port = quint16(value);
    if (!parseInt(parser.value(model), 0, 99, config.model))
        return fail(QStringLiteral("--model needs a number 0-99"));
    if (!parseInt(parser.value(errorNumber), 0, 999, config.errorNumber))
        return fail(QStringLiteral("--error-number needs a number 0-999"));

    for (const QString &item : parser.values(set)) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        InitialValue initial;
        if (eq < 0 || !parseDeviceOption(item.left(eq), initial.device) ||
            !parseValue(initial.device.effectiveFormat(), initial.device.info().storage,
                        item.mid(eq + 1).toLatin1(), initial.raw))
            return fail(QStringLiteral("invalid --set '%1' (expected DEV=VALUE, e.g. DM1000=12)")
                            .arg(item));
        config.initial.append(initial);
    }
    for (const QString &item : parser.values(readOnly)) {
        DeviceRange range;
        if (!parseDeviceRange(item.toLatin1(), range))
            return fail(QStringLiteral("invalid --read-only '%1' (expected e.g. DM0-DM99 or MR500)")
                            .arg(item));
        config.readOnly.append(range);
    }

    if (!parseDeviceOption(parser.value(trigger), config.trigger))
        return fail(QStringLiteral("invalid --trigger device '%1'").arg(parser.value(trigger)));
    if (!parseDeviceOption(parser.value(picture), config.picture))
        return fail(QStringLiteral("invalid --picture device '%1'").arg(parser.value(picture)));
    if (!parseInt(parser.value(pictures), 1, 65535, config.pictures))
        return fail(QStringLiteral("--pictures needs a number 1-65535"));
    quint32 raw = 0;
    if (!parseValue(config.picture.effectiveFormat(), config.picture.info().storage,
                    QByteArray::number(config.pictures), raw))
        return fail(
            QStringLiteral("--picture device cannot hold picture number %1").arg(config.pictures));
    if (parser.isSet(cycle) &&
        !parseSeconds(parser.value(cycle), 0.01, 86400, config.cyclePeriodMs))
        return fail(QStringLiteral("--cycle needs seconds between 0.01 and 86400"));
    if (!parseSeconds(parser.value(idleTimeout), 0.01, 86400, config.idleTimeoutMs))
        return fail(QStringLiteral("--idle-timeout needs seconds between 0.01 and 86400"));
    if (!parseInt(parser.value(maxClients), 1, 10000, config.maxClients))
        return fail(QStringLiteral("--max-clients needs a number 1-10000"));

    Faults &f = config.faults;
    if (!parseInt(parser.value(delay), 0, 600000, f.delayMs))
        return fail(QStringLiteral("--delay needs milliseconds 0-600000"));
    f.silent = parser.isSet(silent);
    f.closeAfterRequest = parser.isSet(closeAfterRequest);
    f.closeAfterResponse = parser.isSet(closeAfterResponse);
    if (parser.isSet(chunk) && !parseInt(parser.value(chunk), 1, 65535, f.chunk))
        return fail(QStringLiteral("--chunk needs a byte count 1-65535"));
    if (!parseInt(parser.value(chunkGap), 0, 600000, f.chunkGapMs))
        return fail(QStringLiteral("--chunk-gap needs milliseconds 0-600000"));
    if (parser.isSet(chunkGap) && !parser.isSet(chunk))
        return fail(QStringLiteral("--chunk-gap needs --chunk"));
    f.fixedReply = parser.isSet(reply);
    f.reply = parser.value(reply).toUtf8();
    f.noCrlf = parser.isSet(noCrlf);
    if (parser.isSet(outage)) {
        const QStringList parts = parser.value(outage).split(QLatin1Char(','));
        if (parts.size() != 2 || !parseSeconds(parts.at(0), 0, 86400, f.outageAfterMs) ||
            !parseSeconds(parts.at(1), 0.01, 86400, f.outageForMs))
            return fail(QStringLiteral("--outage needs AFTER,FOR in seconds (AFTER 0-86400, FOR "
                                       "0.01-86400), e.g. 2,5"));
    }
    config.quiet = parser.isSet(quiet);
    return ParseResult::Run;
}

} // namespace plcsim
