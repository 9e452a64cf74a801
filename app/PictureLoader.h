#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <atomic>

struct PictureLoad {
    QImage image;  // null when the picture cannot be shown
    QString error; // why not, for the trace
};

// Decodes only the part of a JPEG that a box of boxSize shows from its top-left corner, so the
// cost follows the visible rows, not the picture's size. Refuses files that are not a complete
// JPEG (no end-of-image marker: a file still being copied) and pictures too large for Qt's
// allocation limit.
struct PictureLimits {
    qint64 memoryBudget = qint64(320) * 1024 * 1024;
    int maxScans = 100;
};

PictureLoad loadVisiblePicture(const QString &path, QSize boxSize, const PictureLimits &limits = {},
                               const std::atomic_bool *cancel = nullptr);
