#pragma once

#include <QtGlobal>
#include <functional>

class QObject;

// What one scraper or scanner may hold of the window thread and its memory.
struct HttpLimits {
    int maxConnections = 16;
    int maxPerPeer = 4;            // connections at once from one address
    int deadlineMs = 5000;         // from accept to the end of the response, then closed
    int requestLineMs = 1000;      // from accept to a complete request line, else closed
    qint64 maxRequestBytes = 8192; // request line and headers
};

// The timers the limits run on: Qt's own unless a test hands in timers it fires itself.
class LimitTimers
{
  public:
    virtual ~LimitTimers() = default;
    // Calls expire once, ms from now, unless owner or the timer returned (owner's child) has
    // been destroyed by then.
    virtual QObject *start(QObject *owner, int ms, std::function<void()> expire) = 0;
};
