#pragma once

#include "PictureRequest.h"
#include "PictureResult.h"

#include <QByteArrayView>
#include <QSize>
#include <atomic>

// Shows a JPEG as the request asks (clipped from the top-left, or scaled whole to the size that
// scaledSize gives), after checking it: refuses files that are not a complete JPEG (no
// end-of-image marker after the last scan: a file still being copied; a single-scan sequential
// picture may lack only the marker, see decodeJpegTopLeft), that have more than limits.maxScans
// scans, whose scans come to more than limits.maxScanPasses passes over the picture's blocks, and
// whose bytes and estimated decoding memory together exceed limits.memoryBudget. Bytes after the
// end-of-image marker are ignored.
PictureResult decodeJpeg(QByteArrayView jpeg, const PictureRequest &request,
                         const PictureLimits &limits, const std::atomic_bool *cancel = nullptr);

// Decodes the whole picture to exactly size: libjpeg's DCT scaling to the smallest M / 8 (M from
// 1 to 8) whose output covers size, then a smooth resample of that to size (none when it is
// size already). Limits and failures as for decodeJpegTopLeft.
PictureResult decodeJpegScaled(QByteArrayView jpeg, QSize size, qint64 memoryBudget, int maxScans,
                               const std::atomic_bool *cancel = nullptr);

// Decodes the top-left part of a JPEG that a box of boxSize shows, through libjpeg-turbo: only the
// box's columns (a column crop) and rows (the decode stops after the box's last row). The same
// formats and pixels as Qt's JPEG reader with that clip: RGB32 for colour and CMYK, Grayscale8
// for grey.
// - libjpeg's memory manager is held to memoryBudget bytes; its large buffers (the coefficient
//   buffer of a multi-scan picture among them) fail the decode when they would exceed it.
// - A file with more than maxScans scans is refused while it is read.
// - When cancel is set (it may be null), the decode stops at its next row or scan.
// - Data that ends before the box's rows are decoded makes the picture unshowable; other
//   recoverable damage (stray bytes before a marker) still gives the picture. A single-scan
//   sequential picture whose data ends after its scan (only the end marker missing) is shown.
// - Arithmetic-coded pictures are refused: libjpeg cannot tell when their data runs short.
// Never ends the process; every path releases libjpeg's memory.
PictureResult decodeJpegTopLeft(QByteArrayView jpeg, QSize boxSize, qint64 memoryBudget,
                                int maxScans, const std::atomic_bool *cancel = nullptr);
