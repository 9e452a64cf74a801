#pragma once

#include <QProcess>

// Ends a process with SIGTERM as a service manager would (a kill where there are no signals);
// true when it exited with status 0 within timeoutMs.
inline bool stopAsServiceManager(QProcess &process, int timeoutMs)
{
#ifdef Q_OS_UNIX
    process.terminate();
#else
    process.kill();
#endif
    if (!process.waitForFinished(timeoutMs))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
