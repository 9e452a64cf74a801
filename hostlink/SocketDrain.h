#pragma once

#include <QtGlobal>

// Reads and drops up to maxBytes that the system holds for a connected, non-blocking socket,
// without waiting. It stops at the end of the stream and leaves it there, so the socket's owner
// still finds the close later, where it looks for it. Returns the bytes dropped.
qint64 dropPendingBytes(qintptr descriptor, qint64 maxBytes);
