#include "PngDecoder.h"

#include "ExifOrientation.h"
#include "JpegStructure.h"
#include "PicturePlacement.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <spng.h>
#include <zlib.h>

namespace {

const QByteArrayView kSignature("\x89PNG\r\n\x1A\n", 8);

// libspng's own buffers besides the rows it is given, measured through a counting allocator on
// 0.7.3 for widths of 300 and 4000: two scanlines (the current one and the previous one, for the
// filters), for an interlaced picture a row in the output format, and about 44 KiB whatever the
// picture (zlib's inflate state and window, its context).
constexpr qint64 kLibraryFixedBytes = 48 * 1024;
constexpr int kLibraryScanlines = 2;

quint32 bigEndian32(QByteArrayView data, qsizetype at)
{
    return qFromBigEndian<quint32>(data.data() + at);
}

PngStructure malformed(RefusalReason reason, const QString &error)
{
    PngStructure png;
    png.reason = reason;
    png.error = error;
    return png;
}

PngStructure damaged(const QString &what)
{
    return malformed(RefusalReason::Damaged,
                     QStringLiteral("the PNG data is damaged (%1)").arg(what));
}

bool isChunkType(QByteArrayView type)
{
    return std::all_of(type.begin(), type.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// The bit depths each PNG colour type allows.
bool depthAllowed(int colourType, int depth)
{
    switch (colourType) {
    case 0: // grey
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: // palette
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: // RGB
    case 4: // grey and alpha
    case 6: // RGBA
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

int channelsOf(int colourType)
{
    switch (colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default: // grey, palette
        return 1;
    }
}

// How the rows come out of libspng and into the image.
enum class Rows {
    Grey8,  // SPNG_FMT_G8: grey of up to 8 bits without tRNS
    Rgba8,  // SPNG_FMT_RGBA8 with tRNS applied: everything else of up to 8 bits
    Rgba16, // SPNG_FMT_RGBA16 with tRNS applied: 16 bits a channel, reduced as Qt reduces them
};

struct Plan {
    Rows rows;
    int bytesPerPixel; // of a decoded row
    QImage::Format format;
};

Plan planFor(const PngStructure &png, ScaleMode mode)
{
    const bool alpha = png.colourType == 4 || png.colourType == 6 || png.transparency;
    // Scaled, as Qt scales a picture with alpha that its reader gives: unpremultiplied, the
    // result premultiplied in place.
    const QImage::Format colour = !alpha                    ? QImage::Format_RGB32
                                  : mode == ScaleMode::Clip ? QImage::Format_ARGB32_Premultiplied
                                                            : QImage::Format_ARGB32;
    if (png.depth == 16)
        return {Rows::Rgba16, 8, colour};
    if (png.colourType == 0 && !png.transparency)
        // Scaled pictures are smoothed in 32 bits; a clipped one stays grey, as it is stored.
        return {Rows::Grey8, 1,
                mode == ScaleMode::Clip ? QImage::Format_Grayscale8 : QImage::Format_RGB32};
    return {Rows::Rgba8, 4, colour};
}

// The part of the stored picture decoded into the image: for clip what becomes the box's part
// once turned, for the others the whole picture.
QRect keptRegion(const PngStructure &png, const PictureRequest &request, int orientation)
{
    return request.scale == ScaleMode::Clip
               ? storedRegionOfTopLeft(png.size, orientation, request.size)
               : QRect(QPoint(0, 0), png.size);
}

// One decoded row into the image's row, its first `columns` pixels.
void convertRow(const uchar *in, uchar *out, int columns, const Plan &plan)
{
    switch (plan.rows) {
    case Rows::Grey8:
        if (plan.format == QImage::Format_Grayscale8) {
            std::memcpy(out, in, size_t(columns));
        } else {
            auto *rgb = reinterpret_cast<QRgb *>(out);
            for (int x = 0; x < columns; ++x)
                rgb[x] = qRgb(in[x], in[x], in[x]);
        }
        break;
    case Rows::Rgba8: {
        auto *rgb = reinterpret_cast<QRgb *>(out);
        if (plan.format == QImage::Format_RGB32)
            for (int x = 0; x < columns; ++x, in += 4)
                rgb[x] = qRgb(in[0], in[1], in[2]);
        else if (plan.format == QImage::Format_ARGB32)
            for (int x = 0; x < columns; ++x, in += 4)
                rgb[x] = qRgba(in[0], in[1], in[2], in[3]);
        else
            for (int x = 0; x < columns; ++x, in += 4)
                rgb[x] = qPremultiply(qRgba(in[0], in[1], in[2], in[3]));
        break;
    }
    case Rows::Rgba16: {
        // libspng's 16-bit rows are host-endian RGBA, Qt's RGBA64: Qt's own conversion rounds
        // each channel as its PNG reader's pictures are rounded.
        const QImage row(in, columns, 1, qsizetype(columns) * 8, QImage::Format_RGBA64);
        const QImage converted = row.convertToFormat(plan.format);
        std::memcpy(out, converted.constBits(), size_t(columns) * 4);
        break;
    }
    }
}

PictureResult libraryRefusal(int error, qint64 memoryBudget)
{
    const QString words = QString::fromLatin1(spng_strerror(error));
    switch (error) {
    case SPNG_EMEM:
    case SPNG_ECHUNK_LIMITS:
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
    case SPNG_EOVERFLOW:
        return PictureResult::refused(
            RefusalReason::OverBudget,
            QStringLiteral("decoding needs more than the %1 MiB budget (%2)")
                .arg(mebibytesText(memoryBudget), words));
    case SPNG_EIDAT_TOO_SHORT:
    case SPNG_EIDAT_STREAM:
    case SPNG_EZLIB:
    case SPNG_EFILTER:
    case SPNG_ECHUNK_CRC:
        return PictureResult::refused(RefusalReason::Damaged,
                                      QStringLiteral("the PNG data is damaged (%1)").arg(words));
    case SPNG_IO_EOF:
    case SPNG_EOF:
        return PictureResult::refused(RefusalReason::Incomplete,
                                      QStringLiteral("the PNG data ends early (incomplete file)"));
    default:
        return PictureResult::refused(RefusalReason::Undecodable,
                                      QStringLiteral("not a readable PNG: %1").arg(words));
    }
}

struct ContextFree {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

} // namespace

PngStructure walkPng(QByteArrayView png)
{
    if (!png.startsWith(kSignature))
        return malformed(RefusalReason::Undecodable, QStringLiteral("no PNG signature"));
    PngStructure structure;
    qsizetype at = kSignature.size();
    bool first = true;
    // Each chunk: a 4-byte length, a 4-byte type, the data, a 4-byte CRC of the type and data.
    while (at + 8 <= png.size()) {
        const quint32 length = bigEndian32(png, at);
        const QByteArrayView type = png.sliced(at + 4, 4);
        if (length > 0x7FFFFFFFu)
            return damaged(QStringLiteral("a chunk length over 2^31 - 1 at byte %1").arg(at));
        if (!isChunkType(type)) // no writer makes one: a changed byte, or a length that misleads
            return damaged(
                QStringLiteral("a chunk type that is not four letters at byte %1").arg(at));
        if (first != (type == "IHDR"))
            return malformed(RefusalReason::Undecodable,
                             first ? QStringLiteral("the first chunk is not IHDR")
                                   : QStringLiteral("a second IHDR chunk"));
        const qint64 end = qint64(at) + 12 + length;
        if (end > png.size()) {
            // Cut inside this chunk, unless the file still ends in an IEND chunk of its own:
            // then this chunk's length is wrong.
            static const QByteArrayView iend("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
            if (png.endsWith(iend) && at + 8 <= png.size() - iend.size())
                return damaged(QStringLiteral("the %1 chunk at byte %2 runs past the IEND chunk")
                                   .arg(QString::fromLatin1(type.toByteArray()))
                                   .arg(at));
            return structure;
        }
        const QByteArrayView data = png.sliced(at + 8, length);
        const uLong crc = crc32(crc32(0, reinterpret_cast<const Bytef *>(type.data()), 4),
                                reinterpret_cast<const Bytef *>(data.data()), uInt(length));
        if (crc != bigEndian32(png, at + 8 + length))
            return damaged(QStringLiteral("the %1 chunk at byte %2 fails its checksum")
                               .arg(QString::fromLatin1(type.toByteArray()))
                               .arg(at));
        if (first) {
            if (length != 13)
                return malformed(RefusalReason::Undecodable,
                                 QStringLiteral("an IHDR chunk of %1 bytes").arg(length));
            const quint32 width = bigEndian32(data, 0);
            const quint32 height = bigEndian32(data, 4);
            const int depth = uchar(data[8]);
            const int colourType = uchar(data[9]);
            if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
                return malformed(RefusalReason::Undecodable,
                                 QStringLiteral("%1 x %2 pixels").arg(width).arg(height));
            if (!depthAllowed(colourType, depth))
                return malformed(
                    RefusalReason::Undecodable,
                    QStringLiteral("colour type %1 at %2 bits").arg(colourType).arg(depth));
            if (data[10] != 0 || data[11] != 0 || uchar(data[12]) > 1)
                return malformed(RefusalReason::Undecodable,
                                 QStringLiteral("compression %1, filter %2, interlace %3")
                                     .arg(int(data[10]))
                                     .arg(int(data[11]))
                                     .arg(int(data[12])));
            structure.size = QSize(int(width), int(height));
            structure.depth = depth;
            structure.colourType = colourType;
            structure.interlaced = data[12] == 1;
            first = false;
        }
        if (type == "tRNS")
            structure.transparency = true;
        if (type == "eXIf") {
            // Some writers keep the JPEG's "Exif\0\0" before the TIFF bytes.
            static const QByteArrayView jpegPrefix("Exif\0\0", 6);
            structure.exif = data.startsWith(jpegPrefix) ? data.sliced(jpegPrefix.size()) : data;
        }
        at = qsizetype(end);
        if (type == "IEND") {
            structure.complete = true;
            structure.endOffset = at;
            return structure;
        }
    }
    return structure;
}

qint64 estimatePngBytes(const PngStructure &png, qint64 fileBytes, const PictureRequest &request,
                        int orientation)
{
    const Plan plan = planFor(png, request.scale);
    const qint64 width = png.size.width();
    const qint64 rowBytes = saturatedProduct(width, plan.bytesPerPixel);
    const qint64 scanline = saturatedProduct(width, channelsOf(png.colourType) * png.depth) / 8 + 2;
    qint64 library =
        saturatedSum(saturatedProduct(scanline, kLibraryScanlines), kLibraryFixedBytes);
    if (png.interlaced)
        library = saturatedSum(library, rowBytes);
    const QRect region = keptRegion(png, request, orientation);
    const int rows = region.height(), columns = region.width();
    qint64 imageBytes = saturatedProduct(saturatedProduct(columns, rows),
                                         plan.format == QImage::Format_Grayscale8 ? 1 : 4);
    if (orientation != 1) // the turned copy
        imageBytes = saturatedSum(imageBytes, imageBytes);
    qint64 needs =
        saturatedSum(saturatedSum(fileBytes, imageBytes), saturatedSum(rowBytes, library));
    if (plan.rows == Rows::Rgba16) // Qt's converted row
        needs = saturatedSum(needs, qint64(columns) * 4);
    if (png.interlaced) // the passes fill the kept rows in libspng's format
        needs = saturatedSum(needs, saturatedProduct(rowBytes, rows));
    if (request.scale != ScaleMode::Clip) {
        const QSize turned = orientedSize(png.size, orientation);
        const QSize shown = placedSize(turned, request.size, request.scale);
        if (shown != turned)
            needs = saturatedSum(needs, qint64(shown.width()) * shown.height() * 4);
    }
    return needs;
}

PictureResult decodePng(QByteArrayView bytes, const PictureRequest &request,
                        const PictureLimits &limits, const std::atomic_bool *cancel)
{
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    const PngStructure png = walkPng(bytes);
    if (!png.error.isEmpty())
        return PictureResult::refused(png.reason,
                                      png.reason == RefusalReason::Damaged
                                          ? png.error
                                          : QStringLiteral("not a readable PNG: ") + png.error);
    if (!png.complete)
        return PictureResult::refused(RefusalReason::Incomplete,
                                      QStringLiteral("the PNG data ends early (incomplete file)"));
    if (request.size.isEmpty())
        return PictureResult::refused(RefusalReason::EmptyTarget,
                                      QStringLiteral("the box is empty"));
    const int orientation = limits.orientation == PictureOrientation::Exif && !png.exif.isEmpty()
                                ? exifOrientation(png.exif)
                                : 1;
    const qint64 needs = estimatePngBytes(png, bytes.size(), request, orientation);
    if (needs > limits.memoryBudget)
        return PictureResult::refused(
            RefusalReason::OverBudget,
            QStringLiteral("%1 x %2 pixels needs %3 MiB to decode, over the %4 MiB budget")
                .arg(png.size.width())
                .arg(png.size.height())
                .arg(mebibytesText(needs), mebibytesText(limits.memoryBudget)));
    if (cancelled())
        return PictureResult::refused(RefusalReason::Cancelled,
                                      QStringLiteral("decoding cancelled"));

    const std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(0));
    if (!ctx)
        return libraryRefusal(SPNG_EMEM, limits.memoryBudget);
    // Within the budget: no row wider, no picture taller than it holds at 4 bytes a pixel, no
    // chunk larger than the file, and what is left beside the estimate for the ancillary chunks
    // libspng keeps (text, profiles), decompressed.
    const auto limit = [](qint64 n) {
        return uint32_t(std::clamp<qint64>(n, 1, std::numeric_limits<qint32>::max()));
    };
    spng_set_image_limits(ctx.get(), limit(limits.memoryBudget / 4),
                          limit(limits.memoryBudget / 4));
    spng_set_chunk_limits(ctx.get(), size_t(png.endOffset),
                          size_t(std::max<qint64>(limits.memoryBudget - needs, 0)));
    int error = spng_set_png_buffer(ctx.get(), bytes.data(), size_t(png.endOffset));
    const Plan plan = planFor(png, request.scale);
    const int fmt = plan.rows == Rows::Grey8   ? SPNG_FMT_G8
                    : plan.rows == Rows::Rgba8 ? SPNG_FMT_RGBA8
                                               : SPNG_FMT_RGBA16;
    const int flags = SPNG_DECODE_PROGRESSIVE | (plan.rows == Rows::Grey8 ? 0 : SPNG_DECODE_TRNS);
    if (!error)
        error = spng_decode_image(ctx.get(), nullptr, 0, fmt, flags);
    if (error)
        return libraryRefusal(error, limits.memoryBudget);

    const QRect region = keptRegion(png, request, orientation);
    const int rows = region.height(), columns = region.width();
    const size_t skipped = size_t(region.left()) * size_t(plan.bytesPerPixel);
    QImage image(columns, rows, plan.format);
    const size_t rowBytes = size_t(png.size.width()) * size_t(plan.bytesPerPixel);
    std::vector<uchar> row;
    std::vector<uchar> kept; // an interlaced picture's rows, filled pass by pass
    if (!image.isNull()) {
        try {
            row.resize(rowBytes);
            if (png.interlaced)
                kept.resize(rowBytes * size_t(rows));
        } catch (const std::bad_alloc &) {
            image = QImage();
        }
    }
    if (image.isNull())
        return PictureResult::refused(
            RefusalReason::OverBudget,
            QStringLiteral("cannot allocate a %1 x %2 image").arg(columns).arg(rows));

    if (!png.interlaced) {
        // Row by row down to the region's last: libspng inflates no more of the data than these.
        for (int y = 0; y <= region.bottom(); ++y) {
            if (cancelled())
                return PictureResult::refused(RefusalReason::Cancelled,
                                              QStringLiteral("decoding cancelled"));
            error = spng_decode_row(ctx.get(), row.data(), rowBytes);
            if (error && error != SPNG_EOI)
                return libraryRefusal(error, limits.memoryBudget);
            if (y >= region.top())
                convertRow(row.data() + skipped, image.scanLine(y - region.top()), columns, plan);
        }
    } else {
        // Every pass holds pixels of the region's rows; the last pass (odd rows) can stop below
        // them.
        for (;;) {
            if (cancelled())
                return PictureResult::refused(RefusalReason::Cancelled,
                                              QStringLiteral("decoding cancelled"));
            spng_row_info info{};
            error = spng_get_row_info(ctx.get(), &info);
            if (error == SPNG_EOI)
                break;
            if (error)
                return libraryRefusal(error, limits.memoryBudget);
            const int y = int(info.row_num) - region.top();
            const bool inRegion = y >= 0 && y < rows;
            if (info.pass == 6 && y >= rows)
                break;
            error = spng_decode_row(
                ctx.get(), inRegion ? kept.data() + size_t(y) * rowBytes : row.data(), rowBytes);
            if (error == SPNG_EOI)
                break;
            if (error)
                return libraryRefusal(error, limits.memoryBudget);
        }
        for (int y = 0; y < rows; ++y)
            convertRow(kept.data() + size_t(y) * rowBytes + skipped, image.scanLine(y), columns,
                       plan);
    }

    if (orientation != 1) {
        image = orientedImage(image, orientation);
        if (image.isNull())
            return PictureResult::refused(RefusalReason::OverBudget,
                                          QStringLiteral("out of memory for the turned image"));
    }
    PictureResult load;
    image = placedImage(image, request.size, request.scale);
    if (image.format() == QImage::Format_ARGB32)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    load.image = std::move(image);
    if (load.image.isNull())
        return PictureResult::refused(RefusalReason::OverBudget,
                                      QStringLiteral("out of memory for the shown image"));
    load.pictureSize = orientedSize(png.size, orientation);
    load.estimatedBytes = needs;
    return load;
}
