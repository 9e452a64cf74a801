#include "PictureLoader.h"

#include <QFile>
#include <QImageReader>

namespace {

// A file still being copied lacks its end-of-image marker. Entropy-coded data never holds FF D9,
// so the marker near the end is taken as the end, and bytes some cameras append after it are
// allowed.
bool hasEndOfImage(QFile &file)
{
    constexpr qint64 tailSize = 4096;
    if (!file.seek(std::max<qint64>(0, file.size() - tailSize)))
        return false;
    return file.read(tailSize).contains("\xFF\xD9");
}

} // namespace

PictureLoad loadVisiblePicture(const QString &path, QSize boxSize, const PictureLimits &,
                               const std::atomic_bool *)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, file.errorString()};
    if (file.size() == 0)
        return {{}, QStringLiteral("empty file")};
    if (!hasEndOfImage(file))
        return {{}, QStringLiteral("no end-of-image marker (incomplete or not a JPEG)")};
    file.seek(0);

    QImageReader reader(&file, "jpeg");
    const auto unreadable = [&reader] {
        return PictureLoad{{}, QStringLiteral("not a readable JPEG: ") + reader.errorString()};
    };
    const QSize fullSize = reader.size();
    if (!fullSize.isValid())
        return unreadable();
    // Qt applies its allocation limit to the clipped image only, but a progressive JPEG makes the
    // decoder hold coefficients for the whole picture (2 to 6 bytes a pixel) whatever the clip:
    // a header claiming 60000 x 60000 would take gigabytes. So the whole picture must fit the
    // same limit at 2 bytes a pixel (64 Mpx by default; a 48 Mpx camera picture passes).
    const qint64 limitBytes = qint64(reader.allocationLimit()) * 1024 * 1024;
    if (limitBytes > 0 && qint64(fullSize.width()) * fullSize.height() * 2 > limitBytes)
        return {{},
                QStringLiteral("%1 x %2 pixels is over the allocation limit")
                    .arg(fullSize.width())
                    .arg(fullSize.height())};
    reader.setClipRect(QRect(QPoint(0, 0), fullSize.boundedTo(boxSize)));
    QImage image = reader.read();
    if (image.isNull())
        return unreadable();
    return {image, {}};
}
