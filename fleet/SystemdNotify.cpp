#include "SystemdNotify.h"

#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

// The message is sent here rather than by sd_notify: libsystemd 252's sendmsg blocks once the
// service manager's queue is full, and it runs on the window thread, so a manager that stops
// reading would freeze the station and its exit. A datagram sent with MSG_DONTWAIT is dropped
// instead, which the protocol allows (the next status or ping follows), and there is no thread to
// queue for or to wait for at the exit.

namespace {

// The socket NOTIFY_SOCKET names: a path, or an abstract name written with a leading '@'.
bool notifyAddress(sockaddr_un &address, socklen_t &length)
{
    const char *name = std::getenv("NOTIFY_SOCKET");
    if (!name || (name[0] != '/' && name[0] != '@') || name[1] == '\0')
        return false;
    const size_t size = std::strlen(name);
    if (size >= sizeof address.sun_path)
        return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name, size);
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    // An abstract name is exactly its bytes, with no terminating NUL.
    length = socklen_t(offsetof(sockaddr_un, sun_path) + size);
    return true;
}

} // namespace

bool notifyServiceManager(const QByteArray &state)
{
    sockaddr_un address;
    socklen_t length = 0;
    if (!notifyAddress(address, length))
        return false;
    // One socket for the process's lifetime (sd_notify opens one per message).
    static const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    ssize_t sent;
    do {
        sent = sendto(fd, state.constData(), size_t(state.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr *>(&address), length);
    } while (sent < 0 && errno == EINTR);
    return sent == ssize_t(state.size());
}

std::chrono::microseconds serviceWatchdogPeriod()
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0)
        return {};
    return std::chrono::microseconds(usec);
}
