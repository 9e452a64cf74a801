#pragma once

#include "StationOptions.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

// The outcome of parsing: run the window with `options`, or end at once with `exitCode`, after
// writing `output` to standard output and `error` (one line) to standard error.
struct CommandLine {
    bool run = true;
    int exitCode = 0;
    QString output;
    QString error;
    StationOptions options;
    // --help-all: only Qt's own handling lists Qt's options, and it needs an application object.
    bool helpAll = false;
    // --hash-pin: the program hashes a PIN read from standard input and ends.
    bool hashPin = false;
    // "FILE:LINE" when the option's value came from the settings file, else empty: for the
    // errors found after parsing (a fallback picture, a screen's name).
    QString origin(const QString &key) const;

    QString settingsFile;
    QHash<QString, int> settingsLines; // key -> line, for the keys the command line left alone
    // The options given, from both sources merged, by name as their text (flags "true" or
    // "false"); the others have their defaults. The history's start record names them.
    QMap<QString, QString> given;
};

// Parses the program's arguments (the program name first). Qt's own options (-platform,
// -display ...) are passed over, so this can run before the window toolkit starts. With --config
// the settings file is read first and the command line overrides it key by key. Unknown options,
// missing values, bad values and a bad settings file end with status 2.
CommandLine parseCommandLine(const QStringList &arguments);

// Lists Qt's options as well as ours and exits; needs a QCoreApplication.
[[noreturn]] void showHelpAll(const QStringList &arguments);
