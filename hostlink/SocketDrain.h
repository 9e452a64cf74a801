#pragma once

#include <QtGlobal>

// Reads and drops up to maxBytes that the system holds for a connected, non-blocking socket,
// without waiting. It stops at the end of the stream and leaves it there, so the socket's owner
// still finds the close later, where it looks for it. Returns the bytes dropped.
qint64 dropPendingBytes(qintptr descriptor, qint64 maxBytes);

// One read of up to count bytes the system holds for such a socket, without waiting: the bytes
// read, 0 at the end of the stream, below 0 when there are none now or on an error. The build
// takes SocketDrain_windows.cpp on Windows and SocketDrain_posix.cpp elsewhere.
qint64 receiveNow(qintptr descriptor, char *into, int count);
