#pragma once

// Wine's socket layer does not always tell a client that its peer closed at once, and its timers
// do not wake a read that waits with a real peer in the same process; real Windows is untried.
// These cases are skipped under Wine only, so they still run on Windows itself.

#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
// windows.h defines these as empty macros; the picture fixtures have a near().
#undef near
#undef far

inline bool runningUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#else
inline bool runningUnderWine()
{
    return false;
}
#endif

#define SKIP_UNDER_WINE(why)                                                                       \
    do {                                                                                           \
        if (runningUnderWine())                                                                    \
            QSKIP(why);                                                                            \
    } while (false)
