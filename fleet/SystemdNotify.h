#pragma once

#include <QByteArray>
#include <chrono>

// systemd's notification protocol, the one place that speaks it: the message as one datagram
// sent without waiting, the watchdog's period through libsystemd. Built without it
// (PICTLINK_SYSTEMD off, or not Linux) both do nothing.

// Sends one state ("READY=1", "STATUS=...") to $NOTIFY_SOCKET (a path, or an abstract name
// written with '@'); false when it is not set or the message could not be sent, a full queue
// included: the message is then dropped, never waited for.
bool notifyServiceManager(const QByteArray &state);

// The watchdog period $WATCHDOG_USEC asks for (zero when there is none, or when $WATCHDOG_PID
// names another process).
std::chrono::microseconds serviceWatchdogPeriod();
