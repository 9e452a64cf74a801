/*
 * Reads a JPEG's marker segments without decoding a pixel, and works out from them what a decode
 * would cost in time and memory. walkJpeg runs a Walker once over the bytes, which fills a single
 * JpegStructure as it passes the frame and scan headers. A frame must come before the scans, since
 * a scan's work is counted from the frame's components. The size and memory functions then use
 * that structure, and share the block counts of paddedBlocks so that limits and estimates rest on
 * the same figures.
 */
#include "JpegStructure.h"

#include "ExifOrientation.h"

#include <algorithm>

namespace {

constexpr int kMarkerSoi = 0xD8;
constexpr int kMarkerEoi = 0xD9;
constexpr int kMarkerSos = 0xDA;
constexpr int kMarkerApp1 = 0xE1;

bool isFrameMarker(int m)
{
    // C4, C8 and CC lie inside the range but start no frame: they are Huffman tables, a reserved
    // code and arithmetic conditioning.
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

bool isRestartMarker(int m)
{
    return m >= 0xD0 && m <= 0xD7;
}

bool hasNoLength(int m)
{
    // The end-of-image marker has no length either, but run returns on it before it asks here.
    return isRestartMarker(m) || m == 0x01 || m == kMarkerSoi;
}

qint64 divideUp(qint64 a, qint64 b)
{
    // Needs a of at least 0 and b above 0: 17 samples in blocks of 8 give (17 + 7) / 8 = 3.
    return (a + b - 1) / b;
}

struct Blocks {
    qint64 across = 0;
    qint64 down = 0;
};

// As libjpeg sizes a component: its samples rounded up to whole 8 x 8 blocks, then whole MCUs.
Blocks paddedBlocks(const JpegStructure &jpeg, const JpegComponent &c)
{
    int hMax = 1, vMax = 1;
    for (const JpegComponent &k : jpeg.components) {
        hMax = std::max(hMax, k.hSampling);
        vMax = std::max(vMax, k.vSampling);
    }
    // For a width of 100 with hMax 2, a component sampled 2 across has 100 samples, 13 blocks,
    // padded to 14 so that it fills whole MCUs; one sampled 1 across has 50 samples and 7 blocks.
    // Both then span 7 MCUs.
    const qint64 across = divideUp(divideUp(qint64(jpeg.width) * c.hSampling, hMax), 8);
    const qint64 down = divideUp(divideUp(qint64(jpeg.height) * c.vSampling, vMax), 8);
    return {divideUp(across, c.hSampling) * c.hSampling, divideUp(down, c.vSampling) * c.vSampling};
}

qint64 componentBlocks(const JpegStructure &jpeg, const JpegComponent &c)
{
    const Blocks b = paddedBlocks(jpeg, c);
    return b.across * b.down;
}

// Single use: run fills m_result as it goes. Damage sets an error through fail, while data that
// merely stops returns with no error and complete unset, so decodeJpeg can tell a broken file from
// an unfinished one.
class Walker
{
  public:
    explicit Walker(QByteArrayView data) : m_data(data) {}

    JpegStructure run()
    {
        // The size test comes first because byte does not check its index.
        if (m_data.size() < 2 || byte(0) != 0xFF || byte(1) != kMarkerSoi)
            return fail(QStringLiteral("no start-of-image marker"));
        qsizetype pos = 2;
        for (;;) {
            int marker = 0;
            pos = nextMarker(pos, marker);
            if (pos < 0)
                return m_result; // ran out of data: incomplete
            if (marker == kMarkerEoi) {
                if (m_result.scanCount == 0)
                    return fail(QStringLiteral("end-of-image marker before any scan"));
                m_result.complete = true;
                // pos is already past the marker, so the first endOffset bytes include it and
                // leave out whatever follows.
                m_result.endOffset = pos;
                return m_result;
            }
            if (marker == kMarkerSoi)
                return fail(QStringLiteral("a second start-of-image marker"));
            // nextMarker has already stepped past the marker code, so there is nothing more to
            // skip.
            if (hasNoLength(marker))
                continue;
            if (pos + 2 > m_data.size())
                return m_result;
            const int length = word(pos);
            // The length counts its own two bytes, so 2 is an empty segment and a smaller value
            // would give sliced a negative size. pos - 2 is the offset of the marker's FF.
            if (length < 2)
                return fail(QStringLiteral("marker segment length %1 at offset %2")
                                .arg(length)
                                .arg(pos - 2));
            if (pos + length > m_data.size())
                return m_result;
            const QByteArrayView segment = m_data.sliced(pos + 2, length - 2);
            pos += length;
            // APP1 also carries other data such as XMP, hence the test of the prefix. The explicit
            // length of 6 keeps the two zero bytes in the comparison.
            if (marker == kMarkerApp1 && !m_exifSeen && segment.startsWith({"Exif\0\0", 6})) {
                m_exifSeen = true;
                m_result.orientation = exifOrientation(segment.sliced(6));
            } else if (isFrameMarker(marker)) {
                if (!readFrame(marker, segment))
                    return m_result;
            } else if (marker == kMarkerSos) {
                if (!readScan(segment))
                    return m_result;
                pos = skipEntropyData(pos);
                if (pos < 0) {
                    // decodeJpeg still tries a picture that ends here when it has a single scan,
                    // as only its end marker may be lacking.
                    m_result.endsInScanData = true;
                    return m_result;
                }
            }
        }
    }

  private:
    // Through uchar, because a plain char may be signed and FF would then never equal 0xFF. The
    // caller must have checked the index.
    int byte(qsizetype i) const { return uchar(m_data[i]); }
    // Big-endian, as JPEG stores its numbers: 01 10 is 272.
    int word(qsizetype i) const { return byte(i) << 8 | byte(i + 1); }

    JpegStructure fail(const QString &why)
    {
        // readFrame and readScan ignore the returned copy and give false; run then returns
        // m_result, which holds the error.
        m_result.error = why;
        m_result.complete = false;
        return m_result;
    }

    // Finds the next marker at or after pos, skipping fill bytes and, as libjpeg does (with a
    // warning), stray bytes before it. Returns the offset after the marker, or -1 at the end.
    qsizetype nextMarker(qsizetype pos, int &marker) const
    {
        while (pos < m_data.size()) {
            if (byte(pos) != 0xFF) {
                ++pos;
                continue;
            }
            // A marker may be preceded by any number of FF fill bytes, so the code is the first
            // byte that is not FF.
            while (pos < m_data.size() && byte(pos) == 0xFF)
                ++pos;
            if (pos >= m_data.size())
                return -1;
            if (byte(pos) != 0x00) {
                marker = byte(pos);
                return pos + 1;
            }
            ++pos; // FF 00 outside a scan: stray bytes too
        }
        return -1;
    }

    // Entropy-coded data holds FF only as FF 00 (a stuffed byte) or FF D0..D7 (a restart);
    // anything else is the marker that ends the scan. Returns the offset of that marker's FF.
    qsizetype skipEntropyData(qsizetype pos) const
    {
        while (pos < m_data.size()) {
            const qsizetype ff = m_data.sliced(pos).indexOf('\xFF');
            if (ff < 0)
                return -1;
            // indexOf counts from the start of the slice, so pos is added back.
            qsizetype next = pos + ff + 1;
            while (next < m_data.size() && byte(next) == 0xFF)
                ++next;
            if (next >= m_data.size())
                return -1;
            const int m = byte(next);
            if (m == 0x00 || isRestartMarker(m)) {
                pos = next + 1;
                continue;
            }
            // With fill bytes, as in FF FF D9, this is the last FF, from which nextMarker reads
            // the same marker.
            return next - 1;
        }
        return -1;
    }

    // The segment holds the precision (1 byte), height (2), width (2) and component count (1),
    // then three bytes a component: its id, sampling factors and table number. Three components
    // make 15 bytes.
    bool readFrame(int marker, QByteArrayView s)
    {
        if (m_result.hasFrame) {
            fail(QStringLiteral("a second frame header"));
            return false;
        }
        if (s.size() < 6) {
            fail(QStringLiteral("frame header too short"));
            return false;
        }
        const auto at = [&s](qsizetype i) { return int(uchar(s[i])); };
        const int count = at(5);
        if (count == 0 || s.size() != 6 + 3 * qsizetype(count)) {
            fail(QStringLiteral("frame header length does not match its %1 components").arg(count));
            return false;
        }
        std::vector<JpegComponent> components;
        for (int c = 0; c < count; ++c) {
            // The high half is the horizontal factor and the low half the vertical: 0x21 is 2
            // across and 1 down.
            const int hv = at(6 + 3 * c + 1);
            JpegComponent component{at(6 + 3 * c), hv >> 4, hv & 0x0F};
            // paddedBlocks divides by these factors, so a zero must not get past here.
            if (component.hSampling < 1 || component.hSampling > 4 || component.vSampling < 1 ||
                component.vSampling > 4) {
                fail(QStringLiteral("sampling factors %1 x %2 out of range")
                         .arg(component.hSampling)
                         .arg(component.vSampling));
                return false;
            }
            components.push_back(component);
        }
        const int height = at(1) << 8 | at(2);
        const int width = at(3) << 8 | at(4);
        // JPEG allows a height of 0, to be given after the first scan; that is refused as well.
        if (width == 0 || height == 0) {
            fail(QStringLiteral("frame header gives %1 x %2 pixels").arg(width).arg(height));
            return false;
        }
        // Only a frame that is whole is recorded, so hasFrame always comes with its components.
        m_result.hasFrame = true;
        m_result.frameMarker = marker;
        m_result.precision = at(0);
        m_result.height = height;
        m_result.width = width;
        // This decides whether readScan believes the band in a scan's header.
        m_result.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        m_result.components = std::move(components);
        return true;
    }

    bool readScan(QByteArrayView s)
    {
        if (!m_result.hasFrame) {
            fail(QStringLiteral("scan before the frame header"));
            return false;
        }
        // One count byte, two bytes a component and three closing bytes: 10 for three components.
        // The check for an empty segment must come before the count is read.
        if (s.size() < 1 || s.size() != 4 + 2 * qsizetype(uchar(s[0])) || uchar(s[0]) == 0) {
            fail(QStringLiteral("malformed scan header"));
            return false;
        }
        // After the component selectors: the band Ss..Se and the approximation bits. A
        // sequential scan decodes every coefficient whatever band its header gives (libjpeg only
        // warns), so it counts as the whole band.
        const int count = uchar(s[0]);
        const int first = m_result.progressive ? uchar(s[1 + 2 * count]) : 0;
        const int last = m_result.progressive ? uchar(s[2 + 2 * count]) : 63;
        // Work per block: 16 for visiting it, plus one for each AC coefficient in the band. A
        // DC-only scan (0 to 0) costs 16, a band of 1 to 5 costs 21 and a sequential scan 16 + 63
        // = 79. A band whose end is before its start still costs 16.
        const qint64 work = 16 + std::max(0, last - std::max(first, 1) + 1);
        for (int c = 0; c < count; ++c) {
            const int id = uchar(s[1 + 2 * c]);
            const auto &all = m_result.components;
            const auto found = std::find_if(all.begin(), all.end(),
                                            [id](const JpegComponent &k) { return k.id == id; });
            if (found == all.end()) {
                fail(QStringLiteral("a scan names component %1, which the frame lacks").arg(id));
                return false;
            }
            // Added per component, so a scan of one subsampled component weighs less than a scan
            // of them all.
            m_result.scanWork += componentBlocks(m_result, *found) * work;
        }
        ++m_result.scanCount;
        return true;
    }

    QByteArrayView m_data;
    JpegStructure m_result;
    bool m_exifSeen = false;
};

} // namespace

JpegStructure walkJpeg(QByteArrayView data)
{
    return Walker(data).run();
}

int jpegScaleNumerator(QSize picture, QSize wanted)
{
    // Sides round up, as libjpeg's output size does. For 4000 x 3000 and a wanted 1000 x 700, m =
    // 1 gives 500 x 375, too small, and m = 2 gives 1000 x 750, so 2 is returned. A wanted size
    // larger than the picture gets 8, and the resample enlarges it.
    for (int m = 1; m < 8; ++m)
        if (divideUp(qint64(picture.width()) * m, 8) >= wanted.width() &&
            divideUp(qint64(picture.height()) * m, 8) >= wanted.height())
            return m;
    return 8;
}

qint64 estimateDecodeBytes(const JpegStructure &jpeg, QSize boxSize, ScaleMode mode,
                           int orientation)
{
    // decodeJpeg never meets this -1: the structures it lets through have had a scan, and readScan
    // accepts none without a frame.
    if (!jpeg.hasFrame || jpeg.components.empty())
        return -1;
    constexpr qint64 blockBytes = 64 * sizeof(short);
    constexpr qint64 singleScanMcuRows = 2; // the row being decoded and its neighbour for context
    qint64 total = 0;
    for (const JpegComponent &c : jpeg.components) {
        const Blocks b = paddedBlocks(jpeg, c);
        // With several scans the coefficients of the whole picture are held until the last is
        // read; with one, a few rows of blocks are enough. A component of 14 x 10 blocks sampled 2
        // down takes 14 * 10 * 128 = 17920 bytes in the first case and 14 * 2 * 2 * 128 = 7168 in
        // the second.
        if (jpeg.multiScan())
            total += b.across * b.down * blockBytes;
        else
            total += b.across * c.vSampling * singleScanMcuRows * blockBytes;
    }
    const QSize picture(jpeg.width, jpeg.height);
    const qint64 pixelBytes = jpeg.components.size() == 1 ? 1 : 4;
    const auto bytes = [](QSize size, qint64 perPixel) {
        return qint64(size.width()) * size.height() * perPixel;
    };
    const bool turned = orientation >= 2 && orientation <= 8;
    const QSize upright = orientedSize(picture, orientation);
    if (mode == ScaleMode::Clip) {
        // Negative box sides become 0, since two of them would multiply to a positive size. A
        // turned picture counts twice because the decoded image and its turned copy exist
        // together.
        const qint64 part = bytes(upright.boundedTo(boxSize.expandedTo({0, 0})), pixelBytes);
        return total + (turned ? 2 * part : part);
    }
    const QSize shown = scaledSize(upright, boxSize, mode);
    const QSize stored = orientedSize(shown, orientation); // the same turn undoes a swap
    // The same choice as readHeader makes for the decode; if the two differed, the estimate would
    // be for another size.
    const int m = jpegScaleNumerator(picture, stored);
    const QSize decoded(int(divideUp(qint64(picture.width()) * m, 8)),
                        int(divideUp(qint64(picture.height()) * m, 8)));
    total += bytes(decoded, pixelBytes);
    // The resampled image is always four bytes a pixel.
    const qint64 shownPixelBytes = decoded == stored ? pixelBytes : 4;
    // The decoded image is still held while it is resampled, so both are counted.
    if (decoded != stored)
        total += bytes(stored, 4);
    return turned ? total + bytes(shown, shownPixelBytes) : total;
}

// Counts padding blocks just as scanWork does, so the two can be compared directly.
qint64 JpegStructure::pictureBlocks() const
{
    qint64 total = 0;
    for (const JpegComponent &c : components)
        total += componentBlocks(*this, c);
    return total;
}

double JpegStructure::passes() const
{
    const qint64 blocks = pictureBlocks();
    // The divisor matches the 16 that readScan charges for a visit: one DC-only scan of every
    // component is 1.0 pass, and one sequential scan of them is 79 / 16, about 4.9. Without a
    // frame there are no blocks, and the result is 0.
    return blocks > 0 ? double(scanWork) / double(16 * blocks) : 0;
}

QString mebibytesText(qint64 bytes)
{
    constexpr qint64 mib = 1024 * 1024;
    // Whole mebibytes print without a decimal, so 64 MiB is "64", while one byte more prints as
    // "64.0".
    return bytes % mib == 0 ? QString::number(bytes / mib)
                            : QString::number(double(bytes) / mib, 'f', 1);
}
