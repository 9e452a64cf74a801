/*
 * Turns the argument list into a CommandLine in two passes over one StationOptions: first the
 * settings file's entries, then the options from the command line, both through the apply function
 * of the matching option table row. The toolkit's own options are taken out beforehand. Help,
 * version and PIN hashing end the parse before a settings file is read. The values of both passes
 * must be in place before the rules between options are checked, and the line kept for each file
 * value decides whether such an error points into the file or at the command line.
 */
#include "CommandLine.h"

#include "OptionTable.h"
#include "SafeText.h"
#include "SettingsFile.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <cstdlib>
#include <list>

namespace {

CommandLine usageError(const QString &message)
{
    CommandLine result;
    result.run = false;
    result.exitCode = 2;
    // The message has to be a whole sentence with its own full stop, because the hint follows it
    // on the same line. Escaping comes last, so that it covers whatever the message quotes.
    result.error = escapeUnsafe(QStringLiteral("pictlink: %1 Try 'pictlink --help'.").arg(message));
    return result;
}

// An error in the settings file: its own "FILE:LINE: ..." line, with no hint at the help. Both
// kinds of error may quote what was given (a key, a value, a name), escaped as the trace is.
CommandLine settingsError(const QString &line)
{
    CommandLine result;
    result.run = false;
    result.exitCode = 2;
    result.error = escapeUnsafe(line);
    return result;
}

// The exit code stays at its default of 0. Callers with more to do pass an empty output and set
// helpAll or hashPin on the result.
CommandLine finished(const QString &output)
{
    CommandLine result;
    result.run = false;
    result.output = output;
    return result;
}

// The options the window toolkit takes for itself, which it accepts with one dash or two.
bool isQtOption(const QString &argument, bool &takesValue)
{
    static const QSet<QString> withValue = {"platform",
                                            "platformpluginpath",
                                            "platformtheme",
                                            "plugin",
                                            "qwindowgeometry",
                                            "geometry",
                                            "qwindowtitle",
                                            "title",
                                            "qwindowicon",
                                            "icon",
                                            "session",
                                            "display",
                                            "name",
                                            "visual",
                                            "style",
                                            "stylesheet"};
    static const QSet<QString> flags = {"reverse", "testability", "widgetcount",
                                        "nograb",  "dograb",      "sync"};
    if (!argument.startsWith(u'-'))
        return false;
    // Two dashes are cut where present, else one, so -platform and --platform both give
    // "platform".
    QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    // This one carries its value in the same argument, after the equals sign, so the argument that
    // follows must not be swallowed as its value.
    if (name.startsWith(QLatin1String("qmljsdebugger="))) {
        takesValue = false;
        return true;
    }
    // Names are compared whole and case-sensitively; an argument found in neither set is left for
    // the program's own parser, which reports it if it is unknown.
    takesValue = withValue.contains(name);
    return takesValue || flags.contains(name);
}

// Copies the arguments without the toolkit's, values included: {pictlink, -platform, offscreen,
// --start} becomes {pictlink, --start}. Our parser would otherwise refuse -platform as an unknown
// option.
QStringList withoutQtOptions(const QStringList &arguments)
{
    QStringList ours;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        bool takesValue = false;
        // Index 0 is the program name and is kept whatever it looks like.
        if (i > 0 && isQtOption(arguments[i], takesValue)) {
            // Steps over the value as well. With the option last in the list, the index just
            // passes the end and the loop stops.
            if (takesValue)
                ++i;
            continue;
        }
        ours.append(arguments[i]);
    }
    return ours;
}

// The parser with its options registered, built afresh by parseCommandLine and showHelpAll. The
// member parser must stay declared before help and version: members are initialised in declaration
// order, and those two come from calls on it.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption config{QStringLiteral("config"),
                              QStringLiteral("Reads the options from a settings file first "
                                             "(keys named as the options); the command line "
                                             "overrides it key by key."),
                              QStringLiteral("file")};
    QCommandLineOption hashPin{QStringLiteral("hash-pin"),
                               QStringLiteral("Reads a PIN of 4 to 12 digits from standard "
                                              "input and prints the hash --maintenance-pin "
                                              "takes.")};
    std::list<QCommandLineOption> table; // stable addresses for the parser

    // addHelpOption registers --help-all next to --help; parseCommandLine asks for it by name.
    Parser() : help(parser.addHelpOption()), version(parser.addVersionOption())
    {
        parser.setApplicationDescription(QStringLiteral(
            "Shows the numbered picture (JPEG, PNG or BMP) a PLC asks for, polling it once a\n"
            "second.\n"
            "With no options it starts idle with the defaults, as a person would start it.\n"
            "Each flag has a form that turns it off, such as --no-start, for what a settings\n"
            "file turns on.\n"
            "Exit status: 0, also on SIGTERM or SIGINT, which end it at once; 1 if start-up\n"
            "fails; 2 for a bad command line or settings file, a fallback picture that\n"
            "cannot be shown, or a history file that cannot be opened.\n"
            "Checking pictures without a window:\n"
            "  pictlink --check-pictures [--box WxH] [--scale clip|fit|shrink]\n"
            "           [--max-picture-memory MiB] PATH...\n"
            "  pictlink --render-picture FILE [--box WxH] [--scale ...] --output OUT.png"));
        // This serves the help text. The parser accepts positional arguments with or without it,
        // and parseCommandLine refuses them where they do not belong.
        parser.addPositionalArgument(QStringLiteral("PATH"),
                                     QStringLiteral("With --check-pictures: the files and "
                                                    "folders to check."),
                                     QStringLiteral("[PATH...]"));
        parser.addOption(config);
        parser.addOption(hashPin);
        // The table drives the registration, so a new row there is parsed and listed in the help
        // without a change here. Options are listed in the order they are added.
        for (const OptionRow &opt : optionTable()) {
            const QString name = QLatin1String(opt.name);
            const QString description = QString::fromUtf8(opt.help);
            if (opt.isFlag()) {
                parser.addOption(table.emplace_back(name, description));
                // A flag becomes two options, start and no-start for example. The second is kept
                // out of the help, whose description text explains the form once for every flag.
                QCommandLineOption off(QStringLiteral("no-") + name,
                                       QStringLiteral("Turns off --%1.").arg(name));
                off.setFlags(QCommandLineOption::HiddenFromHelp);
                parser.addOption(table.emplace_back(off));
            } else {
                // The value name is what makes the parser demand a value after this option.
                parser.addOption(
                    table.emplace_back(name, description, QLatin1String(opt.valueName)));
            }
        }
    }
};

// The usage line names the program by its file name, as its man page does. Qt's parser knows no
// name before the application object exists, and the whole path after.
QString helpNamed(QString help, const QStringList &arguments)
{
    // Replaces what stands between "Usage: " and " [options]": "Usage: /usr/bin/pictlink
    // [options]" becomes "Usage: pictlink [options]". Help text of another shape, such as a
    // translated one, is returned unchanged.
    const QString usage = QStringLiteral("Usage: ");
    const qsizetype end = help.indexOf(QStringLiteral(" [options]"));
    if (help.startsWith(usage) && end > 0)
        help.replace(usage.size(), end - usage.size(),
                     arguments.isEmpty() ? QStringLiteral("pictlink")
                                         : QFileInfo(arguments.first()).fileName());
    return help;
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    const QStringList ours = withoutQtOptions(arguments);
    Parser p;
    QCommandLineParser &parser = p.parser;
    // parse(), not process(): process() exits with 1 on an error, and the usage status here is 2.
    if (!parser.parse(ours))
        return usageError(parser.errorText());
    // Printing this list needs the application object, which does not exist yet, so just the
    // request is recorded; showHelpAll does the rest.
    if (parser.isSet(QStringLiteral("help-all"))) {
        CommandLine result = finished({});
        result.helpAll = true;
        return result;
    }
    if (parser.isSet(p.help))
        return finished(helpNamed(parser.helpText(), arguments));
    if (parser.isSet(p.version))
        return finished(QStringLiteral("PictLink " PICTLINK_VERSION "\n"));
    // Checked before --config, so a PIN can be hashed even when the settings file named beside it
    // is bad.
    if (parser.isSet(p.hashPin)) {
        CommandLine result = finished({});
        result.hashPin = true;
        return result;
    }
    CommandLine result;
    StationOptions &options = result.options;
    // Where each option's value came from: its line in the settings file, or absent when the
    // command line gave it (or nobody did).
    QHash<QString, int> fileLine;
    QString fileName;
    if (parser.isSet(p.config)) {
        // value() gives the last one when --config is repeated; the earlier files are not read.
        fileName = parser.value(p.config);
        // The parser itself reports a missing value, but lets the empty one in --config= through.
        if (fileName.isEmpty())
            return usageError(QStringLiteral("Missing value after '--config'."));
        result.given.insert(QStringLiteral("config"), fileName);
        const SettingsFile file = readSettingsFile(fileName);
        if (!file.error.isEmpty())
            return settingsError(file.error);
        for (const SettingsEntry &entry : file.entries) {
            // A key that exists but is marked commandLineOnly, such as box, gets the same answer
            // as one that does not exist.
            const OptionRow *opt = findOption(entry.key);
            if (!opt || opt->commandLineOnly)
                return settingsError(QStringLiteral("%1:%2: unknown key '%3'")
                                         .arg(fileName)
                                         .arg(entry.line)
                                         .arg(entry.key));
            // apply stores the value and returns an empty string, or returns a text saying what it
            // would have accepted. The first bad entry ends the parse.
            const QString expected = opt->apply(options, entry.value);
            if (!expected.isEmpty())
                return settingsError(QStringLiteral("%1:%2: bad value '%3' for %4 (%5)")
                                         .arg(fileName)
                                         .arg(entry.line)
                                         .arg(entry.value, entry.key, expected));
            fileLine.insert(entry.key, entry.line);
            result.given.insert(entry.key, entry.value);
        }
    }

    // In the order given, so that the last of an option given twice wins.
    QHash<QString, qsizetype> used;
    // optionNames() repeats a name for each time it was given. The counter in used pairs each
    // occurrence with its own value: for --port 1 --port 2 the first turn applies "1", the second
    // "2", and 2 stays. Each value is checked, so a bad one is an error even if a good one
    // follows.
    for (const QString &given : parser.optionNames()) {
        // The prefix counts just when the rest names an option: no-start gives start, turned off.
        // The parser knows the no- form for flags alone, so something like --no-port has been
        // refused before this loop.
        const bool off = given.startsWith(QLatin1String("no-")) && findOption(given.mid(3));
        const QString name = off ? given.mid(3) : given;
        const OptionRow *opt = findOption(name);
        if (!opt)
            continue; // --config, handled above
        QString value;
        if (opt->isFlag())
            value = off ? QStringLiteral("false") : QStringLiteral("true");
        else
            value = parser.values(name).at(used[name]++);
        const QString expected = opt->apply(options, value);
        // The three texts go in with a single arg() call, so a %2 or %3 inside the user's value is
        // not taken for a placeholder.
        if (!expected.isEmpty())
            return usageError(
                QStringLiteral("Bad value '%1' for --%2 (%3).").arg(value, name, expected));
        // The file's value is now replaced, so its line is forgotten. A later error about this
        // option would otherwise blame a line that no longer counts.
        fileLine.remove(name);
        result.given.insert(name, value);
    }

    // The paths --check-pictures checks; the station itself takes none.
    if (!parser.positionalArguments().isEmpty() && !options.checkPictures)
        return usageError(QStringLiteral("Unexpected argument '%1'.")
                              .arg(parser.positionalArguments().constFirst()));
    // Must be set before checkRules, which reports --check-pictures without a path.
    options.checkPaths = parser.positionalArguments();

    if (const std::optional<RuleBreak> broken = checkRules(options)) {
        for (const QString &option : broken->options)
            if (const auto line = fileLine.constFind(option); line != fileLine.cend())
                return settingsError(
                    QStringLiteral("%1:%2: %3").arg(fileName).arg(*line).arg(broken->message));
        return usageError(broken->message);
    }
    result.settingsFile = fileName;
    result.settingsLines = fileLine;
    return result;
}

QString CommandLine::origin(const QString &key) const
{
    const auto line = settingsLines.constFind(key);
    return line == settingsLines.cend() ? QString()
                                        : QStringLiteral("%1:%2").arg(settingsFile).arg(*line);
}

void showHelpAll(const QStringList &arguments)
{
    Parser p;
    // The toolkit's options are stripped here too; process() would end with an error on them
    // instead of printing the list.
    p.parser.process(withoutQtOptions(arguments));
    std::abort(); // process() has exited on --help-all
}
