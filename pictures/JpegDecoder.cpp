#include "JpegDecoder.h"

#include "ExifOrientation.h"
#include "JpegStructure.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

namespace {

enum class Stop { None, DataEndedEarly, Damaged, TooManyScans, Cancelled, LibraryError };

// What a warning of libjpeg's (emit_message at level -1) does to the picture that raised it,
// while the scans before the first row and the rows the box shows are read. JPEG has no
// checksum, so most damage decodes silently; what libjpeg does notice is never shown as good.
enum class WarningOutcome { Shown, Refused, Incomplete };
struct WarningRule {
    int code;
    WarningOutcome outcome;
    const char *why;
};
constexpr WarningRule kWarningRules[] = {
    {JWRN_HUFF_BAD_CODE, WarningOutcome::Refused,
     "a code no Huffman table holds: the scan data is corrupt, the rest of the segment is grey"},
    {JWRN_HIT_MARKER, WarningOutcome::Refused,
     "a marker inside the scan data before its last block: the rest would be grey (after the "
     "end of the data, where an end marker is put, it is a file still being written)"},
    {JWRN_MUST_RESYNC, WarningOutcome::Refused,
     "a restart marker lost or out of order: blocks would be dropped or repeated"},
    {JWRN_NOT_SEQUENTIAL, WarningOutcome::Refused,
     "a sequential scan whose header gives a band or approximation: not what an encoder writes"},
    {JWRN_BOGUS_PROGRESSION, WarningOutcome::Refused,
     "progressive scans that refine what no earlier scan gave: the coefficients are wrong"},
    {JWRN_EXTRANEOUS_DATA, WarningOutcome::Refused,
     "bytes where a marker should be: data lost or inserted (before the end-of-image marker, "
     "cameras and editors write them into good files: shown)"},
    {JWRN_JPEG_EOF, WarningOutcome::Incomplete, "the data ran out: a file still being written"},
    {JWRN_JFIF_MAJOR, WarningOutcome::Shown,
     "a JFIF version this library does not know: the picture data is still read as JFIF"},
    {JWRN_ADOBE_XFORM, WarningOutcome::Shown,
     "an unknown Adobe transform code: the colour space is taken from the components"},
    {JWRN_BOGUS_ICC, WarningOutcome::Shown,
     "a malformed ICC profile segment: the profile is not used, the pixels are whole"},
};
constexpr int kMarkerEoi = 0xD9;

// A warning not in the table leaves the picture shown, as it always did.
WarningOutcome outcomeOf(const jpeg_error_mgr &err, bool endSupplied)
{
    if (err.msg_code == JWRN_EXTRANEOUS_DATA && err.msg_parm.i[1] == kMarkerEoi)
        return WarningOutcome::Shown;
    if (err.msg_code == JWRN_HIT_MARKER && endSupplied)
        return WarningOutcome::Incomplete;
    for (const WarningRule &rule : kWarningRules)
        if (rule.code == err.msg_code)
            return rule.outcome;
    return WarningOutcome::Shown;
}

// Plain data only: a longjmp passes over everything between the libjpeg call and setjmp.
struct Session {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errorManager;
    jpeg_progress_mgr progress;
    jpeg_source_mgr source;
    bool endSupplied; // the data ran out once and an end-of-image marker was put after it
    std::jmp_buf jump;
    Stop stop;
    char message[JMSG_LENGTH_MAX];
    int maxScans;
    const std::atomic_bool *cancel;
};

Session *sessionOf(j_common_ptr cinfo)
{
    return static_cast<Session *>(cinfo->client_data);
}

[[noreturn]] void stopWith(j_common_ptr cinfo, Stop why)
{
    Session *s = sessionOf(cinfo);
    s->stop = why;
    std::longjmp(s->jump, 1);
}

extern "C" void onErrorExit(j_common_ptr cinfo)
{
    Session *s = sessionOf(cinfo);
    (*cinfo->err->format_message)(cinfo, s->message);
    stopWith(cinfo, Stop::LibraryError);
}

extern "C" void onMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace messages
    ++cinfo->err->num_warnings;
    Session *s = sessionOf(cinfo);
    switch (outcomeOf(*cinfo->err, s->endSupplied)) {
    case WarningOutcome::Shown:
        return;
    case WarningOutcome::Incomplete:
        stopWith(cinfo, Stop::DataEndedEarly);
    case WarningOutcome::Refused:
        (*cinfo->err->format_message)(cinfo, s->message);
        stopWith(cinfo, Stop::Damaged);
    }
}

extern "C" void onProgress(j_common_ptr cinfo)
{
    const Session *s = sessionOf(cinfo);
    if (s->cancel && s->cancel->load(std::memory_order_relaxed))
        stopWith(cinfo, Stop::Cancelled);
    if (!cinfo->is_decompressor)
        return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > s->maxScans)
        stopWith(cinfo, Stop::TooManyScans);
}

const JOCTET kEndMarker[2] = {0xFF, JPEG_EOI};

extern "C" void initSource(j_decompress_ptr) {}

extern "C" void termSource(j_decompress_ptr) {}

// The data has run out. A single-scan sequential picture (a scan that holds every component)
// may lack only its end marker: the marker is put after the data without a warning, and if the
// rows still need data, the decoder then warns that it hit a marker. Everywhere else running
// out is the premature-end warning, as libjpeg's own memory source gives.
extern "C" boolean fillInput(j_decompress_ptr cinfo)
{
    Session *s = sessionOf(reinterpret_cast<j_common_ptr>(cinfo));
    const bool onlyScan = !cinfo->progressive_mode && cinfo->comps_in_scan > 0 &&
                          cinfo->comps_in_scan == cinfo->num_components;
    if (s->endSupplied || !onlyScan)
        WARNMS(cinfo, JWRN_JPEG_EOF);
    s->endSupplied = true;
    cinfo->src->next_input_byte = kEndMarker;
    cinfo->src->bytes_in_buffer = sizeof kEndMarker;
    return TRUE;
}

extern "C" void skipInput(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    while (size_t(count) > cinfo->src->bytes_in_buffer) {
        count -= long(cinfo->src->bytes_in_buffer);
        fillInput(cinfo);
    }
    cinfo->src->next_input_byte += count;
    cinfo->src->bytes_in_buffer -= size_t(count);
}

enum class Pixels { Grey, Colour, Cmyk, Unsupported };

// Reads the header, picks the output colour space and the DCT scale: the smallest that covers
// scaleTo, or 8/8 when scaleTo is empty; that fixes the output size. No C++ objects with
// destructors here.
bool readHeader(Session &s, const uchar *data, size_t size, long memoryBudget, QSize scaleTo,
                Pixels &pixels)
{
    if (setjmp(s.jump))
        return false;
    jpeg_create_decompress(&s.cinfo);
    s.source.next_input_byte = data;
    s.source.bytes_in_buffer = size;
    s.source.init_source = initSource;
    s.source.fill_input_buffer = fillInput;
    s.source.skip_input_data = skipInput;
    s.source.resync_to_restart = jpeg_resync_to_restart;
    s.source.term_source = termSource;
    s.cinfo.src = &s.source;
    s.cinfo.progress = &s.progress;
    jpeg_read_header(&s.cinfo, TRUE);
    s.cinfo.mem->max_memory_to_use = memoryBudget;
    switch (s.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        pixels = Pixels::Grey;
        s.cinfo.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        pixels = Pixels::Colour;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        s.cinfo.out_color_space = JCS_EXT_BGRA; // RGB32's byte order; alpha comes as 0xFF
#else
        s.cinfo.out_color_space = JCS_EXT_ARGB;
#endif
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        pixels = Pixels::Cmyk;
        s.cinfo.out_color_space = JCS_CMYK;
        break;
    default:
        pixels = Pixels::Unsupported;
        return true;
    }
    const QSize picture(int(s.cinfo.image_width), int(s.cinfo.image_height));
    s.cinfo.scale_num =
        static_cast<unsigned int>(scaleTo.isEmpty() ? 8 : jpegScaleNumerator(picture, scaleTo));
    s.cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&s.cinfo);
    return true;
}

// Decodes the region of the output into the image bits, the region's top-left at the image's.
// No C++ objects with destructors here.
bool decodeRows(Session &s, Pixels pixels, uchar *bits, qsizetype bytesPerLine, QRect region)
{
    if (setjmp(s.jump))
        return false;
    jpeg_start_decompress(&s.cinfo);
    // One iMCU column past the region on each side, so its edge columns are upsampled from their
    // true neighbours, exactly as in a full-width decode.
    const JDIMENSION align = JDIMENSION(s.cinfo.max_h_samp_factor * s.cinfo.min_DCT_scaled_size);
    const JDIMENSION left = JDIMENSION(region.left());
    const JDIMENSION columns = JDIMENSION(region.width());
    const JDIMENSION end = (left + columns + align - 1) / align * align + align;
    JDIMENSION cropStart = left >= align ? left - align : 0;
    if (cropStart > 0 || end < s.cinfo.output_width) {
        JDIMENSION cropWidth = std::min(end, s.cinfo.output_width) - cropStart;
        jpeg_crop_scanline(&s.cinfo, &cropStart, &cropWidth);
    }
    const int components = s.cinfo.output_components;
    // Where libjpeg's rows are the image's rows, it writes straight into them.
    const bool direct =
        pixels != Pixels::Cmyk && cropStart == left && s.cinfo.output_width == columns;
    JSAMPARRAY scratch =
        (*s.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s.cinfo), JPOOL_IMAGE,
                                     s.cinfo.output_width * JDIMENSION(components), 1);
    const JDIMENSION top = JDIMENSION(region.top());
    const JDIMENSION bottom = top + JDIMENSION(region.height());
    constexpr int kBatch = 16;
    JSAMPROW rows[kBatch];
    while (s.cinfo.output_scanline < bottom) {
        const JDIMENSION y = s.cinfo.output_scanline;
        if (y < top) { // above the region: decoded for what follows, not kept
            if (jpeg_read_scanlines(&s.cinfo, scratch, 1) != 1)
                return false;
            continue;
        }
        uchar *out = bits + qsizetype(y - top) * bytesPerLine;
        if (direct) {
            const int batch = int(std::min<JDIMENSION>(kBatch, bottom - y));
            for (int i = 0; i < batch; ++i)
                rows[i] = out + qsizetype(i) * bytesPerLine;
            if (jpeg_read_scanlines(&s.cinfo, rows, JDIMENSION(batch)) == 0)
                return false;
            continue;
        }
        if (jpeg_read_scanlines(&s.cinfo, scratch, 1) != 1)
            return false;
        const uchar *in = scratch[0] + qsizetype(left - cropStart) * components;
        switch (pixels) {
        case Pixels::Grey:
            std::memcpy(out, in, size_t(columns));
            break;
        case Pixels::Colour:
            std::memcpy(out, in, size_t(columns) * 4);
            break;
        case Pixels::Cmyk: {
            // As Qt converts: Adobe files store CMYK inverted, so each channel scales by K.
            auto *rgb = reinterpret_cast<QRgb *>(out);
            for (JDIMENSION x = 0; x < columns; ++x, in += 4) {
                const int k = in[3];
                rgb[x] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
            }
            break;
        }
        case Pixels::Unsupported:
            return false;
        }
    }
    jpeg_abort_decompress(&s.cinfo);
    return true;
}

// libjpeg's words for the damage it found, without the prefix every such message shares.
QString damageText(const char *message)
{
    QString text = QString::fromLocal8Bit(message);
    const QLatin1String prefix("Corrupt JPEG data: ");
    if (text.startsWith(prefix))
        text.remove(0, prefix.size());
    return text;
}

PictureResult stopReason(const Session &s, qint64 memoryBudget)
{
    switch (s.stop) {
    case Stop::DataEndedEarly:
        return PictureResult::refused(
            RefusalReason::Incomplete,
            QStringLiteral("the picture data ends before the rows the box shows"));
    case Stop::Damaged:
        return PictureResult::refused(
            RefusalReason::Damaged,
            QStringLiteral("the JPEG data is damaged (%1)").arg(damageText(s.message)));
    case Stop::TooManyScans:
        return PictureResult::refused(RefusalReason::TooManyScans,
                                      QStringLiteral("more than %1 scans").arg(s.maxScans));
    case Stop::Cancelled:
        return PictureResult::refused(RefusalReason::Cancelled,
                                      QStringLiteral("decoding cancelled"));
    case Stop::LibraryError:
        if (s.errorManager.msg_code == JERR_NO_BACKING_STORE ||
            s.errorManager.msg_code == JERR_OUT_OF_MEMORY)
            return PictureResult::refused(
                RefusalReason::OverBudget,
                QStringLiteral("decoding needs more than the %1 MiB budget (%2)")
                    .arg(mebibytesText(memoryBudget))
                    .arg(QString::fromLocal8Bit(s.message)));
        return PictureResult::refused(RefusalReason::Undecodable,
                                      QStringLiteral("not a readable JPEG: ") +
                                          QString::fromLocal8Bit(s.message));
    case Stop::None:
        break;
    }
    return PictureResult::refused(RefusalReason::Undecodable,
                                  QStringLiteral("not a readable JPEG"));
}

// The region of the picture, DCT-scaled to cover scaleTo (not scaled when it is empty), in the
// scaled picture's coordinates; the part of it inside the picture is decoded.
PictureResult decodeAtScale(QByteArrayView jpeg, QRect region, QSize scaleTo, qint64 memoryBudget,
                            int maxScans, const std::atomic_bool *cancel)
{
    if (jpeg.isEmpty())
        return PictureResult::refused(RefusalReason::Incomplete, QStringLiteral("empty file"));
    if (region.isEmpty())
        return PictureResult::refused(RefusalReason::EmptyTarget,
                                      QStringLiteral("the box is empty"));
    if (quint64(jpeg.size()) > ULONG_MAX) // libjpeg's memory source counts in unsigned long
        return PictureResult::refused(RefusalReason::OverBudget, QStringLiteral("file too large"));
    // Heap-allocated so its address is stable for the callbacks; freed on every path below.
    auto *s = new Session;
    std::memset(s, 0, sizeof *s);
    s->cinfo.client_data = s;
    s->cinfo.err = jpeg_std_error(&s->errorManager);
    s->errorManager.error_exit = onErrorExit;
    s->errorManager.emit_message = onMessage;
    s->progress.progress_monitor = onProgress;
    s->maxScans = maxScans;
    s->cancel = cancel;
    const long budget = long(std::clamp<qint64>(memoryBudget, 1, LONG_MAX));

    PictureResult result;
    Pixels pixels = Pixels::Unsupported;
    if (!readHeader(*s, reinterpret_cast<const uchar *>(jpeg.data()), size_t(jpeg.size()), budget,
                    scaleTo, pixels)) {
        result = stopReason(*s, memoryBudget);
    } else if (s->cinfo.arith_code) {
        // libjpeg gives no warning when arithmetic-coded data runs short: the missing rows would
        // be shown as a flat fill, as if the picture were whole.
        result = PictureResult::refused(
            RefusalReason::ArithmeticCoded,
            QStringLiteral("an arithmetic-coded JPEG, whose damage cannot be detected"));
    } else if (pixels == Pixels::Unsupported) {
        result =
            PictureResult::refused(RefusalReason::Undecodable,
                                   QStringLiteral("not a readable JPEG: unsupported colour space"));
    } else {
        const QRect shown =
            QRect(0, 0, int(s->cinfo.output_width), int(s->cinfo.output_height)) & region;
        QImage image(shown.size(),
                     pixels == Pixels::Grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
        if (shown.isEmpty())
            result = PictureResult::refused(RefusalReason::EmptyTarget,
                                            QStringLiteral("the box shows none of the picture"));
        else if (image.isNull())
            result = PictureResult::refused(RefusalReason::OverBudget,
                                            QStringLiteral("cannot allocate a %1 x %2 image")
                                                .arg(shown.width())
                                                .arg(shown.height()));
        else if (!decodeRows(*s, pixels, image.bits(), image.bytesPerLine(), shown))
            result = stopReason(*s, memoryBudget);
        else
            result.image = std::move(image);
    }
    jpeg_destroy_decompress(&s->cinfo);
    delete s;
    return result;
}

// The image turned as orientation says; a copy that cannot be allocated refuses the picture.
PictureResult turned(PictureResult load, int orientation)
{
    if (load.image.isNull() || orientation == 1)
        return load;
    const QSize size = orientedSize(load.image.size(), orientation);
    load.image = orientedImage(load.image, orientation);
    if (load.image.isNull())
        return PictureResult::refused(
            RefusalReason::OverBudget,
            QStringLiteral("cannot allocate a %1 x %2 image").arg(size.width()).arg(size.height()));
    return load;
}

} // namespace

PictureResult decodeJpeg(QByteArrayView jpeg, const PictureRequest &request,
                         const PictureLimits &limits, const std::atomic_bool *cancel)
{
    const JpegStructure structure = walkJpeg(jpeg);
    if (!structure.error.isEmpty())
        return PictureResult::refused(RefusalReason::Undecodable,
                                      QStringLiteral("not a readable JPEG: ") + structure.error);
    // A single-scan sequential picture cut after its scan lacks only its end marker; the decode
    // finds whether the rows the box shows are whole. Any other picture may be cut between scans.
    const bool onlyEndMarkerMissing =
        !structure.complete && structure.endsInScanData && !structure.multiScan();
    if (!structure.complete && !onlyEndMarkerMissing)
        return PictureResult::refused(RefusalReason::Incomplete,
                                      QStringLiteral("no end-of-image marker (incomplete file)"));
    if (structure.scanCount > limits.maxScans)
        return PictureResult::refused(RefusalReason::TooManyScans,
                                      QStringLiteral("%1 scans, over the limit of %2")
                                          .arg(structure.scanCount)
                                          .arg(limits.maxScans));
    if (structure.scanWork > qint64(limits.maxScanPasses) * 16 * structure.pictureBlocks())
        return PictureResult::refused(
            RefusalReason::TooMuchWork,
            QStringLiteral("its scans come to %1 passes over every block, over the limit of %2")
                .arg(structure.passes(), 0, 'f', 1)
                .arg(limits.maxScanPasses));
    const int orientation =
        limits.orientation == PictureOrientation::Exif ? structure.orientation : 1;
    // The whole file is held while it decodes.
    const qint64 needs =
        estimateDecodeBytes(structure, request.size, request.scale, orientation) + jpeg.size();
    if (needs > limits.memoryBudget)
        return PictureResult::refused(
            RefusalReason::OverBudget,
            QStringLiteral(
                "%1 x %2 pixels needs %3 MiB to decode with the file, over the %4 MiB budget")
                .arg(structure.width)
                .arg(structure.height)
                .arg(mebibytesText(needs), mebibytesText(limits.memoryBudget)));
    const QByteArrayView whole = structure.complete ? jpeg.first(structure.endOffset) : jpeg;
    const qint64 left = limits.memoryBudget - jpeg.size();
    const QSize stored(structure.width, structure.height);
    const auto decode = [&]() -> PictureResult {
        if (orientation == 1 && request.scale == ScaleMode::Clip)
            return decodeJpegTopLeft(whole, request.size, left, limits.maxScans, cancel);
        if (request.scale == ScaleMode::Clip)
            return turned(decodeAtScale(whole,
                                        storedRegionOfTopLeft(stored, orientation, request.size),
                                        QSize(), left, limits.maxScans, cancel),
                          orientation);
        // Scaled in the stored picture's orientation to the turned size's sides, then turned.
        const QSize shown =
            scaledSize(orientedSize(stored, orientation), request.size, request.scale);
        return turned(decodeJpegScaled(whole, orientedSize(shown, orientation), left,
                                       limits.maxScans, cancel),
                      orientation);
    };
    PictureResult load = decode();
    load.pictureSize = orientedSize(stored, orientation);
    load.estimatedBytes = needs;
    return load;
}

PictureResult decodeJpegTopLeft(QByteArrayView jpeg, QSize boxSize, qint64 memoryBudget,
                                int maxScans, const std::atomic_bool *cancel)
{
    return decodeAtScale(jpeg, QRect(QPoint(0, 0), boxSize), QSize(), memoryBudget, maxScans,
                         cancel);
}

PictureResult decodeJpegScaled(QByteArrayView jpeg, QSize size, qint64 memoryBudget, int maxScans,
                               const std::atomic_bool *cancel)
{
    if (size.isEmpty())
        return PictureResult::refused(RefusalReason::EmptyTarget,
                                      QStringLiteral("the box is empty"));
    PictureResult load =
        decodeAtScale(jpeg, QRect(0, 0, INT_MAX, INT_MAX), size, memoryBudget, maxScans, cancel);
    if (!load.image.isNull() && load.image.size() != size)
        load.image = resampled(load.image, size);
    return load;
}
