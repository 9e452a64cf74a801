#pragma once

#include <QSize>
#include <QString>

// How a picture is placed in its box.
enum class ScaleMode {
    Clip, // at its own size from the box's top-left corner, cut off at the box's edges
};

// What to show and where: the one value that travels from the window through the service, the
// cache and the decode.
struct PictureRequest {
    QString path;
    QSize size; // the box, in device pixels
    ScaleMode scale = ScaleMode::Clip;

    bool operator==(const PictureRequest &) const = default;
};
