#pragma once

#include <QtGlobal>

// What one scraper or scanner may hold of the window thread and its memory.
struct HttpLimits {
    int maxConnections = 16;
    int deadlineMs = 5000;         // from accept to the end of the response, then closed
    qint64 maxRequestBytes = 8192; // request line and headers
};
