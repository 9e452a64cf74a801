#pragma once

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Opens path into file for reading only if it is a regular file, checked so that a FIFO, a device
// or a pipe can never block the caller. Returns an empty text when file is open, or the reason
// it is not: "No such file or directory", "a directory, not a regular file", "not a regular
// file", or the system's own text.
QString openPictureFile(const QString &path, QFile &file);

// When the file's contents or attributes last changed, including a copy that kept the old
// modification time: the status-change time, or on Windows the file system's change time (Qt
// gives the modification time there).
QDateTime pictureChangeTime(const QFileInfo &info);
