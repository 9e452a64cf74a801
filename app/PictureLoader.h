#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>
#include <atomic>

struct PictureLoad {
    QImage image;  // null when the picture cannot be shown
    QString error; // why not, for the trace
};

struct PictureLimits {
    qint64 memoryBudget = 320 * 1024 * 1024; // bytes decoding may take, estimated and enforced
    int maxScans = 100;                      // a real progressive file has about ten
};

// Decodes only the part of a JPEG that a box of boxSize shows from its top-left corner, so the
// cost follows the visible rows, not the picture's size. Refuses, with the reason in error:
// paths that are not a regular file (checked before opening, so a FIFO cannot block), files
// that are not a complete JPEG (no end-of-image marker after the last scan: a file still being
// copied), pictures whose decoding is estimated or found to need more than limits.memoryBudget,
// files with more than limits.maxScans scans, and data that ends inside the rows the box shows.
// Bytes after the end-of-image marker are ignored. Setting *cancel abandons the decode.
PictureLoad loadVisiblePicture(const QString &path, QSize boxSize, const PictureLimits &limits = {},
                               const std::atomic_bool *cancel = nullptr);

// The same checks and decode for a JPEG already in memory.
PictureLoad decodeVisiblePicture(QByteArrayView jpeg, QSize boxSize,
                                 const PictureLimits &limits = {},
                                 const std::atomic_bool *cancel = nullptr);
