#include "CommandLine.h"

#include "HostLinkGrammar.h"
#include "PortNumber.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

CommandLine usageError(const QString &message)
{
    CommandLine result;
    result.run = false;
    result.exitCode = 2;
    result.error = QStringLiteral("pictlink: %1 Try 'pictlink --help'.").arg(message);
    return result;
}

CommandLine finished(const QString &output)
{
    CommandLine result;
    result.run = false;
    result.output = output;
    return result;
}

// An IP address and a port, the address of IPv6 in brackets: 0.0.0.0:9464, [::1]:9464.
std::optional<ListenAddress> parseListenAddress(const QString &text)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0)
        return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        return std::nullopt;
    ListenAddress result;
    if (!result.address.setAddress(host))
        return std::nullopt;
    const std::optional<qint32> port = parsePort(text.mid(colon + 1));
    if (!port)
        return std::nullopt;
    result.port = quint16(*port);
    return result;
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows the numbered JPEG picture a PLC asks for, polling it once a second.\n"
        "With no options it starts idle with the defaults, as a person would start it.\n"
        "Exit status: 0, also on SIGTERM or SIGINT, which end it at once; 1 if start-up\n"
        "fails; 2 for a bad command line."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption host(QStringLiteral("host"),
                                  QStringLiteral("The PLC's address (default localhost)."),
                                  QStringLiteral("address"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("The PLC's port, 1 to 65535 (default 8501)."),
                                  QStringLiteral("number"));
    const QCommandLineOption trigger(QStringLiteral("trigger"),
                                     QStringLiteral("The trigger bit device (default MR10000)."),
                                     QStringLiteral("device"));
    const QCommandLineOption pictureDevice(
        QStringLiteral("picture-device"),
        QStringLiteral("The device that holds the picture number (default DM1000)."),
        QStringLiteral("device"));
    const QCommandLineOption dir(
        QStringLiteral("dir"),
        QStringLiteral("The folder of the pictures N.jpg (default the program's own folder, "
                       "/usr/bin once installed)."),
        QStringLiteral("folder"));
    const QCommandLineOption start(QStringLiteral("start"),
                                   QStringLiteral("Starts polling once start-up is done, as the "
                                                  "button would."));
    const QCommandLineOption fullscreen(QStringLiteral("fullscreen"),
                                        QStringLiteral("Opens the window full screen."));
    const QCommandLineOption unattended(
        QStringLiteral("unattended"),
        QStringLiteral("For a station nobody watches: a failed read shows its time and code in a "
                       "status line and polling goes on; no message box; if start-up fails, the "
                       "program ends with status 1."));
    const QCommandLineOption trace(
        QStringLiteral("trace"),
        QStringLiteral("Trace lines on standard error: all (default), failures (the start-up line "
                       "and failed operations only) or none."),
        QStringLiteral("all|failures|none"), QStringLiteral("all"));
    const QCommandLineOption maxPictureMemory(
        QStringLiteral("max-picture-memory"),
        QStringLiteral("Refuses a picture whose decoding would take more than this much memory, "
                       "1 to 65536 MiB (default 320: an 8000 x 6000 progressive photo fits)."),
        QStringLiteral("MiB"));
    const QCommandLineOption metrics(
        QStringLiteral("metrics"),
        QStringLiteral("Serves /metrics (Prometheus's text format) and /health over HTTP at this "
                       "address and port, e.g. 0.0.0.0:9464 (default: none). A port that cannot "
                       "be opened ends start-up with status 1."),
        QStringLiteral("address:port"));
    parser.addOptions({host, port, trigger, pictureDevice, dir, start, fullscreen, unattended,
                       trace, maxPictureMemory, metrics});

    // parse(), not process(): process() exits with 1 on an error, and the usage status here is 2.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // Only Qt's own handling can list Qt's options; it prints them and exits with 0.
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(arguments);
    if (parser.isSet(help))
        return finished(parser.helpText());
    if (parser.isSet(version))
        return finished(QStringLiteral("PictLink " PICTLINK_VERSION "\n"));
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("Unexpected argument '%1'.")
                              .arg(parser.positionalArguments().constFirst()));

    CommandLine result;
    StationOptions &options = result.options;
    const auto given = [&parser](const QCommandLineOption &option) -> std::optional<QString> {
        if (!parser.isSet(option))
            return std::nullopt;
        return parser.value(option);
    };
    options.host = given(host);
    options.port = given(port);
    options.triggerDevice = given(trigger);
    options.pictureDevice = given(pictureDevice);
    options.dir = given(dir);
    options.start = parser.isSet(start);
    options.fullscreen = parser.isSet(fullscreen);
    options.unattended = parser.isSet(unattended);

    if (options.port && !parsePort(*options.port))
        return usageError(
            QStringLiteral("Bad value '%1' for --port (1 to 65535).").arg(*options.port));
    HostLinkPatterns patterns;
    if (!patterns.compile())
        return usageError(QStringLiteral("The device-name grammar cannot be compiled."));
    for (const auto &[option, value] :
         {std::pair{QStringLiteral("trigger"), options.triggerDevice},
          std::pair{QStringLiteral("picture-device"), options.pictureDevice}}) {
        if (value && !isDeviceName(patterns, *value))
            return usageError(
                QStringLiteral("Bad value '%1' for --%2 (not a device name).").arg(*value, option));
    }
    if (parser.isSet(maxPictureMemory)) {
        const QString text = parser.value(maxPictureMemory);
        static const QRegularExpression digits(
            QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,5}")));
        const qint64 mib = digits.match(text).hasMatch() ? text.toLongLong() : 0;
        if (mib < 1 || mib > 65536)
            return usageError(
                QStringLiteral("Bad value '%1' for --max-picture-memory (1 to 65536 MiB).")
                    .arg(text));
        options.maxPictureMemoryMiB = mib;
    }
    if (parser.isSet(metrics)) {
        options.metrics = parseListenAddress(parser.value(metrics));
        if (!options.metrics)
            return usageError(QStringLiteral("Bad value '%1' for --metrics (an IP address and a "
                                             "port, e.g. 0.0.0.0:9464).")
                                  .arg(parser.value(metrics)));
    }
    const QString level = parser.value(trace);
    if (level == u"all")
        options.trace = TraceLevel::All;
    else if (level == u"failures")
        options.trace = TraceLevel::Failures;
    else if (level == u"none")
        options.trace = TraceLevel::None;
    else
        return usageError(
            QStringLiteral("Bad value '%1' for --trace (all, failures or none).").arg(level));
    return result;
}
