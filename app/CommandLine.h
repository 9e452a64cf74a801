#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <optional>

enum class TraceLevel {
    All,      // every trace line
    Failures, // the start-up line and the lines of failed operations only
    None,
};

// Where the metrics endpoint listens.
struct ListenAddress {
    QHostAddress address;
    quint16 port = 0;
    bool operator==(const ListenAddress &) const = default;
};

// What the command line presets. A field left empty keeps its start-up default; the texts go into
// the fields as given.
struct StationOptions {
    std::optional<QString> host;
    std::optional<QString> port;
    std::optional<QString> triggerDevice;
    std::optional<QString> pictureDevice;
    std::optional<QString> dir;
    bool start = false;
    bool fullscreen = false;
    bool unattended = false;
    TraceLevel trace = TraceLevel::All;
    // A picture whose decoding is estimated, or found, to need more is refused.
    qint64 maxPictureMemoryMiB = 320;
    std::optional<ListenAddress> metrics; // no endpoint unless given

    bool operator==(const StationOptions &) const = default;
};

// The outcome of parsing: run the window with `options`, or end at once with `exitCode`, after
// writing `output` to standard output and `error` (one line) to standard error.
struct CommandLine {
    bool run = true;
    int exitCode = 0;
    QString output;
    QString error;
    StationOptions options;
};

// Parses the program's arguments (the program name first, Qt's own options already taken out by
// QApplication). Unknown options, missing values and bad values end with status 2.
CommandLine parseCommandLine(const QStringList &arguments);
