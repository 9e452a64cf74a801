#pragma once

#include "PictureResult.h"
#include "StationOptions.h"

#include <QSize>
#include <QString>
#include <functional>

// --check-pictures and --render-picture: the decision the viewer would take on picture files,
// through the same load function and limits as the station's workers, with no window and no
// polling. The box defaults to the form layout's picture box, the scale to clip.

// The limits the station's workers decode within, from the options; sets Qt's own reader limit
// from the budget, as the viewer does.
PictureLimits pictureLimitsOf(const StationOptions &options);

// "PATH: shown, JPEG, 4000 x 3000, drawn 641 x 617, estimate 58.2 MiB, decoded in 41.3 ms", or
// "PATH: refused, incomplete, the PNG data ends early (incomplete file)".
QString decisionLine(const QString &path, const PictureResult &load);

using LineWriter = std::function<void(const QString &line)>;

// Checks each file of options.checkPaths, and every file below each folder among them (in name
// order, hidden ones left out), writing one decision line for each. Returns the exit status: 0
// when every picture would be shown, 1 when any would be refused.
int checkPictures(const StationOptions &options, const LineWriter &writeLine);

// Writes the pixels the box would show of options.renderPicture, background included, to
// options.output as a PNG, and its decision line. Returns 0 when written, 1 when the picture
// would be refused (the line says why) or the output cannot be written (error says why).
int renderPicture(const StationOptions &options, const LineWriter &writeLine,
                  const LineWriter &writeError);
