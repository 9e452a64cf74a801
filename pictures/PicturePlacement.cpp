#include "PicturePlacement.h"

#include <QPainter>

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
    // Qt smooths only 32-bit images: a palette one shrunk more than 2:1 is sampled, a 1-bit one
    // loses its palette, so each is converted first.
    if (whole.depth() != 32)
        return whole
            .convertToFormat(whole.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                     : QImage::Format_RGB32)
            .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return whole.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QPoint placedOffset(QSize imageSize, QSize boxSize, ScaleMode mode)
{
    if (mode == ScaleMode::Clip)
        return {};
    return {(boxSize.width() - imageSize.width()) / 2, (boxSize.height() - imageSize.height()) / 2};
}

QImage boxPixels(const QImage &placed, QSize boxSize, ScaleMode mode)
{
    QImage box(boxSize, QImage::Format_RGB32);
    if (box.isNull())
        return box;
    box.fill(kBoxBackground);
    QPainter painter(&box);
    painter.drawImage(placedOffset(placed.size(), boxSize, mode), placed);
    return box;
}
