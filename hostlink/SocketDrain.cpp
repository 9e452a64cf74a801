#include "SocketDrain.h"

#include <algorithm>

qint64 dropPendingBytes(qintptr descriptor, qint64 maxBytes)
{
    char scratch[16384];
    qint64 dropped = 0;
    while (descriptor >= 0 && dropped < maxBytes) {
        const int want = int(std::min<qint64>(sizeof scratch, maxBytes - dropped));
        const qint64 got = receiveNow(descriptor, scratch, want);
        if (got <= 0) // nothing more now, the end of the stream, or an error: all left to Qt
            break;
        dropped += got;
    }
    return dropped;
}
