#include "PicturePlacement.h"

QSize placedSize(QSize pictureSize, QSize boxSize, ScaleMode mode)
{
    return scaledSize(pictureSize, boxSize, mode);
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
