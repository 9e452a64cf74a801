#pragma once

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include "PictureLoad.h"

// Opens path into file for reading only if it is a regular file, checked so that a FIFO, a device
// or a pipe can never block the caller. Returns a load with reason None when file is open, or
// the refusal: Missing, NotRegularFile (a folder, a FIFO, a device, a pipe) or Unreadable with
// the system's own text.
PictureLoad openPictureFile(const QString &path, QFile &file);

// When the file's contents or attributes last changed, including a copy that kept the old
// modification time: the status-change time, or on Windows the file system's change time (Qt
// gives the modification time there).
QDateTime pictureChangeTime(const QFileInfo &info);
