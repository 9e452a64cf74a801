#include "PicturePlacement.h"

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
        // A 10000 x 1 strip into a small box would round to no rows at all.
        return pictureSize.scaled(boxSize, Qt::KeepAspectRatio).expandedTo({1, 1});
    }
    return {};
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
