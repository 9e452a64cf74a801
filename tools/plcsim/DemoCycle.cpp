#include "DemoCycle.h"

#include <QTimer>

namespace plcsim {

namespace {

class QtDemoTimer : public DemoTimer
{
  public:
    QtDemoTimer()
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
    }
    void start(int ms) override { m_timer.start(ms); }
    void stop() override { m_timer.stop(); }
    // Qt gives 0 for a timer that is due and still waits for the event loop to fire it.
    int remainingTime() const override
    {
        return m_timer.isActive() ? qMax(0, m_timer.remainingTime()) : -1;
    }
    void setTimeout(std::function<void()> timeout) override
    {
        QObject::connect(&m_timer, &QTimer::timeout, std::move(timeout));
    }

  private:
    QTimer m_timer;
};

// Stops `timer` and returns the time it had left, -1 if it was not running.
int stopKeepingRest(DemoTimer &timer)
{
    const int left = timer.remainingTime();
    timer.stop();
    return left;
}

// A rest of 0, a timer that was due when the pause came, fires at once.
void restartWithRest(DemoTimer &timer, int left)
{
    if (left >= 0)
        timer.start(left);
}

} // namespace

DemoCycle::DemoCycle(DeviceMemory &memory, const Device &picture, const Device &trigger,
                     int pictures, int periodMs, const Log &log, QObject *parent)
    : DemoCycle(memory, picture, trigger, pictures, periodMs, log, std::make_unique<QtDemoTimer>(),
                std::make_unique<QtDemoTimer>(), parent)
{}

DemoCycle::DemoCycle(DeviceMemory &memory, const Device &picture, const Device &trigger,
                     int pictures, int periodMs, const Log &log, std::unique_ptr<DemoTimer> period,
                     std::unique_ptr<DemoTimer> half, QObject *parent)
    : QObject(parent), m_memory(memory), m_picture(picture), m_trigger(trigger),
      m_pictures(pictures), m_periodMs(periodMs), m_log(log), m_period(std::move(period)),
      m_half(std::move(half))
{
    // Both single-shot, so a pause can keep what is left of each and resume with it.
    m_period->setTimeout([this] { step(); });
    m_half->setTimeout([this] { lowerTrigger(); });
}

DemoCycle::~DemoCycle() = default;

void DemoCycle::start()
{
    // A bit left set from before is no acknowledgement of the first picture.
    if (m_ack) {
        m_memory.write(*m_ack, 0, 0);
        m_log.event("demo", describe(*m_ack, 0));
    }
    step(); // first picture at once, so a demo shows something without waiting a period
}

void DemoCycle::pause()
{
    if (m_paused)
        return;
    m_paused = true;
    m_periodLeft = stopKeepingRest(*m_period);
    m_halfLeft = stopKeepingRest(*m_half);
    m_log.event("demo", "paused");
}

void DemoCycle::resume()
{
    if (!m_paused)
        return;
    m_paused = false;
    m_log.event("demo", "resumed");
    restartWithRest(*m_period, m_periodLeft);
    restartWithRest(*m_half, m_halfLeft);
    deviceWritten(); // set while paused
}

void DemoCycle::deviceWritten()
{
    if (!m_waiting || m_paused || m_memory.read(*m_ack, 0) != 1)
        return;
    m_waiting = false;
    m_memory.write(*m_ack, 0, 0);
    m_memory.write(m_trigger, 0, 0);
    m_log.event("demo", describe(*m_ack, 0) + ' ' + describe(m_trigger, 0));
    // The trigger stays low for half a period, so that a viewer sees it fall before it rises.
    m_period->start(qMax(1, m_periodMs / 2));
}

void DemoCycle::step()
{
    m_current = m_current % m_pictures + 1;
    // Picture first: a viewer that sees the trigger rise must already read the new number.
    m_memory.write(m_picture, 0, quint32(m_current));
    m_memory.write(m_trigger, 0, 1);
    m_log.event("demo", describe(m_picture, quint32(m_current)) + ' ' + describe(m_trigger, 1));
    if (m_ack) {
        // The trigger stays up until the picture is acknowledged, as a line holds its request
        // for its operator: a viewer started late still sees it rise.
        m_waiting = true;
        m_log.event("demo", "waiting for " + deviceName(*m_ack));
        return;
    }
    m_period->start(m_periodMs);
    m_half->start(qMax(1, m_periodMs / 2));
}

void DemoCycle::lowerTrigger()
{
    m_memory.write(m_trigger, 0, 0);
    m_log.event("demo", describe(m_trigger, 0));
}

QByteArray DemoCycle::describe(const Device &dev, quint32 raw) const
{
    return deviceName(dev) + '=' + QByteArray::number(raw);
}

} // namespace plcsim
