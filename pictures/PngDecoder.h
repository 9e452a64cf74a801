#pragma once

#include "PictureRequest.h"
#include "PictureResult.h"

#include <QByteArrayView>
#include <QSize>
#include <QString>
#include <atomic>

// What one walk over a PNG's chunks finds: every chunk's length, type and CRC up to IEND, and the
// header's fields. The rows themselves are libspng's to decode.
struct PngStructure {
    QSize size;
    int depth = 0;
    int colourType = 0;
    bool interlaced = false;
    bool transparency = false; // a tRNS chunk: a transparent colour or palette entries
    bool complete = false;     // the IEND chunk is there, with every chunk before it intact
    qsizetype endOffset = 0;   // just past IEND; what follows is a trailer
    QByteArrayView exif;       // the eXIf chunk's TIFF bytes (an "Exif\0\0" prefix taken off)
    RefusalReason reason = RefusalReason::None; // Damaged or Undecodable when error is set
    QString error;
};

// Walks the chunks from the signature to IEND; the first must be IHDR. Data that ends before the
// IEND chunk is whole gives complete == false and no error; a chunk whose CRC does not match its
// type and data is damaged.
PngStructure walkPng(QByteArrayView png);

// Bytes showing the picture takes, as the decode allocates them: the file held while it is read;
// the image made (the box's part for clip, the whole picture for fit and shrink), its turned copy
// when orientation (1 to 8) turns it, and its scaled copy when that differs; the rows libspng
// decodes into and its own row buffers; for an interlaced picture the rows kept while the passes
// fill them.
qint64 estimatePngBytes(const PngStructure &png, qint64 fileBytes, const PictureRequest &request,
                        int orientation = 1);

// A PNG through libspng, as the request asks, turned as its eXIf chunk's orientation says unless
// limits.orientation ignores it (clip then shows the top-left part of the turned picture): refused
// when the walk finds it incomplete, damaged or malformed, when the estimate is over
// limits.memoryBudget, or when libspng refuses its rows (a damaged zlib stream or filter is
// `damaged`). Clip decodes only the rows down to the box's part of a non-interlaced picture, so
// damage inside the compressed rows below the box goes unseen; fit and shrink decode every row and
// the zlib stream's checksum, then scale through placedImage. The image is ARGB32_Premultiplied for
// a picture with an alpha channel or tRNS, Grayscale8 for grey of up to 8 bits clipped, RGB32
// otherwise. libspng's limits (image size, chunk size, the memory for ancillary chunks) come from
// the budget; nothing is written to standard error. Setting *cancel abandons the decode at its next
// row.
PictureResult decodePng(QByteArrayView png, const PictureRequest &request,
                        const PictureLimits &limits, const std::atomic_bool *cancel = nullptr);
