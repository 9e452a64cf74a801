#include "PictureLoader.h"

#include "JpegDecoder.h"
#include "JpegStructure.h"

#include "PictureFile.h"

#include <QStringList>

namespace {

// One row per picture format: how its files begin, and what reads them.
struct PictureReader {
    const char *name;
    QByteArrayView signature;
    PictureLoad (*decode)(QByteArrayView, const PictureRequest &, const PictureLimits &,
                          const std::atomic_bool *);
};

const PictureReader kReaders[] = {
    // libjpeg accepts nothing but the start-of-image marker in the first two bytes.
    {"JPEG", QByteArrayView("\xFF\xD8", 2), decodeJpeg},
};

QString readerNames()
{
    QStringList names;
    for (const PictureReader &reader : kReaders)
        names.append(QString::fromLatin1(reader.name));
    return names.join(QStringLiteral(", "));
}

} // namespace

PictureLoad decodePicture(QByteArrayView bytes, const PictureRequest &request,
                          const PictureLimits &limits, const std::atomic_bool *cancel)
{
    if (bytes.isEmpty())
        return PictureLoad::refused(RefusalReason::Incomplete, QStringLiteral("empty file"));
    for (const PictureReader &reader : kReaders)
        if (bytes.startsWith(reader.signature))
            return reader.decode(bytes, request, limits, cancel);
    return PictureLoad::refused(
        RefusalReason::Undecodable,
        QStringLiteral("not a readable picture: no %1 signature").arg(readerNames()));
}

PictureLoad loadPicture(const PictureRequest &request, const PictureLimits &limits,
                        const std::atomic_bool *cancel)
{
    // The whole file is held while it is walked and decoded: it counts against the budget.
    const PictureFile file = readPictureFile(request.path, limits.memoryBudget);
    if (file.reason != RefusalReason::None)
        return PictureLoad::refused(file.reason, file.error);
    return decodePicture(file.bytes, request, limits, cancel);
}
