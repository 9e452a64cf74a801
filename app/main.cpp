#include "AppTitle.h"
#include "CommandLine.h"
#include "FallbackPictures.h"
#include "Form1.h"
#include "PictureCheck.h"
#include "PinHash.h"
#include "ScreenLanguage.h"
#include "Station.h"
#include "StationHistory.h"
#include "StationMonitoring.h"
#include "StationScreen.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace {

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Ends the process now, with the trace written out. A picture worker may be waiting on the file
// system (a dead share) where nothing can stop it; the ordinary exit would wait for it or run
// static destructors beside it.
// The PIN comes on standard input, never as an argument, where any user's process list shows it.
int printPinHash()
{
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, stdin) != nullptr;
    QByteArray pin(line);
    std::fill(std::begin(line), std::end(line), '\0');
    while (pin.endsWith('\n') || pin.endsWith('\r'))
        pin.chop(1);
    if (!read || !isPinShaped(pin)) {
        print(stderr, QStringLiteral("pictlink: --hash-pin reads a PIN of 4 to 12 digits as "
                                     "one line from standard input.\n"));
        return 2;
    }
    const PinHash hash = hashPin(pin);
    pin.fill('\0');
    print(stdout, hash.text() + u'\n');
    return 0;
}

[[noreturn]] void endAtOnce(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace

int main(int argc, char *argv[])
{
    // Before the window toolkit starts, so that help, the version and usage errors need no
    // display (over SSH, say); Qt's own options are passed over here and taken by QApplication.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine commandLine = parseCommandLine(arguments);
    if (commandLine.hashPin)
        return printPinHash();
    if (!commandLine.run && !commandLine.helpAll) {
        print(stdout, commandLine.output);
        if (!commandLine.error.isEmpty())
            print(stderr, commandLine.error + u'\n');
        return commandLine.exitCode;
    }

    // The picture commands need no window toolkit and no display, only pictures.
    if (commandLine.options.checkPictures || commandLine.options.renderPicture) {
        QCoreApplication app(argc, argv);
        const auto out = [](const QString &line) { print(stdout, line + u'\n'); };
        const auto err = [](const QString &line) { print(stderr, line + u'\n'); };
        return commandLine.options.checkPictures ? checkPictures(commandLine.options, out)
                                                 : renderPicture(commandLine.options, out, err);
    }

    // Before the window toolkit too: a fallback picture that cannot be used is a bad setting.
    StationServices services;
    services.pictureLimits = pictureLimitsOf(commandLine.options);
    if (!commandLine.helpAll) {
        FallbackLoad fallbacks = loadFallbackPictures(commandLine.options, services.pictureLimits);
        if (const QString error = fallbacks.error(commandLine.origin(fallbacks.option));
            !error.isEmpty()) {
            print(stderr, error + u'\n');
            return 2;
        }
        services.fallbackPictures = std::move(fallbacks.pictures);
        // A history file that cannot be written is a bad setting too.
        QString error;
        services.history = openStationHistory(commandLine.options, commandLine.given, error);
        if (!error.isEmpty()) {
            print(stderr, error + u'\n');
            return 2;
        }
    }

    QApplication app(argc, argv);
    const ScreenLanguage language(commandLine.options.language);
    QApplication::setApplicationName(kAppTitle);
    QApplication::setApplicationVersion(QStringLiteral(PICTLINK_VERSION));
    if (commandLine.helpAll)
        showHelpAll(QApplication::arguments());
    // The screens are known only now that the window toolkit runs.
    if (commandLine.options.screen) {
        const QString error = unknownScreenError(*commandLine.options.screen);
        const QString where = commandLine.origin(QStringLiteral("screen"));
        if (!error.isEmpty()) {
            print(stderr, where.isEmpty()
                              ? QStringLiteral("pictlink: %1 Try 'pictlink --help'.\n").arg(error)
                              : QStringLiteral("%1: %2\n").arg(where, error));
            return 2;
        }
    }

    // The layout's sizes assume a compact 12-pixel UI font, as on the factory PCs it came from.
    // VL PGothic on Linux; on Windows the Japanese UI fonts every Windows 10 and 11 ships.
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("VL PGothic"), QStringLiteral("Yu Gothic UI"),
                      QStringLiteral("Meiryo UI"), QStringLiteral("MS UI Gothic"), font.family()});
    font.setPixelSize(12);
    QApplication::setFont(font);

    Station station(services, commandLine.options);
    Form1 form(station, {}, commandLine.options);
    StationMonitoring monitoring(station, commandLine.options.metrics);
    QString monitoringError;
    if (!monitoring.listen(monitoringError)) {
        print(stderr, QStringLiteral("pictlink: %1\n").arg(monitoringError));
        return EXIT_FAILURE;
    }
    // A session manager's SIGTERM or a Ctrl+C ends the program at once, whatever it is doing:
    // exit() also ends the event loop of a message box that is open. So does closing the window.
    bool terminated = false;
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &form, [&] {
        terminated = true;
        form.stopForExit();
        QCoreApplication::exit(0);
    });
    if (!form.Form_Load()) {
        station.closeHistory();
        return terminated ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    form.showStation();
    monitoring.ready();
    const int status = app.exec();
    monitoring.stopping();
    station.closeHistory();
    endAtOnce(status);
}
