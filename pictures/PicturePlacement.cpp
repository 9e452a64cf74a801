#include "PicturePlacement.h"

#include <algorithm>

QSize placedSize(QSize pictureSize, QSize boxSize, ScaleMode mode)
{
    if (boxSize.isEmpty() || pictureSize.isEmpty())
        return {};
    switch (mode) {
    case ScaleMode::Clip:
        return pictureSize.boundedTo(boxSize);
    case ScaleMode::Shrink:
        if (pictureSize.width() <= boxSize.width() && pictureSize.height() <= boxSize.height())
            return pictureSize;
        [[fallthrough]];
    case ScaleMode::Fit:
        break;
    }
    // Rounded to the nearest pixel along the dimension that does not fill the box, and never
    // below one: a 10000 x 1 strip in a small box keeps a row.
    const qint64 w = pictureSize.width(), h = pictureSize.height();
    const qint64 bw = boxSize.width(), bh = boxSize.height();
    if (w * bh <= h * bw)
        return {int(std::clamp<qint64>((2 * w * bh + h) / (2 * h), 1, bw)), int(bh)};
    return {int(bw), int(std::clamp<qint64>((2 * h * bw + w) / (2 * w), 1, bh))};
}

QImage placedImage(const QImage &whole, QSize boxSize, ScaleMode mode)
{
    const QSize size = placedSize(whole.size(), boxSize, mode);
    if (size.isEmpty())
        return {};
    if (size == whole.size())
        return whole;
    if (mode == ScaleMode::Clip)
        return whole.copy(QRect(QPoint(0, 0), size));
    return whole.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
