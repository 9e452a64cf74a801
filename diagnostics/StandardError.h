#pragma once

#include <QString>

// Writes `line` and a line end to standard error in one write, flushed. A file or a pipe gets
// UTF-8 whatever the system's code page, so a journal or a redirected log holds the Japanese
// trace text as it is; a Windows console gets it through the wide console call, which shows it
// whatever the console's code page. StandardError_posix.cpp and StandardError_windows.cpp.
void writeLineToStandardError(const QString &line);
