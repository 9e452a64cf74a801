#pragma once

#include "PictureRequest.h"
#include "PictureResult.h"

#include <QByteArrayView>
#include <QSize>
#include <QString>
#include <atomic>

// What a PNG's chunks say, read before Qt's reader sees the file: Qt's readers size their image
// from the header alone.
struct RasterHeader {
    QSize size;               // pixels
    int bytesPerPixel = 4;    // as Qt's reader holds them: 8 for a 16-bit PNG (RGBA64)
    bool complete = false;    // its IEND chunk is there
    bool shownAsRead = false; // Qt reads it straight into a format the box draws (8-bit RGB or
                              // grey PNG without transparency)
    qsizetype endOffset = 0;  // just past the picture's last byte; what follows is a trailer
    QString error;            // non-empty when the data is malformed or not supported
};

// Walks the chunks (length, type, data and CRC each) up to IEND; the first must be IHDR. Data
// that ends before the IEND chunk is whole gives complete == false and no error.
RasterHeader readPngHeader(QByteArrayView png);

// Bytes reading the picture will take: the decoded image (width x height x bytesPerPixel), the
// file held while it is read, and the image the box shows (4 bytes a pixel).
qint64 estimateRasterBytes(const RasterHeader &header, qint64 fileBytes,
                           const PictureRequest &request);

// PNG through Qt's reader, as the request asks: the file is refused when it is not
// complete, when it is malformed, or when the estimate is over limits.memoryBudget; otherwise
// decoded whole and placed in the box (placedImage). The image is RGB32, ARGB32_Premultiplied
// for a picture with an alpha channel, or Grayscale8. Setting *cancel abandons the read before or
// after Qt's reader runs (it cannot be stopped inside).
PictureResult decodePng(QByteArrayView png, const PictureRequest &request,
                        const PictureLimits &limits, const std::atomic_bool *cancel = nullptr);

// Qt's own limit on any image its readers allocate (process-wide, in whole MiB), set once from
// the decoding budget: a second guard behind the estimate.
void setImageReaderLimit(qint64 budgetBytes);
