#include "SocketDrain.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <cerrno>
#include <sys/socket.h>
#endif

#include <algorithm>

qint64 dropPendingBytes(qintptr descriptor, qint64 maxBytes)
{
    char scratch[16384];
    qint64 dropped = 0;
    while (descriptor >= 0 && dropped < maxBytes) {
        const int want = int(std::min<qint64>(sizeof scratch, maxBytes - dropped));
#ifdef Q_OS_WIN
        // Qt keeps its sockets non-blocking: an empty buffer answers WSAEWOULDBLOCK.
        const int got = ::recv(SOCKET(descriptor), scratch, want, 0);
#else
        ssize_t got;
        do {
            got = ::recv(int(descriptor), scratch, size_t(want), MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
#endif
        if (got <= 0) // nothing more now, the end of the stream, or an error: all left to Qt
            break;
        dropped += got;
    }
    return dropped;
}
