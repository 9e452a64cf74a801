#pragma once

#include "PictureResult.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

// What tells one version of a file from another: a copy that keeps the modification time
// (cp -p, rsync -t) still gets a new status-change time, and a file renamed over it has another
// inode. Times in nanoseconds since the epoch, as fine as the file system keeps them.
struct FileIdentity {
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity &) const = default;
};

// The identity of the regular file a path names now (symbolic links followed); nullopt when
// there is none or it is not a regular file.
std::optional<FileIdentity> regularFileIdentity(const QString &path);

struct PictureFile {
    QByteArrayView bytes;                       // the whole file, in the buffer it was read into
    RefusalReason reason = RefusalReason::None; // None exactly when bytes holds the file
    QString error;                              // the system's own words for what went wrong
    FileIdentity identity = {};                 // of the file read, when bytes holds it
};

// Reads a whole regular file of at most maxBytes. The file is opened without waiting (a FIFO or a
// device would block an ordinary open for ever) and what was opened is checked, not the path, so
// nothing can be renamed over the file between a check and the open. The reasons come from the
// system's error (a symbolic link loop, a folder without search permission), and a file that
// grows, shrinks or is rewritten while it is read (its size or times differ after the read) is
// refused as changed. The file is read into buffer, which is resized to it and may be kept for
// the next read. afterFirstRead, when set, runs once between the first read and the last check:
// a test's way in.
PictureFile readPictureFile(const QString &path, qint64 maxBytes, QByteArray &buffer,
                            const std::function<void()> &afterFirstRead = {});
