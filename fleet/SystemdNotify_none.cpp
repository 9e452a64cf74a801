#include "SystemdNotify.h"

// Windows has no service manager of this kind; a service wrapper there watches the process.

bool notifyServiceManager(const QByteArray &)
{
    return false;
}

std::chrono::microseconds serviceWatchdogPeriod()
{
    return {};
}
