#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QRect>
#include <QSize>

// The EXIF orientation (TIFF tag 0x0112 in the first IFD): how the camera held the picture, 1 to
// 8. 1 is upright; 2 to 4 mirror or turn it half round in place; 5 to 8 turn it a quarter round
// (and may mirror it), swapping its width and height. A phone photo taken upright is stored
// sideways with 6 or 8.

// The orientation in tiff, the TIFF structure that follows "Exif\0\0" in a JPEG's APP1 segment
// (or a PNG's eXIf chunk): 1 to 8, or 1 when the tag is absent, malformed or out of range. Either
// byte order; only the first IFD is read, one pass over its entries, every offset and count
// checked against tiff's size.
int exifOrientation(QByteArrayView tiff);

// Whether the orientation swaps width and height (5 to 8).
bool orientationSwapsSides(int orientation);

// The size of a picture of stored size once turned as orientation says.
QSize orientedSize(QSize stored, int orientation);

// image turned and mirrored as orientation says (1, or a value outside 1 to 8: image itself).
// Exact: every pixel is moved, none resampled. Keeps the format, colour table and colour space;
// a 1-bit image comes back as Format_Indexed8 with the same colours.
QImage orientedImage(const QImage &image, int orientation);

// The part of a stored picture of size stored that, once turned, becomes the top-left part of
// size shown (at most the turned picture's size): what a clip of the turned picture needs decoded.
QRect storedRegionOfTopLeft(QSize stored, int orientation, QSize shown);
