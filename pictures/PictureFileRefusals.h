#pragma once

#include "PictureFile.h"

#include <QString>

// The refusals the POSIX and the Windows reader of picture files word alike.
PictureFile refusedFile(RefusalReason reason, QString error);
QString overBudget(qint64 size, qint64 maxBytes);
extern const QString kChanged;
