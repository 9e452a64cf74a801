#include "PictureLoader.h"

#include "JpegDecoder.h"
#include "JpegStructure.h"
#include "PictureFile.h"

PictureLoad decodeVisiblePicture(QByteArrayView jpeg, QSize boxSize, const PictureLimits &limits,
                                 const std::atomic_bool *cancel)
{
    if (jpeg.isEmpty())
        return {{}, QStringLiteral("empty file")};
    const JpegStructure structure = walkJpeg(jpeg);
    if (!structure.error.isEmpty())
        return {{}, QStringLiteral("not a readable JPEG: ") + structure.error};
    if (!structure.complete)
        return {{}, QStringLiteral("no end-of-image marker (incomplete file)")};
    if (structure.scanCount > limits.maxScans)
        return {{},
                QStringLiteral("%1 scans, over the limit of %2")
                    .arg(structure.scanCount)
                    .arg(limits.maxScans)};
    const qint64 needs = estimateDecodeBytes(structure, boxSize);
    if (needs > limits.memoryBudget)
        return {{},
                QStringLiteral("%1 x %2 pixels needs %3 MiB to decode, over the %4 MiB budget")
                    .arg(structure.width)
                    .arg(structure.height)
                    .arg(mebibytesText(needs), mebibytesText(limits.memoryBudget))};
    JpegDecode decoded = decodeJpegTopLeft(jpeg.first(structure.endOffset), boxSize,
                                           limits.memoryBudget, limits.maxScans, cancel);
    return {std::move(decoded.image), std::move(decoded.error)};
}

PictureLoad loadVisiblePicture(const QString &path, QSize boxSize, const PictureLimits &limits,
                               const std::atomic_bool *cancel)
{
    QFile file;
    if (const QString refusal = openPictureFile(path, file); !refusal.isEmpty())
        return {{}, refusal};
    const qint64 size = file.size();
    if (size == 0)
        return {{}, QStringLiteral("empty file")};
    // The whole file is held while it is walked and decoded.
    if (size > limits.memoryBudget)
        return {{},
                QStringLiteral("a file of %1 MiB is over the %2 MiB budget")
                    .arg(mebibytesText(size), mebibytesText(limits.memoryBudget))};
    // Read rather than mapped: a mapped file that shrinks under us (replaced on a share) would
    // fault on access.
    const QByteArray bytes = file.read(size);
    if (bytes.size() != size)
        return {{}, QStringLiteral("read error: ") + file.errorString()};
    return decodeVisiblePicture(bytes, boxSize, limits, cancel);
}
