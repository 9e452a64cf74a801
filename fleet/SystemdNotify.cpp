#include "SystemdNotify.h"

#include <systemd/sd-daemon.h>

bool notifyServiceManager(const QByteArray &state)
{
    // unset_environment 0: the variables stay for every later message.
    return sd_notify(0, state.constData()) > 0;
}

std::chrono::microseconds serviceWatchdogPeriod()
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0)
        return {};
    return std::chrono::microseconds(usec);
}
