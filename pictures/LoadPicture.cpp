#include "LoadPicture.h"

#include "BmpDecoder.h"
#include "FileDigest.h"
#include "JpegDecoder.h"
#include "JpegStructure.h"
#include "PictureFile.h"
#include "PngDecoder.h"
#include "QtImageReaders.h"

#include <QStringList>
#include <algorithm>

namespace {

// One row per picture format: how its files begin, and what reads them.
struct PictureReader {
    const char *name;
    QByteArrayView signature;
    PictureResult (*decode)(QByteArrayView, const PictureRequest &, const PictureLimits &,
                            const std::atomic_bool *);
};

const PictureReader kReaders[] = {
    // libjpeg accepts nothing but the start-of-image marker in the first two bytes.
    {"JPEG", QByteArrayView("\xFF\xD8", 2), decodeJpeg},
    {"PNG", QByteArrayView("\x89PNG\r\n\x1A\n", 8), decodePng},
    // The BMP reader looks at nothing more before it reads the headers.
    {"BMP", QByteArrayView("BM", 2), decodeBmp},
};

// Each worker reads files into a buffer of its own, reused: a large file read into fresh pages
// costs the kernel more than its decode. Only a moderate one is kept between pictures.
constexpr qsizetype kKeptBufferBytes = 16 * 1024 * 1024;
thread_local QByteArray t_fileBuffer;

// "JPEG, PNG or BMP"
QString readerNames()
{
    QStringList names;
    for (const PictureReader &reader : kReaders)
        names.append(QString::fromLatin1(reader.name));
    const QString last = names.takeLast();
    return names.isEmpty() ? last
                           : names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// The formats a plant's files may come in that are not read, named by their first bytes: "a GIF
// file", or empty for none of them.
QString unreadFormat(QByteArrayView bytes)
{
    const auto at = [&](qsizetype offset, QByteArrayView what) {
        return bytes.size() >= offset + what.size() && bytes.sliced(offset, what.size()) == what;
    };
    if (at(0, "GIF87a") || at(0, "GIF89a"))
        return QStringLiteral("a GIF file");
    // Little- and big-endian, classic and BigTIFF.
    for (const char *tiff : {"II*\0", "MM\0*", "II+\0", "MM\0+"})
        if (at(0, QByteArrayView(tiff, 4)))
            return QStringLiteral("a TIFF file");
    if (at(0, "RIFF") && at(8, "WEBP"))
        return QStringLiteral("a WebP file");
    if (at(4, "ftyp")) { // an ISO media file; its major brand says what it holds
        for (const char *brand : {"avif", "avis"})
            if (at(8, brand))
                return QStringLiteral("an AVIF file");
        for (const char *brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
            if (at(8, brand))
                return QStringLiteral("a HEIF file");
    }
    if (at(0, "%PDF-"))
        return QStringLiteral("a PDF file");
    if (at(0, QByteArrayView("\0\0\1\0", 4)))
        return QStringLiteral("an ICO file");
    // SVG is XML text: an <svg element near the start, after any XML declaration and comments.
    QByteArrayView text = bytes.first(std::min<qsizetype>(bytes.size(), 4096));
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    text = text.trimmed();
    if (text.startsWith("<") && text.contains("<svg"))
        return QStringLiteral("an SVG file");
    return {};
}

// "47 49 46 38": what a file begins with, for a reason that says what it is instead.
QString firstBytes(QByteArrayView bytes)
{
    return QString::fromLatin1(
               bytes.first(std::min<qsizetype>(bytes.size(), 4)).toByteArray().toHex(' '))
        .toUpper();
}

} // namespace

PictureResult decodePicture(QByteArrayView bytes, const PictureRequest &request,
                            const PictureLimits &limits, const std::atomic_bool *cancel)
{
    if (bytes.isEmpty())
        return PictureResult::refused(RefusalReason::Incomplete, QStringLiteral("empty file"));
    for (const PictureReader &reader : kReaders) {
        if (bytes.startsWith(reader.signature)) {
            PictureResult load = reader.decode(bytes, request, limits, cancel);
            load.format = reader.name;
            return load;
        }
    }
    if (const QString format = unreadFormat(bytes); !format.isEmpty())
        return PictureResult::refused(
            RefusalReason::UnknownFormat,
            QStringLiteral("%1: not a %2 picture").arg(format, readerNames()));
    return PictureResult::refused(
        RefusalReason::UnknownFormat,
        QStringLiteral("not a %1 file (starts with %2)").arg(readerNames(), firstBytes(bytes)));
}

PictureResult loadPicture(const PictureRequest &request, const PictureLimits &limits,
                          const std::atomic_bool *cancel)
{
    // The whole file is held while it is walked and decoded: it counts against the budget.
    QByteArray &buffer = t_fileBuffer;
    const PictureFile file = readPictureFile(request.path, limits.memoryBudget, buffer);
    PictureResult load = file.reason != RefusalReason::None
                             ? PictureResult::refused(file.reason, file.error)
                             : decodePicture(file.bytes, request, limits, cancel);
    if (!load.image.isNull()) {
        load.source.size = file.identity.size;
        load.source.modifiedNs = file.identity.modifiedNs;
        // From the bytes just decoded, while they are still in the buffer: no second read.
        if (limits.fileDigest)
            load.source.sha256 = sha256(file.bytes);
    }
    if (buffer.capacity() > kKeptBufferBytes)
        buffer = QByteArray();
    return load;
}

qsizetype keptFileBufferBytes()
{
    return t_fileBuffer.capacity();
}
