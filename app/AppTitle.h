#pragma once

#include <QString>

// The application's name: the title of every message box.
inline const QString kAppTitle = QStringLiteral("PictLink");
