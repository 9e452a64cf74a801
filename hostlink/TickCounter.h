#pragma once

#include <QtGlobal>
#include <chrono>

// Milliseconds as an unsigned 32-bit count that wraps, like the system tick counter.
class TickCounter
{
  public:
    virtual ~TickCounter() = default;
    virtual quint32 now() = 0;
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
