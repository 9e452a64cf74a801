#include "SocketDrain.h"

#include <winsock2.h>

qint64 receiveNow(qintptr descriptor, char *into, int count)
{
    // Qt keeps its sockets non-blocking: an empty buffer answers WSAEWOULDBLOCK.
    return ::recv(SOCKET(descriptor), into, count, 0);
}
