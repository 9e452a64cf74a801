#include "QtImageReaders.h"

#include "PicturePlacement.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <limits>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

quint32 bigEndian32(QByteArrayView data, qsizetype at)
{
    return quint32(uchar(data[at])) << 24 | quint32(uchar(data[at + 1])) << 16 |
           quint32(uchar(data[at + 2])) << 8 | quint32(uchar(data[at + 3]));
}

RasterHeader malformed(const QString &error)
{
    RasterHeader header;
    header.error = error;
    return header;
}

bool isChunkType(QByteArrayView type)
{
    return std::all_of(type.begin(), type.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// The bit depths each PNG colour type allows.
bool pngDepthAllowed(int colourType, int depth)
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

// a * b, or the largest qint64 where it would not fit: a header may claim anything.
qint64 saturatedProduct(qint64 a, qint64 b)
{
    if (a != 0 && b > std::numeric_limits<qint64>::max() / a)
        return std::numeric_limits<qint64>::max();
    return a * b;
}

qint64 saturatedSum(qint64 a, qint64 b)
{
    return b > std::numeric_limits<qint64>::max() - a ? std::numeric_limits<qint64>::max() : a + b;
}

// The image as the box shows it, in one of the formats the box draws fastest.
QImage displayable(const QImage &image)
{
    if (image.format() == QImage::Format_RGB32 ||
        image.format() == QImage::Format_ARGB32_Premultiplied ||
        image.format() == QImage::Format_Grayscale8)
        return image;
    if (image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isGrayscale() && image.depth() <= 8)
        return image.convertToFormat(QImage::Format_Grayscale8);
    return image.convertToFormat(QImage::Format_RGB32);
}

PictureResult readWithQt(QByteArrayView bytes, const char *format, const char *name,
                         const RasterHeader &header, const PictureRequest &request,
                         const PictureLimits &limits, const std::atomic_bool *cancel)
{
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    if (!header.error.isEmpty())
        return PictureResult::refused(
            RefusalReason::Undecodable,
            QStringLiteral("not a readable %1: %2").arg(name, header.error));
    const qint64 needs = estimateRasterBytes(header, bytes.size(), request);
    if (std::optional<PictureResult> refusal = refusedBeforeDecoding(
            name, header.complete, header.size, needs, request, limits, cancel))
        return *std::move(refusal);

    // Read in place: the bytes outlive the buffer, which never writes.
    QByteArray data = QByteArray::fromRawData(bytes.data(), header.endOffset);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    QImage whole;
    if (!reader.read(&whole))
        return PictureResult::refused(
            RefusalReason::Undecodable,
            QStringLiteral("not a readable %1: %2").arg(name, reader.errorString()));
    if (cancelled())
        return PictureResult::refused(RefusalReason::Cancelled,
                                      QStringLiteral("decoding cancelled"));
    PictureResult load;
    // Placed first, so a large picture is converted only at the box's size.
    load.image = displayable(placedImage(whole, request.size, request.scale));
    if (load.image.isNull())
        return PictureResult::refused(RefusalReason::OverBudget,
                                      QStringLiteral("out of memory for the shown image"));
    load.pictureSize = header.size;
    load.estimatedBytes = needs;
    return load;
}

} // namespace

RasterHeader readPngHeader(QByteArrayView png)
{
    static const QByteArrayView signature("\x89PNG\r\n\x1A\n", 8);
    if (!png.startsWith(signature))
        return malformed(QStringLiteral("no PNG signature"));
    RasterHeader header;
    qsizetype at = signature.size();
    bool first = true;
    // Each chunk: a 4-byte length, a 4-byte type, the data, a 4-byte CRC.
    while (at + 8 <= png.size()) {
        const quint32 length = bigEndian32(png, at);
        const QByteArrayView type = png.sliced(at + 4, 4);
        if (length > 0x7FFFFFFFu)
            return malformed(QStringLiteral("a chunk length over 2^31 - 1"));
        if (!isChunkType(type))
            return malformed(QStringLiteral("a chunk type that is not four letters"));
        if (first != (type == "IHDR"))
            return malformed(first ? QStringLiteral("the first chunk is not IHDR")
                                   : QStringLiteral("a second IHDR chunk"));
        const qint64 end = qint64(at) + 12 + length;
        if (end > png.size())
            return header; // cut inside this chunk
        if (first) {
            if (length != 13)
                return malformed(QStringLiteral("an IHDR chunk of %1 bytes").arg(length));
            const quint32 width = bigEndian32(png, at + 8);
            const quint32 height = bigEndian32(png, at + 12);
            const int depth = uchar(png[at + 16]);
            const int colourType = uchar(png[at + 17]);
            if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
                return malformed(QStringLiteral("%1 x %2 pixels").arg(width).arg(height));
            if (!pngDepthAllowed(colourType, depth))
                return malformed(
                    QStringLiteral("colour type %1 at %2 bits").arg(colourType).arg(depth));
            header.size = QSize(int(width), int(height));
            header.bytesPerPixel = depth == 16 ? 8 : 4;
            header.shownAsRead = depth == 8 && (colourType == 0 || colourType == 2);
            first = false;
        }
        if (type == "tRNS") // Qt then reads it with an alpha channel
            header.shownAsRead = false;
        at = qsizetype(end);
        if (type == "IEND") {
            header.complete = true;
            header.endOffset = at;
            return header;
        }
    }
    return header;
}

qint64 estimateRasterBytes(const RasterHeader &header, qint64 fileBytes,
                           const PictureRequest &request)
{
    const qint64 decoded = saturatedProduct(
        saturatedProduct(header.size.width(), header.size.height()), header.bytesPerPixel);
    // A picture shown at its own size in the format Qt read it in is the decoded image itself;
    // a clipped or scaled copy, or a conversion, is a second image.
    const QSize shown = placedSize(header.size, request.size, request.scale);
    const qint64 shownBytes =
        shown == header.size && header.shownAsRead ? 0 : qint64(shown.width()) * shown.height() * 4;
    return saturatedSum(saturatedSum(decoded, fileBytes), shownBytes);
}

PictureResult decodePng(QByteArrayView png, const PictureRequest &request,
                        const PictureLimits &limits, const std::atomic_bool *cancel)
{
    return readWithQt(png, "png", "PNG", readPngHeader(png), request, limits, cancel);
}

void setImageReaderLimit(qint64 budgetBytes)
{
    const qint64 mib = (std::max<qint64>(budgetBytes, 1) + kMiB - 1) / kMiB;
    QImageReader::setAllocationLimit(int(std::min<qint64>(mib, std::numeric_limits<int>::max())));
}
