#include "Options.h"

#include "HelpText.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>

namespace plcsim {

namespace {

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
        message = parser.helpText() + referenceText();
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
