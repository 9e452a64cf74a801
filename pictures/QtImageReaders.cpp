#include "QtImageReaders.h"

#include "JpegStructure.h"
#include "PicturePlacement.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <limits>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

quint32 littleEndian32(QByteArrayView data, qsizetype at)
{
    return quint32(uchar(data[at])) | quint32(uchar(data[at + 1])) << 8 |
           quint32(uchar(data[at + 2])) << 16 | quint32(uchar(data[at + 3])) << 24;
}

quint16 littleEndian16(QByteArrayView data, qsizetype at)
{
    return quint16(uchar(data[at]) | uchar(data[at + 1]) << 8);
}

RasterHeader malformed(const QString &error)
{
    RasterHeader header;
    header.error = error;
    return header;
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
    if (!header.complete)
        return PictureResult::refused(
            RefusalReason::Incomplete,
            QStringLiteral("the %1 data ends early (incomplete file)").arg(name));
    if (request.size.isEmpty())
        return PictureResult::refused(RefusalReason::EmptyTarget,
                                      QStringLiteral("the box is empty"));
    const qint64 needs = estimateRasterBytes(header, bytes.size(), request);
    if (needs > limits.memoryBudget)
        return PictureResult::refused(
            RefusalReason::OverBudget,
            QStringLiteral("%1 x %2 pixels needs %3 MiB to decode, over the %4 MiB budget")
                .arg(header.size.width())
                .arg(header.size.height())
                .arg(mebibytesText(needs), mebibytesText(limits.memoryBudget)));
    if (cancelled())
        return PictureResult::refused(RefusalReason::Cancelled,
                                      QStringLiteral("decoding cancelled"));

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
    return load;
}

} // namespace

RasterHeader readBmpHeader(QByteArrayView bmp)
{
    constexpr qsizetype fileHeader = 14;
    if (!bmp.startsWith("BM"))
        return malformed(QStringLiteral("no BMP signature"));
    RasterHeader header;
    if (bmp.size() < fileHeader + 4)
        return header;
    const quint32 pixelOffset = littleEndian32(bmp, 10);
    const quint32 infoSize = littleEndian32(bmp, 14);
    // The information headers Qt's reader knows: OS/2 1.x, Windows 3, OS/2 2.x, Windows 4 and 5.
    if (infoSize != 12 && infoSize != 40 && infoSize != 64 && infoSize != 108 && infoSize != 124)
        return malformed(QStringLiteral("an information header of %1 bytes").arg(infoSize));
    if (bmp.size() < fileHeader + qsizetype(infoSize))
        return header;

    qint64 width = 0, height = 0;
    int planes = 0, bits = 0;
    quint32 compression = 0, dataSize = 0, coloursUsed = 0;
    if (infoSize == 12) {
        width = qint16(littleEndian16(bmp, 18));
        height = qint16(littleEndian16(bmp, 20));
        planes = littleEndian16(bmp, 22);
        bits = littleEndian16(bmp, 24);
    } else {
        width = qint32(littleEndian32(bmp, 18));
        height = qint32(littleEndian32(bmp, 22));
        planes = littleEndian16(bmp, 26);
        bits = littleEndian16(bmp, 28);
        compression = littleEndian32(bmp, 30);
        dataSize = littleEndian32(bmp, 34);
        coloursUsed = littleEndian32(bmp, 46);
    }
    const qint64 rows = height < 0 ? -height : height;
    if (width <= 0 || rows == 0 || rows > std::numeric_limits<qint32>::max())
        return malformed(QStringLiteral("%1 x %2 pixels").arg(width).arg(height));
    if (planes != 1)
        return malformed(QStringLiteral("%1 planes").arg(planes));
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return malformed(QStringLiteral("%1 bits a pixel").arg(bits));
    enum { Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3 };
    const bool supported = compression == Rgb || (compression == Rle8 && bits == 8) ||
                           (compression == Rle4 && bits == 4) ||
                           (compression == BitFields && (bits == 16 || bits == 32));
    if (!supported)
        return malformed(
            QStringLiteral("compression %1 at %2 bits a pixel").arg(compression).arg(bits));

    // Where Qt's reader finds the tables after the header: the colour masks, then the palette
    // (three bytes an entry after the OS/2 1.x header, four after the others).
    qint64 tablesEnd = fileHeader + infoSize;
    if (bits <= 8) {
        const qint64 colours = coloursUsed ? coloursUsed : qint64(1) << bits;
        if (colours > 256)
            return malformed(QStringLiteral("a palette of %1 colours").arg(colours));
        tablesEnd += colours * (infoSize == 12 ? 3 : 4);
    } else if (compression == BitFields && infoSize == 40) {
        tablesEnd += 12;
    }
    const qint64 dataStart = std::max<qint64>(pixelOffset, tablesEnd);
    qint64 pixelBytes = 0;
    if (compression == Rle8 || compression == Rle4) {
        // The runs can claim any picture size: only the header's data size bounds them.
        if (dataSize == 0)
            return malformed(QStringLiteral("run-length data with no size"));
        if (height < 0)
            return malformed(QStringLiteral("run-length data from the top down"));
        pixelBytes = dataSize;
    } else {
        const qint64 stride = (width * bits + 31) / 32 * 4;
        pixelBytes = saturatedProduct(stride, rows);
    }
    const qint64 end = saturatedSum(dataStart, pixelBytes);
    header.size = QSize(int(std::min<qint64>(width, std::numeric_limits<int>::max())), int(rows));
    header.shownAsRead = bits == 24 && compression == Rgb;
    header.indexed = bits <= 8;
    if (end > bmp.size())
        return header;
    header.complete = true;
    header.endOffset = qsizetype(end);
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
    // A palette picture scaled is first converted whole to 32 bits (placedImage).
    const qint64 converted =
        header.indexed && request.scale != ScaleMode::Clip && shown != header.size
            ? saturatedProduct(qint64(header.size.width()) * 4, header.size.height())
            : 0;
    return saturatedSum(saturatedSum(saturatedSum(decoded, fileBytes), shownBytes), converted);
}

PictureResult decodeBmp(QByteArrayView bmp, const PictureRequest &request,
                        const PictureLimits &limits, const std::atomic_bool *cancel)
{
    return readWithQt(bmp, "bmp", "BMP", readBmpHeader(bmp), request, limits, cancel);
}

void setImageReaderLimit(qint64 budgetBytes)
{
    const qint64 mib = (std::max<qint64>(budgetBytes, 1) + kMiB - 1) / kMiB;
    QImageReader::setAllocationLimit(int(std::min<qint64>(mib, std::numeric_limits<int>::max())));
}
