#pragma once

#include "PictureRequest.h"
#include "PictureResult.h"

#include <QByteArrayView>
#include <atomic>

// Loads the picture a request names and makes the image the request asks for. The reader is
// chosen by the file's first bytes, never by its name. Refuses, with a reason and its text:
// what readPictureFile refuses (not a regular file, unreadable, larger than
// limits.memoryBudget, changed while it was read), files no reader recognises, and whatever the
// reader refuses (see decodeJpeg, decodePng and decodeBmp). Setting *cancel abandons the decode.
PictureResult loadPicture(const PictureRequest &request, const PictureLimits &limits = {},
                          const std::atomic_bool *cancel = nullptr);

// The same for a file already in memory; request.path is not read.
PictureResult decodePicture(QByteArrayView bytes, const PictureRequest &request,
                            const PictureLimits &limits = {},
                            const std::atomic_bool *cancel = nullptr);

// The bytes of file buffer this thread keeps for its next picture: at most 16 MiB, the buffer of
// a larger file being freed after use.
qsizetype keptFileBufferBytes();
