/*
 * Turns the bytes of a BMP into the image the box shows, or into a refusal with its reason.
 * readBmpLayout checks the headers and works out where the tables and the pixel data lie;
 * estimateBmpBytes prices the decode from that layout, and decodeBmp can refuse on either before
 * it allocates an image. It then loads the palette and hands a Pixels to walkRuns for run-length
 * data or to readRows for the rest, and both write straight into the image. They report damage as
 * a text; a cancelled walk returns an empty one too, so the cancel flag is looked at before the
 * picture is accepted.
 */
#include "BmpDecoder.h"

#include "PicturePlacement.h"

#include <QStringList>
#include <QtNumeric>
#include <algorithm>
#include <bit>
#include <limits>

namespace {

constexpr qsizetype kFileHeader = 14;
// The header's compression field is compared with these as a number, so the values belong to the
// format and cannot be renumbered.
enum Compression { Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, AlphaBitFields = 6 };

// The caller has checked that at + 3 lies inside data. The bytes 36 04 00 00 give 0x436, which is
// 1078.
quint32 littleEndian32(QByteArrayView data, qsizetype at)
{
    // Through uchar first, since a plain char of F0 may be negative and would spread its sign over
    // the higher bytes; to quint32 before the shift, since a byte of 80 or more moved up by 24
    // does not fit an int.
    return quint32(uchar(data[at])) | quint32(uchar(data[at + 1])) << 8 |
           quint32(uchar(data[at + 2])) << 16 | quint32(uchar(data[at + 3])) << 24;
}

quint16 littleEndian16(QByteArrayView data, qsizetype at)
{
    return quint16(uchar(data[at]) | uchar(data[at + 1]) << 8);
}

// For headers that are wrong: error is not empty. A file that merely stops too early gets a layout
// with no error and complete still false, and decodeBmp tells the two cases apart by that.
BmpLayout malformed(RefusalReason reason, const QString &error)
{
    BmpLayout layout;
    layout.reason = reason;
    layout.error = error;
    return layout;
}

// One channel of a 16- or 32-bit pixel: where its mask starts and how many bits it has (0 for
// no mask, -1 for a mask whose bits are not one run).
struct Channel {
    int shift = 0;
    int width = 0;
};

// 07E0 gives shift 5 and width 6. 0500 has two bits set, but shifted down by 8 it is 101, whose
// lowest run is one bit long; 1 is not 2, so the width is -1.
Channel channelOf(quint32 mask)
{
    if (mask == 0)
        return {};
    const int shift = std::countr_zero(mask);
    const int width = std::popcount(mask);
    if (std::countr_one(mask >> shift) != width)
        return {shift, -1};
    return {shift, width};
}

// The channel widths shown, red-green-blue-alpha; any order of the channels in the pixel.
bool masksShown(const std::array<quint32, 4> &masks, int bits)
{
    std::array<int, 4> widths{};
    quint32 seen = 0;
    for (size_t i = 0; i < masks.size(); ++i) {
        const Channel c = channelOf(masks[i]);
        // Refused are a mask with a gap, a mask sharing a bit with an earlier one, and, in a
        // 16-bit pixel, a mask reaching above the pixel.
        if (c.width < 0 || (masks[i] & seen) != 0 || (bits == 16 && masks[i] > 0xFFFFu))
            return false;
        seen |= masks[i];
        widths[i] = c.width;
    }
    const auto is = [&](int r, int g, int b, int a) {
        return widths == std::array<int, 4>{r, g, b, a};
    };
    // No width in this list exceeds 8, and ChannelScale depends on that: its table has 256 levels.
    return is(8, 8, 8, 0) || is(8, 8, 8, 8) || is(5, 6, 5, 0) || is(5, 5, 5, 0) || is(5, 5, 5, 1) ||
           is(4, 4, 4, 4);
}

// "red 3FF00000, green 000FFC00, blue 000003FF, alpha C0000000 (10-10-10-2 bits)"
QString masksText(const std::array<quint32, 4> &masks, int bits)
{
    static const char *const names[] = {"red", "green", "blue", "alpha"};
    QStringList parts, widths;
    bool runs = true;
    for (size_t i = 0; i < masks.size(); ++i) {
        // Padded to the pixel's width in hexadecimal: four digits at 16 bits, eight at 32.
        parts.append(QLatin1String(names[i]) + u' ' +
                     QString::number(masks[i], 16).rightJustified(bits / 4, u'0').toUpper());
        const Channel c = channelOf(masks[i]);
        runs = runs && c.width >= 0;
        widths.append(QString::number(c.width));
    }
    return parts.join(QStringLiteral(", ")) +
           (runs ? QStringLiteral(" (%1 bits)").arg(widths.join(u'-'))
                 : QStringLiteral(" (not each one run of bits)"));
}

// Scales each value of a channel to 0 ... 255, rounded down as netpbm does: 31 of 5 bits
// becomes 255, 16 becomes 131.
struct ChannelScale {
    quint32 mask = 0;
    int shift = 0;
    std::array<uchar, 256> levels{};

    // The mask must be 0 or one run of at most 8 bits, as masksShown ensures for masks read from a
    // file: a width of -1 cannot be shifted by, and a wider channel would overrun levels. For a
    // mask of 0, top is 0 and the table stays zero.
    explicit ChannelScale(quint32 m) : mask(m)
    {
        const Channel c = channelOf(m);
        shift = c.shift;
        const int top = (1 << c.width) - 1;
        for (int v = 0; v <= top && top > 0; ++v)
            levels[size_t(v)] = uchar(v * 255 / top);
    }
    uchar operator()(quint32 pixel) const { return levels[(pixel & mask) >> shift]; }
};

// What both readers work on. It refers to the layout and the image without owning them, so it must
// not outlive decodeBmp's locals; writing through row() changes the image decodeBmp goes on to
// place.
struct Pixels {
    const BmpLayout &layout;
    QByteArrayView data; // the pixel data, dataBytes long
    std::array<QRgb, 256> palette{};
    QImage &image;
    const std::atomic_bool *cancel;

    // Relaxed order is enough, because the flag carries no other data with it. A null cancel means
    // the decode cannot be cancelled.
    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    // Row y of the file (from the bottom unless top-down) in the image.
    QRgb *row(qint64 y) const
    {
        const int rows = layout.size.height();
        return reinterpret_cast<QRgb *>(
            image.scanLine(layout.topDown ? int(y) : rows - 1 - int(y)));
    }
    QString beyondPalette(int index) const
    {
        return QStringLiteral("colour index %1 beyond the palette of %2 colours")
            .arg(index)
            .arg(layout.paletteEntries);
    }
};

// Uncompressed rows. Returns what is damaged, or an empty text.
QString readRows(const Pixels &p)
{
    const BmpLayout &l = p.layout;
    const int width = l.size.width(), rows = l.size.height();
    // Each row is padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) /
    // 32 = 4 words, so 16 bytes. The product is made in qsizetype, as width times bits can exceed
    // an int.
    const qsizetype stride = (qsizetype(width) * l.bits + 31) / 32 * 4;
    const ChannelScale red(l.masks[0]), green(l.masks[1]), blue(l.masks[2]), alpha(l.masks[3]);
    const bool hasAlpha = l.masks[3] != 0;
    for (int y = 0; y < rows; ++y) {
        // Checked once a row, which keeps the flag out of the pixel loops. The empty text does not
        // mean success here; decodeBmp checks the flag again.
        if (p.cancelled())
            return {};
        const uchar *in = reinterpret_cast<const uchar *>(p.data.data()) + y * stride;
        QRgb *out = p.row(y);
        if (l.bits <= 8) {
            const int perByte = 8 / l.bits, top = (1 << l.bits) - 1;
            for (int x = 0; x < width; ++x) {
                // The leftmost pixel sits in the highest bits of its byte. At 4 bits, x = 0 shifts
                // by 4 and x = 1 by 0; at 1 bit, x = 0 shifts by 7.
                const int shift = 8 - l.bits * (x % perByte + 1);
                const int index = (in[x / perByte] >> shift) & top;
                if (index >= l.paletteEntries)
                    return p.beyondPalette(index);
                out[x] = p.palette[size_t(index)];
            }
        } else if (l.bits == 24) {
            // The file stores blue, green, red.
            for (int x = 0; x < width; ++x, in += 3)
                out[x] = qRgb(in[2], in[1], in[0]);
        } else {
            const int bytes = l.bits / 8;
            for (int x = 0; x < width; ++x, in += bytes) {
                const quint32 v = bytes == 2 ? quint32(in[0] | in[1] << 8)
                                             : quint32(in[0]) | quint32(in[1]) << 8 |
                                                   quint32(in[2]) << 16 | quint32(in[3]) << 24;
                // Premultiplied because decodeBmp chose ARGB32_Premultiplied for a layout with an
                // alpha mask. Without one, qRgb sets the alpha byte to 255, as RGB32 expects.
                out[x] = hasAlpha ? qPremultiply(qRgba(red(v), green(v), blue(v), alpha(v)))
                                  : qRgb(red(v), green(v), blue(v));
            }
        }
    }
    return {};
}

// RLE8 and RLE4: the whole of the runs walked and drawn. Returns what is damaged, or an empty
// text.
QString walkRuns(const Pixels &p)
{
    const BmpLayout &l = p.layout;
    const bool four = l.compression == Rle4;
    const qint64 width = l.size.width(), rows = l.size.height();
    const auto *d = reinterpret_cast<const uchar *>(p.data.data());
    const qsizetype n = p.data.size();
    qint64 x = 0, y = 0; // y counts rows from the first stored (the bottom)
    qsizetype at = 0;
    // count pixels at x on row y, the i-th of them index(i).
    const auto draw = [&](qint64 count, auto index) -> QString {
        // Both bounds are checked before p.row(y) is formed, so a bad run writes nothing. A run
        // does not wrap into the next row.
        if (y >= rows)
            return QStringLiteral("a run past the picture's last row");
        if (x + count > width)
            return QStringLiteral("a run of %1 pixels past the end of row %2 at pixel %3")
                .arg(count)
                .arg(y)
                .arg(x);
        QRgb *out = p.row(y) + x;
        for (qint64 i = 0; i < count; ++i) {
            const int colour = index(i);
            if (colour >= l.paletteEntries)
                return p.beyondPalette(colour);
            out[i] = p.palette[size_t(colour)];
        }
        x += count;
        return {};
    };
    // Stops when fewer than two bytes are left, so data that ends without an end-of-bitmap command
    // is judged by the rows drawn, as below.
    while (at + 2 <= n) {
        const int count = d[at], value = d[at + 1];
        at += 2;
        QString damage;
        if (count > 0) { // a run of one index, or of two alternating in RLE4
            // In RLE4 the high half comes first: count 3 with value 12 (hexadecimal) draws the
            // indices 1, 2, 1.
            damage = draw(count, [&](qint64 i) {
                return four ? (i % 2 ? value & 0x0F : value >> 4) : value;
            });
        } else if (value == 0) { // end of the row
            if (y >= rows)
                return QStringLiteral("an end of row past the picture's last row");
            // The row may end before x reaches width; the pixels left over keep the colour
            // decodeBmp filled the image with.
            x = 0;
            ++y;
            if (p.cancelled())
                return {};
        } else if (value == 1) { // end of the bitmap: what is not drawn is left as it is
            break;
        } else if (value == 2) { // a move right and up
            if (at + 2 > n)
                return QStringLiteral("the data ends inside a delta");
            const int dx = d[at], dy = d[at + 1];
            at += 2;
            // Landing just past the last pixel of a row is allowed, landing on a row past the last
            // is not. Since dx and dy are unsigned bytes, the position never moves back.
            if (x + dx > width || y + dy >= rows)
                return QStringLiteral("a delta of %1, %2 from pixel %3 of row %4 leaves the "
                                      "picture")
                    .arg(dx)
                    .arg(dy)
                    .arg(x)
                    .arg(y);
            x += dx;
            y += dy;
        } else { // `value` indices as they are, padded to a whole 16-bit word
            // value is at least 3 here, 0 to 2 being commands. Five RLE4 pixels take (5 + 1) / 2 =
            // 3 bytes.
            const qsizetype bytes = four ? (value + 1) / 2 : value;
            if (at + bytes > n)
                return QStringLiteral("the data ends inside a run of %1 pixels").arg(value);
            const uchar *run = d + at;
            damage = draw(value, [&](qint64 i) {
                return four ? (i % 2 ? run[i / 2] & 0x0F : run[i / 2] >> 4) : int(run[i]);
            });
            // Skips the padding: 3 bytes advance by 4. If the data stops before the padding byte,
            // at ends up one past n and the loop ends.
            at += bytes + (bytes & 1);
        }
        // Only the two drawing branches set damage; the others return their text directly. Once
        // the loop is over, a last row that was begun is enough: with 10 rows, y = 7 and x = 3 is
        // reported as 8 of 10 drawn, while y = 9 and x = 3 passes.
        if (!damage.isEmpty())
            return damage;
    }
    // The end of the bitmap, or of its data, may leave the last row unfinished, but not undrawn.
    if (y < rows - 1 || (y == rows - 1 && x == 0))
        return QStringLiteral("the runs end with %1 of %2 rows drawn")
            .arg(std::min(y + (x > 0), rows))
            .arg(rows);
    return {};
}

} // namespace

// Each field is read after a check that the file reaches that far. A plain return of layout means
// the file is too short and leaves complete false, with the fields known so far filled in;
// malformed() drops them and gives the reason instead.
BmpLayout readBmpLayout(QByteArrayView bmp)
{
    using enum RefusalReason;
    if (!bmp.startsWith("BM"))
        return malformed(Undecodable, QStringLiteral("no BMP signature"));
    BmpLayout layout;
    // The 4 bytes after the file header are the information header's own size, which decides how
    // the rest is read.
    if (bmp.size() < kFileHeader + 4)
        return layout;
    const quint32 pixelOffset = littleEndian32(bmp, 10);
    const quint32 infoSize = littleEndian32(bmp, 14);
    // OS/2 1.x, Windows 3, OS/2 2.x, Windows 4 and 5.
    if (infoSize != 12 && infoSize != 40 && infoSize != 64 && infoSize != 108 && infoSize != 124)
        return malformed(Undecodable,
                         QStringLiteral("an information header of %1 bytes").arg(infoSize));
    if (bmp.size() < kFileHeader + qsizetype(infoSize))
        return layout;

    qint64 width = 0, height = 0;
    int planes = 0;
    quint32 compression = Rgb, dataSize = 0, coloursUsed = 0;
    // The 12-byte header has 16-bit sides and no compression, data size or colour count, so those
    // keep the zeros set above.
    if (infoSize == 12) {
        width = qint16(littleEndian16(bmp, 18));
        height = qint16(littleEndian16(bmp, 20));
        planes = littleEndian16(bmp, 22);
        layout.bits = littleEndian16(bmp, 24);
    } else {
        width = qint32(littleEndian32(bmp, 18));
        height = qint32(littleEndian32(bmp, 22));
        planes = littleEndian16(bmp, 26);
        layout.bits = littleEndian16(bmp, 28);
        compression = littleEndian32(bmp, 30);
        dataSize = littleEndian32(bmp, 34);
        coloursUsed = littleEndian32(bmp, 46);
    }
    const int bits = layout.bits;
    // A negative height marks rows stored from the top. As height is 64 bits wide, the lowest
    // 32-bit value negates to 2147483648, which the check below then refuses.
    const qint64 rows = height < 0 ? -height : height;
    if (width <= 0 || rows == 0 || rows > std::numeric_limits<qint32>::max())
        return malformed(Undecodable, QStringLiteral("%1 x %2 pixels").arg(width).arg(height));
    if (planes != 1)
        return malformed(Undecodable, QStringLiteral("%1 planes").arg(planes));
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return malformed(Undecodable, QStringLiteral("%1 bits a pixel").arg(bits));
    const bool masked = compression == BitFields || compression == AlphaBitFields;
    // OS/2 2.x's compression 3 is Huffman coding, not masks.
    const bool supported = compression == Rgb || (compression == Rle8 && bits == 8) ||
                           (compression == Rle4 && bits == 4) ||
                           (masked && (bits == 16 || bits == 32) && infoSize != 64);
    if (!supported)
        return malformed(
            Undecodable,
            QStringLiteral("compression %1 at %2 bits a pixel").arg(compression).arg(bits));
    layout.compression = int(compression);
    layout.topDown = height < 0;
    layout.size = QSize(int(std::min<qint64>(width, std::numeric_limits<int>::max())), int(rows));

    // The tables after the information header: the masks of a Windows 3 header, then the palette.
    qint64 tablesEnd = kFileHeader + infoSize;
    // tablesEnd is moved on as the masks and the palette are accounted for, and the pixel data may
    // not start before it. A gap between the two is accepted.
    if (pixelOffset < tablesEnd)
        return malformed(Undecodable,
                         QStringLiteral("the pixel data starts at byte %1, inside the headers")
                             .arg(pixelOffset));
    // "the palette runs into the pixel data (palette to byte 794, pixels from byte 74)"
    const auto runsIntoPixels = [&](const char *table, const char *runs) {
        // Captures tablesEnd by reference, so the text gives its value at the call; call it after
        // adding the table's size.
        return malformed(Undecodable, QStringLiteral("the %1 %2 into the pixel data (%1 to byte "
                                                     "%3, pixels from byte %4)")
                                          .arg(QLatin1String(table), QLatin1String(runs))
                                          .arg(tablesEnd)
                                          .arg(pixelOffset));
    };
    if (bits == 16)
        layout.masks = {0x7C00, 0x03E0, 0x001F, 0};
    else if (bits == 32)
        layout.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    if (masked) {
        // Both cases come to byte 54. After a 40-byte header the masks are a table of their own
        // and push tablesEnd on; in the longer headers they are fields inside, already counted.
        const qint64 masksAt = infoSize == 40 ? tablesEnd : kFileHeader + 40;
        const int count = infoSize == 40 && compression == BitFields ? 3 : 4;
        if (infoSize == 40)
            tablesEnd += 4 * count;
        if (pixelOffset < tablesEnd)
            return runsIntoPixels("bit masks", "run");
        if (bmp.size() < masksAt + 4 * count)
            return layout;
        // Drops the defaults, so that when three masks are read alpha is 0 and the picture counts
        // as opaque.
        layout.masks = {};
        for (int i = 0; i < count; ++i)
            layout.masks[size_t(i)] = littleEndian32(bmp, qsizetype(masksAt + 4 * i));
        if (!masksShown(layout.masks, bits))
            return malformed(Unsupported, QStringLiteral("bit masks %1 are not shown: only 8 "
                                                         "bits a channel, 5-6-5, 5-5-5, "
                                                         "5-5-5-1 and 4-4-4-4")
                                              .arg(masksText(layout.masks, bits)));
    }
    if (bits <= 8) {
        // A count of 0 stands for the full palette, 2 to the power of bits.
        const qint64 colours = coloursUsed ? coloursUsed : qint64(1) << bits;
        if (colours > 256)
            return malformed(Undecodable, QStringLiteral("a palette of %1 colours").arg(colours));
        layout.paletteOffset = qsizetype(tablesEnd);
        // A 4-bit file may state 200 colours: its pixels can reach 16 of them, but all 200 take up
        // room, so tablesEnd below moves by the full count.
        layout.paletteEntries = int(std::min<qint64>(colours, qint64(1) << bits));
        layout.paletteEntryBytes = infoSize == 12 ? 3 : 4;
        // With a 12-byte header and 256 colours this is 26 + 256 * 3 = 794.
        tablesEnd += colours * layout.paletteEntryBytes;
        if (pixelOffset < tablesEnd)
            return runsIntoPixels("palette", "runs");
    }

    if (compression == Rle8 || compression == Rle4) {
        // The runs can claim any picture size: only the header's data size bounds them.
        if (dataSize == 0)
            return malformed(Undecodable, QStringLiteral("run-length data with no size"));
        if (layout.topDown)
            return malformed(Undecodable, QStringLiteral("run-length data from the top down"));
        layout.dataBytes = dataSize;
    } else {
        const qint64 stride = (width * bits + 31) / 32 * 4;
        // Saturated because the header can claim sides near 2147483647: at 32 bits a pixel the
        // product would pass the range of qint64 and could wrap to a small size that seems to fit
        // the file.
        layout.dataBytes = qsizetype(std::min<qint64>(saturatedProduct(stride, rows),
                                                      std::numeric_limits<qsizetype>::max()));
    }
    layout.dataOffset = pixelOffset;
    const qint64 end = saturatedSum(pixelOffset, layout.dataBytes);
    // Past this check the palette lies inside the file as well, since it ends no later than
    // pixelOffset. decodeBmp reads it without further checks on the strength of that.
    if (end > bmp.size())
        return layout;
    layout.complete = true;
    layout.endOffset = qsizetype(end);
    return layout;
}

// For a 24-bit picture of 1000 x 500 shown at 500 x 250: 2,000,000 bytes decoded, 1,500,054 of
// file and 500,000 shown make 4,000,054. Sums and products that involve the header's sides
// saturate, so a huge claim stays huge.
qint64 estimateBmpBytes(const BmpLayout &layout, qint64 fileBytes, const PictureRequest &request)
{
    const QSize size = layout.size;
    const qint64 decoded = saturatedProduct(saturatedProduct(size.width(), size.height()), 4);
    // A picture shown whole at its own size is the decoded image itself.
    const QSize shown = placedSize(size, request.size, request.scale);
    const qint64 shownBytes = shown == size ? 0 : qint64(shown.width()) * shown.height() * 4;
    return saturatedSum(saturatedSum(decoded, fileBytes), shownBytes);
}

PictureResult decodeBmp(QByteArrayView bmp, const PictureRequest &request,
                        const PictureLimits &limits, const std::atomic_bool *cancel)
{
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    const BmpLayout layout = readBmpLayout(bmp);
    // Tested before the general error, because an unsupported layout carries an error text too and
    // would otherwise be reported as undecodable.
    if (layout.reason == RefusalReason::Unsupported)
        return PictureResult::refused(layout.reason,
                                      QStringLiteral("an unsupported BMP: %1").arg(layout.error));
    if (!layout.error.isEmpty())
        return PictureResult::refused(RefusalReason::Undecodable,
                                      QStringLiteral("not a readable BMP: %1").arg(layout.error));
    const qint64 needs = estimateBmpBytes(layout, bmp.size(), request);
    // Has to come before the image is allocated and the data sliced: the sizes are still only the
    // header's claims until the layout is complete and the estimate is within the budget.
    if (std::optional<PictureResult> refusal = refusedBeforeDecoding(
            "BMP", layout.complete, layout.size, needs, request, limits, cancel))
        return *std::move(refusal);

    QImage whole(layout.size,
                 layout.masks[3] ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (whole.isNull())
        return PictureResult::refused(RefusalReason::OverBudget,
                                      QStringLiteral("out of memory for the decoded image"));
    // sliced() requires the whole range to lie inside the file, which layout.complete stands for.
    // The readers therefore see the pixel data without any trailer.
    Pixels pixels{layout, bmp.sliced(layout.dataOffset, layout.dataBytes), {}, whole, cancel};
    for (int i = 0; i < layout.paletteEntries; ++i) {
        const qsizetype at = layout.paletteOffset + qsizetype(i) * layout.paletteEntryBytes;
        // Entries are stored blue, green, red; the fourth byte of a 4-byte entry is not used.
        pixels.palette[size_t(i)] = qRgb(uchar(bmp[at + 2]), uchar(bmp[at + 1]), uchar(bmp[at]));
    }
    const bool runs = layout.compression == Rle8 || layout.compression == Rle4;
    // A new QImage holds undefined pixels, and runs may skip some. readRows writes each pixel, so
    // it needs no fill. Entry 0 exists, as a palette has at least one colour.
    if (runs)
        whole.fill(pixels.palette[0]);
    const QString damage = runs ? walkRuns(pixels) : readRows(pixels);
    // Before the damage test, and before success: a cancelled reader returns an empty text with
    // the image half drawn.
    if (cancelled())
        return PictureResult::refused(RefusalReason::Cancelled,
                                      QStringLiteral("decoding cancelled"));
    if (!damage.isEmpty())
        return PictureResult::refused(RefusalReason::Damaged,
                                      QStringLiteral("the BMP data is damaged (%1)").arg(damage));
    PictureResult load;
    load.image = placedImage(whole, request.size, request.scale);
    if (load.image.isNull())
        return PictureResult::refused(RefusalReason::OverBudget,
                                      QStringLiteral("out of memory for the shown image"));
    // The picture's own size, not that of the placed image.
    load.pictureSize = layout.size;
    load.estimatedBytes = needs;
    return load;
}
