#pragma once

#include <QtGlobal>
#include <chrono>

// Delivers pending events; when none is pending, waits for the next one, but no longer than
// maxWaitMs. A wait loop built on it costs no CPU while nothing happens.
class EventPump
{
  public:
    virtual ~EventPump() = default;
    virtual void pump(quint32 maxWaitMs) = 0;
};

// Milliseconds as an unsigned 32-bit count that wraps, like the system tick counter.
class TickCounter
{
  public:
    virtual ~TickCounter() = default;
    virtual quint32 now() = 0;
};

class QtEventPump : public EventPump
{
  public:
    void pump(quint32 maxWaitMs) override;
};

class QtTickCounter : public TickCounter
{
  public:
    quint32 now() override
    {
        using namespace std::chrono;
        return quint32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};
