// The picture checks on any bytes: the marker walk, the estimate and the libjpeg decode behind
// them. Invariants: no crash or sanitizer report, a walk that stays inside the data, an image
// that is null or within the box, and a reason whenever there is no image.
#include "JpegDecoder.h"
#include "JpegStructure.h"
#include "PictureLoader.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QSize box(64, 48);

    const JpegStructure walk = walkJpeg(bytes);
    check(!walk.complete || walk.error.isEmpty(), "complete with an error");
    check(!walk.complete || (walk.endOffset >= 4 && walk.endOffset <= bytes.size()),
          "end offset outside the data");
    check(!walk.complete || (walk.hasFrame && walk.scanCount > 0), "complete without a scan");
    if (walk.hasFrame)
        check(estimateDecodeBytes(walk, box) >= 0, "no estimate for a frame");

    // A small budget and scan limit keep each run short, as the defaults keep the viewer's.
    const PictureLimits limits{8 * 1024 * 1024, 20};
    const PictureLoad load = decodePicture(bytes, {QString(), box, ScaleMode::Clip}, limits);
    check(load.image.isNull() != load.error.isEmpty(), "an image and a reason, or neither");
    check(load.image.isNull() == (load.reason != RefusalReason::None),
          "a refusal without its reason code");
    if (!load.image.isNull()) {
        // Only a single-scan sequential picture may lack its end marker.
        check(walk.complete || (walk.endsInScanData && !walk.multiScan()),
              "shown though incomplete");
        check(load.image.width() <= box.width() && load.image.height() <= box.height(),
              "image larger than the box");
        check(load.image.format() == QImage::Format_RGB32 ||
                  load.image.format() == QImage::Format_Grayscale8,
              "unexpected format");
    }

    // The decoder alone, without the walk in front of it.
    const PictureLoad direct = decodeJpegTopLeft(bytes, box, limits.memoryBudget, limits.maxScans);
    check(direct.image.isNull() != direct.error.isEmpty(), "decoder: an image and a reason");
    check(direct.image.isNull() == (direct.reason != RefusalReason::None),
          "decoder: a refusal without its reason code");
    if (!direct.image.isNull())
        check(direct.image.width() <= box.width() && direct.image.height() <= box.height(),
              "decoder: image larger than the box");
    return 0;
}
