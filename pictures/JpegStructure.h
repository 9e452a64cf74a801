#pragma once

#include "PictureRequest.h"

#include <QByteArrayView>
#include <QSize>
#include <QString>
#include <QtGlobal>
#include <vector>

struct JpegComponent {
    int id = 0;
    int hSampling = 1; // 1 to 4
    int vSampling = 1; // 1 to 4
};

// What one walk over a JPEG's markers and scan data found.
struct JpegStructure {
    bool complete = false; // an end-of-image marker follows the last scan
    bool hasFrame = false; // a frame header was read
    int frameMarker = 0;   // 0xC0 to 0xCF (not C4, C8, CC)
    int width = 0;
    int height = 0;
    int precision = 0; // bits per sample
    bool progressive = false;
    std::vector<JpegComponent> components;
    int scanCount = 0;
    // The decoding work of the scans: each counts the 8 x 8 blocks it covers, each block
    // 16 + the AC coefficients of the scan's band (a DC scan 16 a block, a whole-band one 79).
    qint64 scanWork = 0;
    bool endsInScanData = false; // the data ends inside the entropy-coded data of its last scan
    qsizetype endOffset = 0;     // just past the end-of-image marker; bytes after it are a trailer
    QString error;               // non-empty when the data is not a JPEG or is malformed
    int orientation = 1;         // the EXIF orientation of the first APP1 "Exif" segment, 1 to 8

    // libjpeg then buffers the coefficients of the whole picture.
    bool multiScan() const { return progressive || scanCount > 1; }
    // The 8 x 8 blocks of all components, padded to whole MCUs as libjpeg pads them.
    qint64 pictureBlocks() const;
    // scanWork as passes over every block of the picture at 16 a block.
    double passes() const;
};

// Walks the markers, segment lengths and entropy-coded data once. Never reads outside data.
// Data that ends before the end-of-image marker gives complete == false and no error: a file
// still being written looks like that. A scan that names a component the frame lacks is an
// error.
JpegStructure walkJpeg(QByteArrayView data);

// Bytes decoding the picture into a box of boxSize will take: for a multi-scan picture the
// coefficient buffer of the whole picture (8 x 8 blocks of 128 bytes per component, padded to
// whole MCUs as libjpeg pads them), for a single-scan one two MCU rows of blocks; plus, clipped,
// the part of the image the box shows; scaled, the DCT-scaled image and the resampled one.
// Turned (orientation 2 to 8), the box shows the turned picture and the turned copy of what is
// shown counts too. Returns -1 when the structure has no frame.
qint64 estimateDecodeBytes(const JpegStructure &jpeg, QSize boxSize,
                           ScaleMode mode = ScaleMode::Clip, int orientation = 1);

// The smallest M from 1 to 8 for which libjpeg's M / 8 output (each side rounded up) is at least
// wanted in both sides; 8 when even the whole picture is smaller.
int jpegScaleNumerator(QSize picture, QSize wanted);

// "2", "4.4": a byte count in MiB for trace lines, with one decimal unless it is whole.
QString mebibytesText(qint64 bytes);
