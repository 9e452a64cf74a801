#include "PictureRequest.h"

#include <algorithm>

QSize scaledSize(QSize picture, QSize box, ScaleMode mode)
{
    if (picture.isEmpty() || box.isEmpty())
        return {};
    if (mode == ScaleMode::Clip)
        return picture.boundedTo(box);
    if (mode == ScaleMode::Shrink && picture.width() <= box.width() &&
        picture.height() <= box.height())
        return picture;
    const qint64 w = picture.width(), h = picture.height();
    const qint64 bw = box.width(), bh = box.height();
    // Rounded to the nearest pixel along the dimension that does not fill the box.
    if (w * bh <= h * bw)
        return {int(std::clamp<qint64>((2 * w * bh + h) / (2 * h), 1, bw)), int(bh)};
    return {int(bw), int(std::clamp<qint64>((2 * h * bw + w) / (2 * w), 1, bh))};
}

QImage resampled(const QImage &image, QSize size)
{
    // Qt's smooth scaling keeps RGB32 but turns other formats (grey among them) into
    // premultiplied ARGB; RGB32 first keeps every result opaque and of one format.
    const QImage source = image.format() == QImage::Format_RGB32
                              ? image
                              : image.convertToFormat(QImage::Format_RGB32);
    return source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
