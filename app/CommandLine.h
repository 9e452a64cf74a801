#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. Qt's own options (-platform, -display, ...) are not seen here:
// QApplication removes them from the arguments before they are parsed.
struct CommandLineOptions {
    enum class Action { Run, Exit };
    Action action = Action::Run;
    // For Exit: the program's exit status, and the text it prints first (on standard output when
    // the status is 0, on standard error otherwise).
    int exitCode = 0;
    QString text;
};

// Parses the program's arguments, the program name first as in QCoreApplication::arguments().
// --help and --version ask to exit with 0; an unknown option or a stray argument asks to exit
// with 2 after a one-line message.
CommandLineOptions parseCommandLine(const QStringList &arguments);
