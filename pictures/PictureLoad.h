#pragma once

#include <QImage>
#include <QString>
#include <QtGlobal>

// Why a picture was not shown. Each reason has a fixed snake_case name (refusalName) for trace
// lines and metric labels; a new reason goes before the end of the list and into refusalName,
// where the compiler's switch check finds any that is missing.
enum class RefusalReason {
    None,           // shown
    Missing,        // no file at the path
    NotRegularFile, // a folder, a FIFO, a device: never opened
    Unreadable,     // the file could not be opened or read
    OverBudget,     // decoding would need, or was found to need, more memory than allowed
    TooManyScans,   // more scans than a real picture has
    Incomplete,     // empty, or the data ends early: a file still being written
    Undecodable,    // malformed, or a variant of its format that is not read
    EmptyTarget,    // the box has no pixels
    Cancelled,      // overtaken by a newer request while it decoded
    UnknownFormat,  // the first bytes are none of the formats read (JPEG, PNG, BMP)
};

const char *refusalName(RefusalReason reason);

struct PictureLoad {
    QImage image;                               // null when the picture cannot be shown
    RefusalReason reason = RefusalReason::None; // None exactly when there is an image
    QString error;                              // why not, in words, for the trace
    // How the service got it, for the station's counts: from its cache, or decoded in this long.
    bool fromCache = false;
    qint64 decodeNs = 0;

    static PictureLoad refused(RefusalReason reason, QString error)
    {
        return {QImage(), reason, std::move(error)};
    }
};

struct PictureLimits {
    qint64 memoryBudget = 320 * 1024 * 1024; // bytes decoding may take, estimated and enforced
    int maxScans = 100;                      // a real progressive file has about ten
};
