#pragma once

#include "Devices.h"
#include "Log.h"

#include <QObject>
#include <QTimer>

namespace plcsim {

// The demo line: each period, store the next picture number, then raise the trigger for half the
// period, the way a machine asks the viewer to show a picture. In PROGRAM mode it is paused: the
// devices stay as they are, and it resumes with the time that was left.
class DemoCycle : public QObject
{
    Q_OBJECT
  public:
    DemoCycle(DeviceMemory &memory, const Device &picture, const Device &trigger, int pictures,
              int periodMs, const Log &log, QObject *parent = nullptr);

    // Call pause() and resume() only once started.
    void start();
    void pause();
    void resume();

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
    int m_current = 0;
    bool m_paused = false;
    // Time left on each timer when paused; -1 when it was not running.
    int m_periodLeft = -1;
    int m_halfLeft = -1;
    QTimer m_period;
    QTimer m_half;
};

} // namespace plcsim
