/*
 * Reads pending bytes with a recv that does not wait, repeated when a signal interrupts it.
 */
#include "SocketDrain.h"

#include <cerrno>
#include <sys/socket.h>

qint64 receiveNow(qintptr descriptor, char *into, int count)
{
    ssize_t got;
    do {
        got = ::recv(int(descriptor), into, size_t(count), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    return got;
}
