#pragma once

#include <QtGlobal>

// Delivers pending events; when none is pending, waits for the next one, but no longer than
// maxWaitMs. A wait loop built on it costs no CPU while nothing happens.
class EventPump
{
  public:
    virtual ~EventPump() = default;
    virtual void pump(quint32 maxWaitMs) = 0;
};

class QtEventPump : public EventPump
{
  public:
    void pump(quint32 maxWaitMs) override;
};
