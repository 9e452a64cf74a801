#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// How a picture is placed in its box.
enum class ScaleMode {
    Clip,   // at its own size from the box's top-left corner, cut off at the box's edges
    Fit,    // the whole picture, as large as fits with its aspect ratio kept, centred
    Shrink, // as Fit for a picture larger than the box, else at its own size, centred
};

// What to show and where: the one value that travels from the window through the service, the
// cache and the decode.
struct PictureRequest {
    QString path;
    QSize size; // the box, in device pixels
    ScaleMode scale = ScaleMode::Clip;

    bool operator==(const PictureRequest &) const = default;
};

// The size of the image that shows a picture of the given size in box: for Clip the part of it
// the box shows, for Fit and Shrink the whole picture scaled (never below one pixel across).
QSize scaledSize(QSize picture, QSize box, ScaleMode mode);

// image at exactly size, smoothly resampled, in RGB32.
QImage resampled(const QImage &image, QSize size);
