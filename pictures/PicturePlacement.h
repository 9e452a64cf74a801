#pragma once

#include "PictureRequest.h"

#include <QImage>
#include <QPoint>
#include <QSize>

// The size of the image a box of boxSize shows of a picture of pictureSize in the given mode:
// clip, the top-left part at its own size; fit, the largest size with the picture's aspect ratio
// that fits the box (enlarged when smaller), at least 1 x 1; shrink, as fit when the picture is
// larger than the box in either dimension and its own size otherwise. Empty when the box is.
QSize placedSize(QSize pictureSize, QSize boxSize, ScaleMode mode);

// The image a box of boxSize shows of a whole picture: its top-left part for clip, the picture
// resampled with Qt::SmoothTransformation to placedSize for fit and shrink (not resampled when
// it is that size already), a picture of fewer than 32 bits a pixel (palette, 1-bit, grey) first
// converted to RGB32, or to ARGB32_Premultiplied when it has alpha. The box centres what is smaller
// than itself. Null when the box is empty or memory runs out.
QImage placedImage(const QImage &whole, QSize boxSize, ScaleMode mode);

// The grey of a box around and behind its picture.
inline constexpr QRgb kBoxBackground = 0xFF404040;

// Where a box of boxSize draws an image of imageSize that placedImage made: at the top-left
// corner for clip, centred on whole pixels (rounded towards the top-left) for fit and shrink.
QPoint placedOffset(QSize imageSize, QSize boxSize, ScaleMode mode);

// The pixels of a box of boxSize showing placed (as placedImage made it): the background, and
// the image over it at placedOffset, cut off at the box's edges. RGB32; null when memory runs out.
QImage boxPixels(const QImage &placed, QSize boxSize, ScaleMode mode);
