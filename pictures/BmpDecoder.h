#pragma once

#include "PictureRequest.h"
#include "PictureResult.h"

#include <QByteArrayView>
#include <QSize>
#include <QString>
#include <array>
#include <atomic>

// BMP is read by a reader of our own, not Qt's: Qt's shows run-length data that overruns its rows
// or ends early, palette indices beyond the palette and files cut short, and scales 5- and 6-bit
// channels without filling the range (white at 248). Here every pixel is read and checked before
// the picture is accepted, so a check in front of Qt's reader would have to do the same work.

// What a BMP's headers say, read before any pixel.
struct BmpLayout {
    QSize size;              // pixels; empty until the information header is there
    bool complete = false;   // the file holds its tables and all the pixel data they describe
    qsizetype endOffset = 0; // just past the pixel data; what follows is a trailer
    RefusalReason reason = RefusalReason::None; // Undecodable or Unsupported, with error
    QString error; // non-empty when the headers are malformed or not read

    int bits = 0;
    int compression = 0; // 0 none, 1 RLE8, 2 RLE4, 3 and 6 bit masks
    bool topDown = false;
    qsizetype paletteOffset = 0;
    int paletteEntries = 0;    // 1, 4 and 8 bits a pixel
    int paletteEntryBytes = 4; // 3 after OS/2's 12-byte header
    // Red, green, blue and alpha in a 16- or 32-bit pixel: from the headers, or the defaults of
    // uncompressed data (5-5-5 and 8-8-8).
    std::array<quint32, 4> masks{};
    qsizetype dataOffset = 0;
    qsizetype dataBytes = 0; // the rows' stride x the rows, or the header's size of the runs
};

// Reads the file header, the information header (OS/2's 12-byte one, Windows' 40, 108 or 124
// bytes, OS/2 2.x's 64) and the masks after it. The pixel data starts at the file header's
// offset; masks or a palette that run past it make the file undecodable. Bit masks other than
// 8 bits a channel (in any order), 5-6-5, 5-5-5, 5-5-5-1 and 4-4-4-4 are unsupported.
BmpLayout readBmpLayout(QByteArrayView bmp);

// Bytes reading the picture will take: the decoded image (4 bytes a pixel), the file held while
// it is read, and the image the box shows when it is not the decoded one itself.
qint64 estimateBmpBytes(const BmpLayout &layout, qint64 fileBytes, const PictureRequest &request);

// Shows a BMP as the request asks. Refused: malformed or unsupported headers, a file that does
// not hold all its pixel data (incomplete), an estimate over limits.memoryBudget, and data that
// cannot be right (damaged): a palette index beyond the palette; in run-length data (walked whole
// before the picture is accepted) a run past its row or the picture, a delta outside the picture,
// an end of the bitmap before the last row. Pixels a run-length delta skips show the palette's
// first colour. The image is RGB32, or ARGB32_Premultiplied with an alpha mask; each channel is
// scaled to the full range (31 of 5 bits becomes 255). Setting *cancel abandons the decode.
PictureResult decodeBmp(QByteArrayView bmp, const PictureRequest &request,
                        const PictureLimits &limits, const std::atomic_bool *cancel = nullptr);
