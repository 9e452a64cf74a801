#pragma once

#include "PictureRequest.h"
#include "PictureResult.h"

#include <QByteArrayView>
#include <QSize>
#include <QString>
#include <atomic>

// What a BMP's headers say, read before Qt's reader sees the file: Qt's reader sizes its image
// from the header alone and reports success on a file cut short.
struct RasterHeader {
    QSize size;               // pixels
    int bytesPerPixel = 4;    // at most, as Qt's reader holds them
    bool complete = false;    // the file holds all its pixels
    bool shownAsRead = false; // Qt reads it straight into a format the box draws (24-bit)
    bool indexed = false;     // read as a palette image, converted to 32 bits before scaling
    qsizetype endOffset = 0;  // just past the picture's last byte; what follows is a trailer
    QString error;            // non-empty when the data is malformed or not supported
};

// Reads the file header and the information header (OS/2's 12-byte one, or Windows' 40 to 124
// bytes) and checks that the file holds the pixel rows the header describes: stride x rows after
// the pixel offset uncompressed, the header's data size for RLE.
RasterHeader readBmpHeader(QByteArrayView bmp);

// Bytes reading the picture will take: the decoded image (width x height x bytesPerPixel), the
// file held while it is read, the image the box shows (4 bytes a pixel), and for a palette
// picture scaled, its conversion to 32 bits.
qint64 estimateRasterBytes(const RasterHeader &header, qint64 fileBytes,
                           const PictureRequest &request);

// A BMP through Qt's reader, as the request asks: the file is refused when it is not complete,
// when it is malformed, or when the estimate is over limits.memoryBudget; otherwise decoded whole
// and placed in the box (placedImage). The image is RGB32, ARGB32_Premultiplied for a picture
// with an alpha channel, or Grayscale8. Setting *cancel abandons the read before or after Qt's
// reader runs (it cannot be stopped inside).
PictureResult decodeBmp(QByteArrayView bmp, const PictureRequest &request,
                        const PictureLimits &limits, const std::atomic_bool *cancel = nullptr);

// Qt's own limit on any image its readers allocate (process-wide, in whole MiB), set once from
// the decoding budget: a second guard behind the estimate.
void setImageReaderLimit(qint64 budgetBytes);
