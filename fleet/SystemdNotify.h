#pragma once

#include <QByteArray>
#include <chrono>

// systemd's notification protocol through libsystemd, the one place that calls it. Built without
// it (PICTLINK_SYSTEMD off, or not Linux) both do nothing.

// Sends one state ("READY=1", "STATUS=...") to $NOTIFY_SOCKET; false when it is not set or the
// message could not be sent.
bool notifyServiceManager(const QByteArray &state);

// The watchdog period $WATCHDOG_USEC asks for (zero when there is none, or when $WATCHDOG_PID
// names another process).
std::chrono::microseconds serviceWatchdogPeriod();
