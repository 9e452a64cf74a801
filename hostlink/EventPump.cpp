#include "EventPump.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <climits>

void QtEventPump::pump(quint32 maxWaitMs)
{
    // processEvents() alone never blocks, so a loop of it spins a core. Waiting for more events
    // blocks in the event loop; the precise timer bounds the wait (a coarse one may fire late).
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(int(std::min<quint32>(maxWaitMs, INT_MAX)));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
