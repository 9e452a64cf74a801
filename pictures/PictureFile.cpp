#include "PictureFileRefusals.h"

#include "JpegStructure.h"

// The one place that talks to the operating system about picture files: POSIX
// (PictureFile_posix.cpp), and Windows (PictureFile_windows.cpp: CreateFileW, then GetFileType ==
// FILE_TYPE_DISK on the handle before any read; its file index could stand for the inode in the
// identity). This file holds what both say alike.

PictureFile refusedFile(RefusalReason reason, QString error)
{
    PictureFile refused;
    refused.reason = reason;
    refused.error = std::move(error);
    return refused;
}

QString overBudget(qint64 size, qint64 maxBytes)
{
    return QStringLiteral("a file of %1 MiB is over the %2 MiB budget")
        .arg(mebibytesText(size), mebibytesText(maxBytes));
}

const QString kChanged = QStringLiteral("the file changed while it was read");
