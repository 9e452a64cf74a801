#pragma once

#include "PictureRequest.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QtGlobal>
#include <limits>
#include <atomic>
#include <optional>

// Why a picture was not shown. Each reason has a fixed snake_case name (refusalName) for trace
// lines and metric labels; a new reason goes before the end of the list and into refusalName,
// where the compiler's switch check finds any that is missing.
enum class RefusalReason {
    None,             // shown
    Missing,          // no file at the path
    NotRegularFile,   // a folder, a FIFO, a device: opened without waiting, never read
    Unreadable,       // the file could not be opened or read
    OverBudget,       // decoding would need, or was found to need, more memory than allowed
    TooManyScans,     // more scans than a real picture has
    Incomplete,       // empty, or the data ends early: a file still being written
    Undecodable,      // malformed, or a variant of its format that is not read
    EmptyTarget,      // the box has no pixels
    Cancelled,        // overtaken by a newer request while it decoded
    UnknownFormat,    // the first bytes are none of the formats read (JPEG, PNG, BMP)
    ArithmeticCoded,  // arithmetic coding: data that runs short cannot be told from whole data
    TooMuchWork,      // scans that go over the picture's blocks far more often than a photo's do
    ChangedWhileRead, // the file was rewritten, grew or shrank while it was read
    Damaged,          // the decoder found data that cannot be right: a bad code, a wrong checksum
    Unsupported,      // a well-formed variant of the format that is not shown (its details named)
};

const char *refusalName(RefusalReason reason);

// The file a shown picture was read from, as it was read: what the station's history records.
struct PictureSource {
    qint64 size = -1;
    qint64 modifiedNs = 0;        // nanoseconds since the epoch
    QByteArray sha256;     // of the whole file; empty unless PictureLimits::fileDigest
};

struct PictureResult {
    QImage image;                               // null when the picture cannot be shown
    RefusalReason reason = RefusalReason::None; // None exactly when there is an image
    QString error;                              // why not, in words, for the trace
    // How the service got it, for the station's counts: from its cache, or decoded in this long.
    bool fromCache = false;
    qint64 decodeNs = 0;
    // The reader the file's first bytes chose ("JPEG", "PNG", "BMP"); the picture's own size as
    // its headers give it, and the memory its decode was estimated to take, checked against the
    // budget. Null, empty and 0 where no reader got that far.
    const char *format = nullptr;
    QSize pictureSize = {};
    qint64 estimatedBytes = 0;
    PictureSource source = {}; // filled for a picture shown

    static PictureResult refused(RefusalReason reason, QString error)
    {
        PictureResult result;
        result.reason = reason;
        result.error = std::move(error);
        return result;
    }
};

// Whether a picture is turned as its EXIF orientation says (every photo viewer does) or shown as
// stored, for pictures prepared for viewers that ignore the tag.
enum class PictureOrientation { Exif, Ignore };

struct PictureLimits {
    qint64 memoryBudget = 320 * 1024 * 1024; // the file's bytes and what decoding may take
    int maxScans = 100;                      // a real progressive file has about ten
    // The decoding work of all scans, in passes over every block of the picture: a scan counts
    // the blocks it covers, each 1 + the AC coefficients of its band / 16 (a DC scan 1, a
    // whole-band scan about 5). A progressive photo's scans come to 12 to 18, a baseline one's 5.
    int maxScanPasses = 24;
    PictureOrientation orientation = PictureOrientation::Exif;
    // The SHA-256 of each file whose picture is shown, from the bytes the decoder read; on for
    // the history only, as it costs a pass over the file.
    bool fileDigest = false;
};

// a * b and a + b in the estimates' arithmetic, the largest qint64 where they would not fit: a
// header may claim anything.
inline qint64 saturatedProduct(qint64 a, qint64 b)
{
    if (a != 0 && b > std::numeric_limits<qint64>::max() / a)
        return std::numeric_limits<qint64>::max();
    return a * b;
}

inline qint64 saturatedSum(qint64 a, qint64 b)
{
    return b > std::numeric_limits<qint64>::max() - a ? std::numeric_limits<qint64>::max() : a + b;
}
// What a reader of a whole picture checks, in this order, once its headers are read and before
// it decodes a picture of `size` whose reading is estimated to take `needs` bytes: data that ends
// early ("the BMP data ends early"), an empty box, the budget, a cancel. The refusal, or nullopt
// when the picture may be decoded.
std::optional<PictureResult> refusedBeforeDecoding(const char *format, bool complete, QSize size,
                                                   qint64 needs, const PictureRequest &request,
                                                   const PictureLimits &limits,
                                                   const std::atomic_bool *cancel);
