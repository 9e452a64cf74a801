#include "PictureFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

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

QByteArray jpegSegment(int marker, const QByteArray &payload)
{
    const int length = int(payload.size()) + 2;
    return QByteArray("\xFF") + char(marker) + char(length >> 8) + char(length & 0xFF) + payload;
}

QByteArray withExifSegment(const QByteArray &jpeg, const QByteArray &tiff)
{
    return jpeg.left(2) + jpegSegment(0xE1, QByteArray("Exif\0\0", 6) + tiff) + jpeg.mid(2);
}
