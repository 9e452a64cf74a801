#include "StandardError.h"

#include <cstdio>

#include <windows.h>

void writeLineToStandardError(const QString &line)
{
    // The C library's stream would convert to the ANSI code page, where an English Windows has
    // no Japanese: a console is written in UTF-16 and anything else gets the UTF-8 bytes.
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (handle && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
        const QString text = line + QStringLiteral("\r\n");
        DWORD written = 0;
        ::WriteConsoleW(handle, text.utf16(), DWORD(text.size()), &written, nullptr);
        return;
    }
    // In text mode, as before: the line ends with CR LF in the file.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
