#pragma once

#include "Devices.h"
#include "Log.h"

#include <QObject>

#include <functional>
#include <memory>

#include <optional>

namespace plcsim {

// A single-shot timer as the demo uses it: a QTimer in the program, one that a test moves on by
// hand instead of waiting.
class DemoTimer
{
  public:
    virtual ~DemoTimer() = default;
    virtual void start(int ms) = 0;
    virtual void stop() = 0;
    // What is left, in ms: -1 when it is not running, 0 when it is due but has not fired yet.
    virtual int remainingTime() const = 0;
    virtual void setTimeout(std::function<void()> timeout) = 0;
};

// The demo line: each period, store the next picture number, then raise the trigger for half the
// period, the way a machine asks the viewer to show a picture. With an acknowledgement bit, the
// trigger stays up until a client has set the bit; the demo then resets the bit, lowers the
// trigger and raises it for the next picture half a period later, as a line waits for its
// operator. In PROGRAM mode it is paused: the
// devices stay as they are, and it resumes with the time that was left.
class DemoCycle : public QObject
{
    Q_OBJECT
  public:
    // On precise Qt timers of its own.
    DemoCycle(DeviceMemory &memory, const Device &picture, const Device &trigger, int pictures,
              int periodMs, const Log &log, QObject *parent = nullptr);
    // On the timers given: one for the period, one for the trigger's half of it.
    DemoCycle(DeviceMemory &memory, const Device &picture, const Device &trigger, int pictures,
              int periodMs, const Log &log, std::unique_ptr<DemoTimer> period,
              std::unique_ptr<DemoTimer> half, QObject *parent = nullptr);
    ~DemoCycle() override;
    // The bit the next picture waits for; set before start().
    void waitFor(const Device &ack) { m_ack = ack; }

    // Call pause() and resume() only once started.
    void start();
    void pause();
    void resume();
    // A client wrote to the memory: the bit waited for may have been set.
    void deviceWritten();

  private:
    void step();
    void lowerTrigger();
    QByteArray describe(const Device &dev, quint32 raw) const;

    DeviceMemory &m_memory;
    Device m_picture;
    Device m_trigger;
    int m_pictures;
    int m_periodMs;
    const Log &m_log;
    std::unique_ptr<DemoTimer> m_period;
    std::unique_ptr<DemoTimer> m_half;
    std::optional<Device> m_ack;
    bool m_waiting = false; // a picture is up, its acknowledgement not yet there
    int m_current = 0;
    bool m_paused = false;
    // Time left on each timer when paused; -1 when it was not running.
    int m_periodLeft = -1;
    int m_halfLeft = -1;
};

} // namespace plcsim
