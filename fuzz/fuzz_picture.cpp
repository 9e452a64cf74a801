// The picture checks on any bytes: the EXIF orientation reader and the turn it names, the marker
// walk, the estimate and the libjpeg decode behind them (the picture turned as its EXIF segment
// says); the PNG chunk walk and libspng's decode behind it; the BMP reader's headers and its walk
// of the pixels and runs; on the input as it is and after each signature. Invariants: no crash or
// sanitizer report, a walk that stays inside the data, an image that is null or within the box, a
// cut file never shown, and a reason whenever there is no image.
#include "BmpDecoder.h"
#include "ExifOrientation.h"
#include "JpegDecoder.h"
#include "JpegStructure.h"
#include "LoadPicture.h"
#include "PngDecoder.h"
#include "QtImageReaders.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// A small budget and scan limit keep each run short, as the defaults keep the viewer's.
const PictureLimits kLimits{8 * 1024 * 1024, 20};

void checkRaster(QByteArrayView bytes, QSize box, ScaleMode mode)
{
    bool complete = false;
    if (bytes.startsWith("\x89PNG\r\n\x1A\n")) {
        const PngStructure png = walkPng(bytes);
        check(!png.complete || png.error.isEmpty(), "png: complete with an error");
        check(!png.complete || (png.endOffset > 8 && png.endOffset <= bytes.size()),
              "png: end offset outside the data");
        check(png.exif.isEmpty() ||
                  (png.exif.data() >= bytes.data() &&
                   png.exif.data() + png.exif.size() <= bytes.data() + bytes.size()),
              "png: eXIf outside the data");
        complete = png.complete;
    } else {
        const BmpLayout layout = readBmpLayout(bytes);
        check(!layout.complete || layout.error.isEmpty(), "BMP: complete with an error");
        check(layout.error.isEmpty() == (layout.reason == RefusalReason::None),
              "BMP: an error without its reason, or a reason without words");
        check(!layout.complete || (layout.dataOffset >= 14 && layout.endOffset <= bytes.size() &&
                                   layout.dataOffset + layout.dataBytes == layout.endOffset),
              "BMP: pixel data outside the file");
        check(!layout.complete || layout.paletteOffset + qsizetype(layout.paletteEntries) *
                                                             layout.paletteEntryBytes <=
                                      layout.dataOffset,
              "BMP: palette past the pixel data");
        complete = layout.complete;
    }
    const PictureResult load = decodePicture(bytes, {QString(), box, mode}, kLimits);
    check(load.image.isNull() != load.error.isEmpty(), "raster: an image and a reason, or neither");
    check(load.image.isNull() == (load.reason != RefusalReason::None),
          "raster: a refusal without its reason code");
    if (load.image.isNull())
        return;
    check(complete, "raster: shown though incomplete");
    check(load.image.width() <= box.width() && load.image.height() <= box.height(),
          "raster: image larger than the box");
    check(load.image.format() == QImage::Format_RGB32 ||
              load.image.format() == QImage::Format_ARGB32_Premultiplied ||
              load.image.format() == QImage::Format_Grayscale8,
          "raster: unexpected format");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // As the viewer sets it from its budget.
    setImageReaderLimit(kLimits.memoryBudget);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QSize box(64, 48);

    // The input as the TIFF structure of an EXIF segment.
    const int orientation = exifOrientation(bytes);
    check(orientation >= 1 && orientation <= 8, "orientation out of range");
    const QImage turned = orientedImage(QImage(5, 3, QImage::Format_Grayscale8), orientation);
    check(turned.size() == orientedSize({5, 3}, orientation), "turned image of the wrong size");
    const QRect region = storedRegionOfTopLeft({5, 3}, orientation, box);
    check(QRect(0, 0, 5, 3).contains(region), "clip region outside the picture");

    const JpegStructure walk = walkJpeg(bytes);
    check(walk.orientation >= 1 && walk.orientation <= 8, "walk: orientation out of range");
    check(!walk.complete || walk.error.isEmpty(), "complete with an error");
    check(!walk.complete || (walk.endOffset >= 4 && walk.endOffset <= bytes.size()),
          "end offset outside the data");
    check(!walk.complete || (walk.hasFrame && walk.scanCount > 0), "complete without a scan");
    if (walk.hasFrame)
        check(estimateDecodeBytes(walk, box) >= 0, "no estimate for a frame");

    const PictureLimits &limits = kLimits;
    const PictureResult load = decodePicture(bytes, {QString(), box, ScaleMode::Clip}, limits);
    check(load.image.isNull() != load.error.isEmpty(), "an image and a reason, or neither");
    check(load.image.isNull() == (load.reason != RefusalReason::None),
          "a refusal without its reason code");
    if (!load.image.isNull() && bytes.startsWith("\xFF\xD8")) {
        // Only a single-scan sequential picture may lack its end marker.
        check(walk.complete || (walk.endsInScanData && !walk.multiScan()),
              "shown though incomplete");
        check(load.image.width() <= box.width() && load.image.height() <= box.height(),
              "image larger than the box");
        check(load.image.format() == QImage::Format_RGB32 ||
                  load.image.format() == QImage::Format_Grayscale8,
              "unexpected format");
    }

    // Scaled whole to the box: exactly the fitted size, or refused.
    const PictureResult fitted = decodePicture(bytes, {QString(), box, ScaleMode::Fit}, limits);
    check(fitted.image.isNull() != fitted.error.isEmpty(), "fit: an image and a reason");
    if (!fitted.image.isNull() && walk.complete)
        check(fitted.image.size() ==
                  scaledSize(orientedSize({walk.width, walk.height}, walk.orientation), box,
                             ScaleMode::Fit),
              "fit: not the fitted size");
    if (!fitted.image.isNull()) // other formats: at least within the box
        check(fitted.image.width() <= box.width() && fitted.image.height() <= box.height(),
              "fit: image larger than the box");

    // The decoder alone, without the walk in front of it.
    const PictureResult direct =
        decodeJpegTopLeft(bytes, box, limits.memoryBudget, limits.maxScans);
    check(direct.image.isNull() != direct.error.isEmpty(), "decoder: an image and a reason");
    check(direct.image.isNull() == (direct.reason != RefusalReason::None),
          "decoder: a refusal without its reason code");
    if (!direct.image.isNull())
        check(direct.image.width() <= box.width() && direct.image.height() <= box.height(),
              "decoder: image larger than the box");

    // The input as a PNG's chunks and as a BMP's headers, in every scale mode.
    const ScaleMode mode = ScaleMode(size % 3);
    if (bytes.startsWith("\x89PNG\r\n\x1A\n") || bytes.startsWith("BM"))
        checkRaster(bytes, box, mode);
    const QByteArray asPng = QByteArray("\x89PNG\r\n\x1A\n", 8) + bytes.toByteArray();
    checkRaster(asPng, box, mode);
    const QByteArray asBmp = QByteArray("BM") + bytes.toByteArray();
    checkRaster(asBmp, box, mode);
    return 0;
}
