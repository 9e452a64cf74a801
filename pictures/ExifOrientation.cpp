/*
 * Finds the orientation value in a block of TIFF-structured EXIF data and applies it to images,
 * sizes and regions. exifOrientation answers 1, meaning as stored, for whatever it cannot read, so
 * its result can go straight to the other functions. orientedImage leaves the mirrorings and the
 * half turn to Qt and does the four orientations that swap the sides in turnQuarter.
 * storedRegionOfTopLeft goes the other way, from the turned picture back to stored pixels, and
 * must agree with turnQuarter on which edges are reversed.
 */
#include "ExifOrientation.h"

#include <QColorSpace>
#include <algorithm>
#include <cstring>

namespace {

constexpr int kOrientationTag = 0x0112;
constexpr int kTypeShort = 3;
constexpr qsizetype kEntryBytes = 12;

// One byte order's reads, each already checked to lie inside tiff.
struct TiffReader {
    QByteArrayView tiff;
    bool bigEndian = false;

    // Through uchar, so that bytes of 80 and above do not turn negative before they are shifted.
    quint32 byte(qsizetype i) const { return uchar(tiff[i]); }
    quint32 u16(qsizetype i) const
    {
        return bigEndian ? byte(i) << 8 | byte(i + 1) : byte(i + 1) << 8 | byte(i);
    }
    quint32 u32(qsizetype i) const
    {
        return bigEndian ? u16(i) << 16 | u16(i + 2) : u16(i + 2) << 16 | u16(i);
    }
};

// Copies block by block, so the reads down a column stay within a few cache lines.
template <int PixelBytes> void turnQuarter(const QImage &from, QImage &to, int orientation)
{
    constexpr int kTile = 32;
    const int storedWidth = from.width();
    const int storedHeight = from.height();
    const qsizetype fromLine = from.bytesPerLine();
    const uchar *const fromBits = from.constBits();
    // Row v of the result is stored column x, walked down (5, 8) or up (6, 7) as u grows.
    const bool mirrorRows = orientation == 7 || orientation == 8; // x = width - 1 - v
    const bool upwards = orientation == 6 || orientation == 7;    // y = height - 1 - u
    // One pixel to the right in the result is one whole line up or down in the source.
    const qsizetype step = upwards ? -fromLine : fromLine;
    for (int v0 = 0; v0 < storedWidth; v0 += kTile) {
        const int v1 = std::min(v0 + kTile, storedWidth);
        for (int u0 = 0; u0 < storedHeight; u0 += kTile) {
            const int u1 = std::min(u0 + kTile, storedHeight);
            for (int v = v0; v < v1; ++v) {
                const int x = mirrorRows ? storedWidth - 1 - v : v;
                const int y = upwards ? storedHeight - 1 - u0 : u0;
                const uchar *in = fromBits + qsizetype(y) * fromLine + qsizetype(x) * PixelBytes;
                uchar *out = to.scanLine(v) + qsizetype(u0) * PixelBytes;
                for (int u = u0; u < u1; ++u, in += step, out += PixelBytes)
                    std::memcpy(out, in, PixelBytes);
            }
        }
    }
}

} // namespace

int exifOrientation(QByteArrayView tiff)
{
    // The header is 8 bytes: the byte-order mark, the number 42 and the offset of the first
    // directory.
    if (tiff.size() < 8)
        return 1;
    TiffReader r{tiff, false};
    if (tiff.startsWith("MM"))
        r.bigEndian = true;
    else if (!tiff.startsWith("II"))
        return 1;
    if (r.u16(2) != 42)
        return 1;
    const quint32 ifd = r.u32(4);
    // Leaves at least the directory's 2-byte entry count inside the data, which also keeps room
    // below from going negative.
    if (ifd > quint32(tiff.size()) || tiff.size() - qsizetype(ifd) < 2)
        return 1;
    // Only the entries that lie wholly inside the data are read.
    const qsizetype room = (tiff.size() - qsizetype(ifd) - 2) / kEntryBytes;
    // The stated count is capped by what fits: 26 bytes with the directory at 8 have room for (26
    // - 8 - 2) / 12 = 1 entry.
    const qsizetype count = std::min<qsizetype>(r.u16(ifd), room);
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype entry = qsizetype(ifd) + 2 + i * kEntryBytes;
        if (r.u16(entry) != kOrientationTag)
            continue;
        // The first orientation entry decides, even when it is unusable; later ones are not looked
        // at.
        if (r.u16(entry + 2) != kTypeShort || r.u32(entry + 4) < 1)
            return 1;
        // A SHORT value sits in the first two bytes of the entry's value field.
        const quint32 value = r.u16(entry + 8);
        // Values outside 1 to 8 count as 1. In big-endian data, 00 06 00 00 gives 6 because only
        // the first two bytes are read.
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

bool orientationSwapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

QSize orientedSize(QSize stored, int orientation)
{
    return orientationSwapsSides(orientation) ? stored.transposed() : stored;
}

// Returns the image itself when there is nothing to turn. A null result for an image that was not
// null means the memory ran out or the pixel depth is not handled, so callers have to check.
QImage orientedImage(const QImage &image, int orientation)
{
    if (orientation < 2 || orientation > 8 || image.isNull())
        return image;
    // Pixels smaller than a byte cannot be copied one by one with memcpy, so they are widened to
    // one byte each.
    const QImage from = image.depth() < 8 ? image.convertToFormat(QImage::Format_Indexed8) : image;
    switch (orientation) {
    case 2:
        return from.mirrored(true, false);
    case 3:
        return from.mirrored(true, true);
    case 4:
        return from.mirrored(false, true);
    default:
        break;
    }
    QImage to(from.size().transposed(), from.format());
    if (to.isNull())
        return to;
    // Indexed pixels are copied as indices and mean nothing without the table; the colour space is
    // not part of the pixels either.
    to.setColorTable(from.colorTable());
    to.setColorSpace(from.colorSpace());
    switch (from.depth()) {
    case 8:
        turnQuarter<1>(from, to, orientation);
        break;
    case 16:
        turnQuarter<2>(from, to, orientation);
        break;
    case 24:
        turnQuarter<3>(from, to, orientation);
        break;
    case 32:
        turnQuarter<4>(from, to, orientation);
        break;
    case 64:
        turnQuarter<8>(from, to, orientation);
        break;
    case 128:
        turnQuarter<16>(from, to, orientation);
        break;
    default:
        return {};
    }
    return to;
}

// Stored 400 x 300, orientation 6, shown 100 x 50: the turned picture is 300 x 400, the part 100 x
// 50, the region 50 x 100, and it starts at x = 0, y = 300 - 100 = 200.
QRect storedRegionOfTopLeft(QSize stored, int orientation, QSize shown)
{
    const QSize turned = orientedSize(stored, orientation);
    // A shown size larger than the picture is cut to it, and a negative one becomes 0, which gives
    // an empty region.
    const QSize part = shown.boundedTo(turned).expandedTo({0, 0});
    const QSize region = orientationSwapsSides(orientation) ? part.transposed() : part;
    // Which stored edges the turned picture's top and left edges come from.
    const bool fromRight =
        orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    const bool fromBottom =
        orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
    return {fromRight ? stored.width() - region.width() : 0,
            fromBottom ? stored.height() - region.height() : 0, region.width(), region.height()};
}
