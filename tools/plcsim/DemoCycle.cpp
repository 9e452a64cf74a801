#include "DemoCycle.h"

namespace plcsim {

DemoCycle::DemoCycle(DeviceMemory &memory, const Device &picture, const Device &trigger,
                     int pictures, int periodMs, const Log &log, QObject *parent)
    : QObject(parent), m_memory(memory), m_picture(picture), m_trigger(trigger),
      m_pictures(pictures), m_periodMs(periodMs), m_log(log)
{
    m_period.setInterval(m_periodMs);
    m_period.setTimerType(Qt::PreciseTimer);
    m_half.setSingleShot(true);
    m_half.setTimerType(Qt::PreciseTimer);
    connect(&m_period, &QTimer::timeout, this, &DemoCycle::step);
    connect(&m_half, &QTimer::timeout, this, &DemoCycle::lowerTrigger);
}

void DemoCycle::start()
{
    m_period.start();
    step(); // first picture at once, so a demo shows something without waiting a period
}

void DemoCycle::step()
{
    m_current = m_current % m_pictures + 1;
    // Picture first: a viewer that sees the trigger rise must already read the new number.
    m_memory.write(m_picture, 0, quint32(m_current));
    m_memory.write(m_trigger, 0, 1);
    m_log.event("demo", describe(m_picture, quint32(m_current)) + ' ' + describe(m_trigger, 1));
    m_half.start(qMax(1, m_periodMs / 2));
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
