#include "PictureFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QtEndian>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>
#include <zlib.h>

QColor colourOf(int number)
{
    return QColor::fromHsv(((number * 47) % 360 + 360) % 360, 200, 220);
}

bool near(QColor a, QColor b)
{
    return a.isValid() && b.isValid() && qAbs(a.red() - b.red()) < 12 &&
           qAbs(a.green() - b.green()) < 12 && qAbs(a.blue() - b.blue()) < 12;
}

QImage solidImage(QColor colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QByteArray qtJpeg(const QImage &image, int quality, bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        qFatal("cannot write a JPEG fixture: %s", qPrintable(writer.errorString()));
    return bytes;
}

QByteArray qtEncoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        qFatal("cannot write a %s fixture: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray chunk(4, Qt::Uninitialized);
    qToBigEndian(quint32(data.size()), chunk.data());
    chunk += QByteArray(type, 4) + data;
    QByteArray crc(4, Qt::Uninitialized);
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(chunk.constData()) + 4,
                               uInt(chunk.size() - 4))),
                 crc.data());
    return chunk + crc;
}

namespace {

int pngChannels(int colourType)
{
    return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
}

// The filtered rows of one (sub-)image: pixels (x0 + i * dx, y0 + j * dy).
QByteArray pngRows(QSize size, const PngEncoding &e,
                   const std::function<int(int, int, int)> &sample, int x0, int y0, int dx, int dy)
{
    const int columns = (size.width() - x0 + dx - 1) / dx;
    const int rows = (size.height() - y0 + dy - 1) / dy;
    if (columns <= 0 || rows <= 0)
        return {};
    const int channels = pngChannels(e.colourType);
    const int rowBytes = (columns * channels * e.depth + 7) / 8;
    const int pixelBytes = std::max(1, channels * e.depth / 8); // the filters' left neighbour
    QByteArray out;
    QByteArray previous(rowBytes, '\0');
    for (int j = 0; j < rows; ++j) {
        QByteArray raw(rowBytes, '\0');
        int bit = 0;
        for (int i = 0; i < columns; ++i)
            for (int c = 0; c < channels; ++c) {
                const int v = sample(x0 + i * dx, y0 + j * dy, c) & ((1 << e.depth) - 1);
                if (e.depth == 16) {
                    raw[bit / 8] = char(v >> 8);
                    raw[bit / 8 + 1] = char(v);
                } else {
                    raw[bit / 8] = char(uchar(raw[bit / 8]) | v << (8 - e.depth - bit % 8));
                }
                bit += e.depth;
            }
        const int filter = (y0 + j * dy) % 5;
        out += char(filter);
        for (int k = 0; k < rowBytes; ++k) {
            const int a = k >= pixelBytes ? uchar(raw[k - pixelBytes]) : 0;
            const int b = uchar(previous[k]);
            const int c = k >= pixelBytes ? uchar(previous[k - pixelBytes]) : 0;
            int predictor = 0;
            switch (filter) {
            case 1:
                predictor = a;
                break;
            case 2:
                predictor = b;
                break;
            case 3:
                predictor = (a + b) / 2;
                break;
            case 4: {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                          pc = std::abs(p - c);
                predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            }
            out += char(uchar(raw[k]) - predictor);
        }
        previous = raw;
    }
    return out;
}

} // namespace

QByteArray pngFile(QSize size, const PngEncoding &e,
                   const std::function<int(int x, int y, int channel)> &sample)
{
    QByteArray header(13, '\0');
    qToBigEndian(quint32(size.width()), header.data());
    qToBigEndian(quint32(size.height()), header.data() + 4);
    header[8] = char(e.depth);
    header[9] = char(e.colourType);
    header[12] = char(e.interlaced ? 1 : 0);
    QByteArray rows;
    if (!e.interlaced) {
        rows = pngRows(size, e, sample, 0, 0, 1, 1);
    } else {
        static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto &p : passes)
            rows += pngRows(size, e, sample, p[0], p[1], p[2], p[3]);
    }
    uLongf compressedSize = compressBound(uLong(rows.size()));
    QByteArray compressed(qsizetype(compressedSize), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(compressed.data()), &compressedSize,
                  reinterpret_cast<const Bytef *>(rows.constData()), uLong(rows.size()), 6) != Z_OK)
        qFatal("cannot compress a PNG fixture");
    compressed.truncate(qsizetype(compressedSize));
    QByteArray png = QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header);
    if (!e.exif.isEmpty())
        png += pngChunk("eXIf", e.exif);
    if (!e.palette.isEmpty())
        png += pngChunk("PLTE", e.palette);
    if (!e.transparency.isEmpty())
        png += pngChunk("tRNS", e.transparency);
    for (qsizetype at = 0; at < compressed.size(); at += e.idatBytes)
        png += pngChunk("IDAT", compressed.mid(at, e.idatBytes));
    return png + pngChunk("IEND", {});
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size())
        return true;
    qWarning("cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
    return false;
}

QByteArray libjpegJpeg(QSize size, const JpegEncoding &e,
                       const std::function<int(int x, int y, int channel)> &sample)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors); // its error_exit ends the process
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(size.width());
    cinfo.image_height = JDIMENSION(size.height());
    cinfo.input_components = e.input == JCS_GRAYSCALE ? 1 : e.input == JCS_CMYK ? 4 : 3;
    cinfo.in_color_space = e.input;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, e.stored);
    jpeg_set_quality(&cinfo, e.quality, TRUE);
    for (int c = 0; c < e.sampling.size() / 2; ++c) {
        cinfo.comp_info[c].h_samp_factor = e.sampling[2 * c];
        cinfo.comp_info[c].v_samp_factor = e.sampling[2 * c + 1];
    }
    cinfo.arith_code = e.arithmetic ? TRUE : FALSE;
    cinfo.restart_interval = static_cast<unsigned int>(e.restartInterval);
    jpeg_scan_info scans[4]{};
    if (!e.script.empty()) {
        cinfo.scan_info = e.script.data();
        cinfo.num_scans = int(e.script.size());
    } else if (e.progressive) {
        jpeg_simple_progression(&cinfo);
    } else if (e.scanPerComponent) {
        for (int c = 0; c < cinfo.num_components; ++c) {
            scans[c].comps_in_scan = 1;
            scans[c].component_index[0] = c;
            scans[c].Se = 63;
        }
        cinfo.scan_info = scans;
        cinfo.num_scans = cinfo.num_components;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(size.width()) * size_t(cinfo.input_components));
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < size.width(); ++x)
            for (int c = 0; c < cinfo.input_components; ++c)
                row[size_t(x * cinfo.input_components + c)] = JSAMPLE(sample(x, y, c));
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(outSize));
    std::free(out);
    return bytes;
}

QByteArray libjpegJpeg(const QImage &image, const JpegEncoding &encoding)
{
    // A grey picture read as it is: Qt would convert a large one on threads of its own, which
    // the thread sanitizer cannot see into.
    if (image.format() == QImage::Format_Grayscale8)
        return libjpegJpeg(image.size(), encoding, [&image](int x, int y, int) {
            return int(image.constScanLine(y)[x]);
        });
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    return libjpegJpeg(rgb.size(), encoding, [&rgb](int x, int y, int channel) {
        const QRgb pixel = reinterpret_cast<const QRgb *>(rgb.constScanLine(y))[x];
        return channel == 0 ? qRed(pixel) : channel == 1 ? qGreen(pixel) : qBlue(pixel);
    });
}

QByteArray withScanRepeated(const QByteArray &jpeg, int index, int times)
{
    qsizetype scan = jpeg.indexOf("\xFF\xDA");
    for (int i = 0; i < index && scan >= 0; ++i)
        scan = jpeg.indexOf("\xFF\xDA", scan + 2);
    // Entropy-coded data never holds FF C4, FF DA or FF D9: the next table, scan header or the
    // end ends it.
    qsizetype end = jpeg.size();
    for (const char *marker : {"\xFF\xDA", "\xFF\xC4", "\xFF\xD9"}) {
        const qsizetype at = jpeg.indexOf(marker, scan + 2);
        if (at >= 0)
            end = std::min(end, at);
    }
    return jpeg.left(end) + jpeg.mid(scan, end - scan).repeated(times) + jpeg.mid(end);
}

QByteArray withFirstScanRepeated(const QByteArray &jpeg, int times)
{
    return withScanRepeated(jpeg, 0, times);
}

namespace {

constexpr QRgb kMarkerBackground = 0xFF808080;

} // namespace

QImage markedImage(QSize size, bool grey)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(kMarkerBackground);
    const int k = std::max(4, std::min(size.width(), size.height()) / 5);
    const int w = size.width(), h = size.height();
    const std::pair<QRect, QRgb> squares[] = {
        {{0, 0, k, k}, grey ? qRgb(255, 255, 255) : qRgb(255, 0, 0)},
        {{w - k, 0, k, k}, grey ? qRgb(0, 0, 0) : qRgb(0, 255, 0)},
        {{0, h - k, k, k}, grey ? qRgb(24, 24, 24) : qRgb(0, 0, 255)},
        {{w - k, h - k, k, k}, grey ? qRgb(232, 232, 232) : qRgb(255, 255, 0)},
        {{(w - k) / 2, (h - k) / 2, k, k}, grey ? qRgb(0, 0, 0) : qRgb(255, 0, 255)},
    };
    for (const auto &[rect, colour] : squares)
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                image.setPixel(x, y, colour);
    return grey ? image.convertToFormat(QImage::Format_Grayscale8) : image;
}

QList<Marker> markersOf(const QImage &picture)
{
    const int w = picture.width(), h = picture.height();
    const int k = std::max(4, std::min(w, h) / 5);
    QList<Marker> result;
    for (const QRect rect : {QRect(0, 0, k, k), QRect(w - k, 0, k, k), QRect(0, h - k, k, k),
                             QRect(w - k, h - k, k, k), QRect((w - k) / 2, (h - k) / 2, k, k)})
        result.append({QRectF(rect), picture.pixelColor(rect.center())});
    return result;
}

QRectF scaledRect(const QRectF &rect, QSize from, QSize to, QPointF offset)
{
    const qreal sx = qreal(to.width()) / from.width();
    const qreal sy = qreal(to.height()) / from.height();
    return QRectF(offset.x() + rect.x() * sx, offset.y() + rect.y() * sy, rect.width() * sx,
                  rect.height() * sy);
}

QString markerMisplaced(const QImage &image, const Marker &expected)
{
    // Half way to the background in the channel that differs most: a blurred edge is cut in the
    // middle, so the found box keeps the marker's centre.
    const QColor bg = QColor::fromRgb(kMarkerBackground);
    const QColor want = expected.colour;
    const int spread = std::max({qAbs(want.red() - bg.red()), qAbs(want.green() - bg.green()),
                                 qAbs(want.blue() - bg.blue())});
    const int tolerance = std::max(4, spread / 2);
    const QRectF around =
        expected.rect.adjusted(-expected.rect.width() / 2 - 2, -expected.rect.height() / 2 - 2,
                               expected.rect.width() / 2 + 2, expected.rect.height() / 2 + 2);
    const QRect search = around.toAlignedRect().intersected(image.rect());
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    for (int y = search.top(); y <= search.bottom(); ++y)
        for (int x = search.left(); x <= search.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - want.red()) < tolerance &&
                qAbs(c.green() - want.green()) < tolerance &&
                qAbs(c.blue() - want.blue()) < tolerance) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    const QString wanted = QStringLiteral("%1 expected at %2,%3 %4x%5")
                               .arg(want.name())
                               .arg(expected.rect.x())
                               .arg(expected.rect.y())
                               .arg(expected.rect.width())
                               .arg(expected.rect.height());
    if (right < 0)
        return wanted + QStringLiteral(", not found");
    const QRectF found(left, top, right - left + 1, bottom - top + 1);
    if (qAbs(found.center().x() - expected.rect.center().x()) <= 1 &&
        qAbs(found.center().y() - expected.rect.center().y()) <= 1)
        return {};
    return wanted + QStringLiteral(", found at %1,%2 %3x%4")
                        .arg(found.x())
                        .arg(found.y())
                        .arg(found.width())
                        .arg(found.height());
}

namespace {

QByteArray littleEndian(quint32 value, int bytes = 4)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out += char(value >> (8 * i));
    return out;
}

} // namespace

QByteArray bmpFile(const BmpFields &f, qsizetype pixelBytes)
{
    return bmpFile(f, QByteArray(pixelBytes, '\x5A'));
}

QByteArray bmpFile(const BmpFields &f, const QByteArray &pixels)
{
    QByteArray info = littleEndian(quint32(f.infoSize));
    if (f.infoSize == 12) {
        info += littleEndian(quint32(f.width), 2) + littleEndian(quint32(f.height), 2) +
                littleEndian(quint32(f.planes), 2) + littleEndian(quint32(f.bits), 2);
    } else {
        info += littleEndian(quint32(f.width)) + littleEndian(quint32(f.height)) +
                littleEndian(quint32(f.planes), 2) + littleEndian(quint32(f.bits), 2) +
                littleEndian(f.compression) + littleEndian(f.dataSize) + QByteArray(8, '\0') +
                littleEndian(f.coloursUsed) + QByteArray(4, '\0');
        if (f.infoSize >= 108)
            for (const quint32 mask : f.masks)
                info += littleEndian(mask);
        info += QByteArray(f.infoSize - info.size(), '\0');
    }
    QByteArray tables;
    if (f.infoSize == 40 && (f.compression == 3 || f.compression == 6)) {
        const QList<quint32> masks =
            f.masks.isEmpty() ? QList<quint32>{0xF800, 0x07E0, 0x001F} : f.masks;
        for (const quint32 mask : masks)
            tables += littleEndian(mask);
    }
    const qsizetype colours = f.bits <= 8 ? (f.coloursUsed ? f.coloursUsed : 1 << f.bits) : 0;
    for (qsizetype i = 0; i < colours; ++i) {
        const QRgb c = i < f.palette.size() ? f.palette[i] : 0;
        tables += char(qBlue(c));
        tables += char(qGreen(c));
        tables += char(qRed(c));
        if (f.infoSize != 12)
            tables += '\0';
    }
    const quint32 offset =
        f.pixelOffset ? f.pixelOffset : quint32(14 + info.size() + tables.size());
    QByteArray file =
        QByteArray("BM") + littleEndian(0) + littleEndian(0) + littleEndian(offset) + info + tables;
    if (offset > file.size())
        file += QByteArray(offset - file.size(), '\0');
    file += pixels;
    return file.replace(2, 4, littleEndian(quint32(file.size())));
}

QByteArray topDown(const QByteArray &bottomUp)
{
    const auto field = [&](qsizetype at) {
        return qint32(uchar(bottomUp[at]) | uchar(bottomUp[at + 1]) << 8 |
                      uchar(bottomUp[at + 2]) << 16 | uchar(bottomUp[at + 3]) << 24);
    };
    const qint32 offset = field(10), width = field(18), height = field(22);
    const int bits = uchar(bottomUp[28]);
    const qsizetype stride = (qsizetype(width) * bits + 31) / 32 * 4;
    QByteArray out = bottomUp.left(offset);
    out.replace(22, 4, littleEndian(quint32(-height)));
    for (qint32 row = height - 1; row >= 0; --row)
        out += bottomUp.mid(offset + row * stride, stride);
    return out + bottomUp.mid(offset + height * stride);
}

QByteArray jpegSegment(int marker, const QByteArray &payload)
{
    const int length = int(payload.size()) + 2;
    return QByteArray("\xFF") + char(marker) + char(length >> 8) + char(length & 0xFF) + payload;
}

QByteArray withExifSegment(const QByteArray &jpeg, const QByteArray &tiff)
{
    return jpeg.left(2) + jpegSegment(0xE1, QByteArray("Exif\0\0", 6) + tiff) + jpeg.mid(2);
}
