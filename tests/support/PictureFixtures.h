#pragma once

// Pictures for tests and benchmarks: known colours, and JPEG files written by Qt's encoder or by
// libjpeg directly (sampling factors, CMYK and scan layouts Qt cannot be asked for).

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <cstdio> // jpeglib.h needs FILE
#include <functional>
#include <jpeglib.h>
#include <vector>

// A colour of its own for each picture number, far enough from its neighbours to tell apart
// after JPEG compression.
QColor colourOf(int number);

// The same colour within JPEG's error on a flat area; false for an invalid colour (no picture).
bool near(QColor a, QColor b);

QImage solidImage(QColor colour, QSize size);

// Qt's encoder (always 4:2:0 for colour).
QByteArray qtJpeg(const QImage &image, int quality = 90, bool progressive = false);

// Qt's PNG or BMP writer ("png", "bmp"); a fixture that fails to encode ends the run.
QByteArray qtEncoded(const QImage &image, const char *format);

// A PNG written here, in any colour type, bit depth and interlacing, with every filter type in
// turn (row y uses filter y % 5), the compressed rows split into IDAT chunks of idatBytes.
// sample(x, y, channel) gives each sample, up to 2^depth - 1 (a palette index for type 3).
struct PngEncoding {
    int colourType = 2; // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    int depth = 8;
    bool interlaced = false;
    QByteArray palette = {};      // PLTE's data, three bytes an entry
    QByteArray transparency = {}; // tRNS's data
    QByteArray exif = {};         // eXIf's data, when not empty
    int idatBytes = 8192;
};
QByteArray pngFile(QSize size, const PngEncoding &encoding,
                   const std::function<int(int x, int y, int channel)> &sample);
// One chunk: length, type, data and its CRC.
QByteArray pngChunk(const char *type, const QByteArray &data);

// False, with a warning, when the file cannot be written whole.
bool writeFile(const QString &path, const QByteArray &bytes);

struct JpegEncoding {
    J_COLOR_SPACE input = JCS_RGB; // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK
    J_COLOR_SPACE stored = JCS_YCbCr;
    QList<int> sampling; // h, v per component; empty: libjpeg's default
    bool progressive = false;
    bool scanPerComponent = false;
    int quality = 90;
    bool arithmetic = false; // arithmetic coding instead of Huffman coding
    int restartInterval = 0; // MCUs between restart markers; 0: none
    // A scan script of its own (bands and approximation bits), instead of progressive's or
    // scanPerComponent's.
    std::vector<jpeg_scan_info> script = {};
};

// libjpeg's encoder; sample(x, y, channel) gives each input sample. A fixture that fails to
// encode ends the run.
QByteArray libjpegJpeg(QSize size, const JpegEncoding &encoding,
                       const std::function<int(int x, int y, int channel)> &sample);
// The RGB of an image through libjpeg's encoder.
QByteArray libjpegJpeg(const QImage &image, const JpegEncoding &encoding);

// A JPEG marker segment: FF, the marker, the length, the payload.
QByteArray jpegSegment(int marker, const QByteArray &payload);
// jpeg with an APP1 "Exif" segment holding the TIFF structure tiff right after its start-of-image
// marker, as a camera writes it.
QByteArray withExifSegment(const QByteArray &jpeg, const QByteArray &tiff);

// Repeats the first scan (its header and data) after itself, as a crafted file does to multiply
// the work. A first DC scan decodes the same way each time, so the data never runs short.
QByteArray withFirstScanRepeated(const QByteArray &jpeg, int times);
// The same for the scan at index (0 is the first).
QByteArray withScanRepeated(const QByteArray &jpeg, int index, int times);
// A coloured square in each corner and one in the centre of a mid-grey picture, to find where a
// picture landed after scaling and drawing.
struct Marker {
    QRectF rect;
    QColor colour;
};
// grey: a Grayscale8 picture whose markers are greys far from the background.
QImage markedImage(QSize size, bool grey = false);
// The markers of a markedImage of that picture's size, with their colours as the picture holds
// them (grey in a grey picture).
QList<Marker> markersOf(const QImage &picture);
// rect in a picture of size from, drawn at size to from offset.
QRectF scaledRect(const QRectF &rect, QSize from, QSize to, QPointF offset = {});
// Empty when the marker's colour is found in image around expected with its centre within one
// pixel of expected's centre; otherwise where it was found instead.
QString markerMisplaced(const QImage &image, const Marker &expected);

// A BMP's header fields, for files Qt's writer cannot make.
struct BmpFields {
    int infoSize = 40;
    qint32 width = 4;
    qint32 height = 2;
    int planes = 1;
    int bits = 24;
    quint32 compression = 0;
    quint32 dataSize = 0;
    quint32 coloursUsed = 0;
    quint32 pixelOffset = 0; // 0: just after the headers and their tables
    // Red, green, blue (and alpha): after a 40-byte header, inside a 108- or 124-byte one. Empty:
    // 5-6-5 after a 40-byte header with compression 3.
    QList<quint32> masks = {};
    QList<QRgb> palette = {}; // the first entries; the rest of the palette zeroed
};
// The headers of a BMP, followed by pixelBytes bytes of 0x5A, or by pixels.
QByteArray bmpFile(const BmpFields &fields, qsizetype pixelBytes);
QByteArray bmpFile(const BmpFields &fields, const QByteArray &pixels);
// The same picture stored from the top row down: the rows reversed and the height negative.
QByteArray topDown(const QByteArray &bottomUp);
