#pragma once

#include "PictureRequest.h"
#include "PictureResult.h"
#include "PinHash.h"

#include <QHostAddress>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

// Declared, not defined, so that the window needs no host-link header: ConnectionMode.h defines
// it, its first mode (a connection per read) being the value-initialised default.
enum class ConnectionMode;

enum class Layout {
    Form,    // the window as drawn
    Picture, // the window is the picture box, with a banner for what goes wrong
};

// The language of the station's own texts on the screen; the window's captions, its message boxes
// and the trace lines are the same in every language.
enum class Language {
    Japanese,
    English,
};

enum class TraceLevel {
    All,      // every trace line
    Failures, // the start-up line and the lines of failed operations only
    None,
};

enum class TriggerMode {
    Edge,   // a picture on the trigger bit's rising edge
    Change, // no trigger: a picture whenever the picture number read differs from the last
};

// Where the metrics endpoint listens.
struct ListenAddress {
    QHostAddress address;
    quint16 port = 0;
    bool operator==(const ListenAddress &) const = default;
};

// What the command line and the settings file preset. A field left empty keeps its start-up
// default; the texts go into the fields as given.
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
    // Pictures turned as their EXIF orientation says, or shown as stored.
    PictureOrientation orientation = PictureOrientation::Exif;
    // The file name for a picture number, inside the folder; checked by PictureName::parse.
    QString pictureName = QStringLiteral("{n}.jpg");
    std::optional<ListenAddress> metrics; // no endpoint unless given
    // Shown in the box instead of the grey box when a picture cannot be shown.
    std::optional<QString> missingPicture;
    // Unattended only: shown instead of the last instruction once reads have failed for
    // offlineAfterSeconds (0: at the first failure).
    std::optional<QString> offlinePicture;
    int offlineAfterSeconds = 10;
    // The poll timer's interval; when given, a tick that falls due while one runs is skipped.
    std::optional<int> intervalMs;
    ConnectionMode connection{};
    // The connect limit; when given, a tick that falls due while one runs is skipped, as with
    // intervalMs. Unset: 1000 ms, and the nested tick of the window's first design.
    std::optional<quint32> connectTimeoutMs;
    TriggerMode triggerMode = TriggerMode::Edge;
    // A word device the picture on the screen is written to once painted: its number, or
    // shownNone when the picture asked for cannot be shown. Nothing is written without one.
    std::optional<QString> shownDevice;
    qint64 shownNone = 0;
    // A bit device set when the operator acknowledges the picture on the screen.
    std::optional<QString> ackDevice;
    Layout layout = Layout::Form;
    // Unset: clip in the form layout, fit in the picture layout.
    std::optional<ScaleMode> scale;
    // The monitor that full screen fills, by QScreen::name(); unset: the primary one. Checked
    // against the screens once the window toolkit runs.
    std::optional<QString> screen;
    // Decode every picture of the folder ahead of its trigger, into a cache of this many MiB
    // (unset: eight boxes' worth, at least 32 MiB).
    bool preload = false;
    Language language = Language::Japanese;
    std::optional<int> cacheMemoryMiB;
    // Asked for before maintenance opens from the picture layout; unset: it opens unasked.
    std::optional<PinHash> maintenancePin;
    // The station's name in its records; unset: the host name.
    std::optional<QString> stationName;
    // The record of what was shown, appended as JSON Lines; nothing is written without it.
    std::optional<QString> history;
    int historyMaxMiB = 64; // the file's size at which it is rotated
    int historyKeep = 8;    // the rotated files kept, FILE.1 the newest

    // --check-pictures and --render-picture: the viewer's decision on picture files, with no
    // window and no polling. The files and folders to check; the box (unset: the form layout's
    // picture box); the PNG file the render writes.
    bool checkPictures = false;
    QStringList checkPaths;
    std::optional<QString> renderPicture;
    std::optional<QSize> box;
    std::optional<QString> output;

    ScaleMode scaleIn(Layout l) const
    {
        return scale.value_or(l == Layout::Picture ? ScaleMode::Fit : ScaleMode::Clip);
    }

    bool operator==(const StationOptions &) const = default;
};
