#include "CommandLine.h"

#include "AppTitle.h"

#include <QCommandLineParser>

namespace {

CommandLineOptions exitWith(int exitCode, const QString &text)
{
    CommandLineOptions options;
    options.action = CommandLineOptions::Action::Exit;
    options.exitCode = exitCode;
    options.text = text;
    return options;
}

CommandLineOptions usageError(const QString &message)
{
    return exitWith(2, QStringLiteral("pictlink: %1 Try 'pictlink --help'.\n").arg(message));
}

} // namespace

CommandLineOptions parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows numbered pictures on a signal from a PLC, polled over TCP with the "
                       "host link protocol."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    // parse(), not process(): process() exits with 1 on an error, and the usage status here is 2.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // Only Qt's own handling can list Qt's options; it prints them and exits with 0.
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(arguments);
    if (parser.isSet(help))
        return exitWith(0, parser.helpText());
    if (parser.isSet(version))
        return exitWith(0,
                        QStringLiteral("%1 %2\n").arg(kAppTitle, QStringLiteral(PICTLINK_VERSION)));
    // The viewer takes no file or host as a bare argument; ignoring one would start it on defaults.
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    return {};
}
