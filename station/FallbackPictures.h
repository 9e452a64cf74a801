#pragma once

#include "PictureRequest.h"
#include "PictureResult.h"
#include "StationOptions.h"

#include <QImage>
#include <QSize>
#include <QString>

// A picture decoded whole once, at start-up, and placed in a box on demand; the last placement
// is kept, so showing it again in the same box costs nothing. Outside the picture cache.
class FallbackPicture
{
  public:
    FallbackPicture() = default;
    explicit FallbackPicture(QImage whole) : m_whole(std::move(whole)) {}

    bool isNull() const { return m_whole.isNull(); }
    // The image a box of boxSize shows in the given mode (see placedImage).
    QImage placed(QSize boxSize, ScaleMode mode);

  private:
    QImage m_whole;
    QImage m_placed;
    QSize m_placedBox;
    ScaleMode m_placedMode = ScaleMode::Clip;
};

// What stands in for a picture: --missing-picture for one that cannot be shown, and
// --offline-picture for the last instruction once the PLC has been lost for a while.
struct FallbackPictures {
    FallbackPicture missing;
    FallbackPicture offline;
};

struct FallbackLoad {
    FallbackPictures pictures;
    QString option; // of the file that cannot be used, without its dashes; empty: all good
    QString detail; // that file and what is wrong with it

    // The line for standard error, empty when all is good; with origin ("FILE:LINE") when the
    // settings file named the picture.
    QString error(const QString &origin = {}) const;
};

// Decodes the files the options name, each whole and within limits; a file that is missing, not
// a regular file, or not decodable within the budget is an error, named by its option.
FallbackLoad loadFallbackPictures(const StationOptions &options, const PictureLimits &limits);
