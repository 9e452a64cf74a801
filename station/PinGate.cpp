/*
 * Checks a PIN through a runner, by default Qt's global thread pool, and brings the answer back as
 * a queued call to finish() on the gate's thread, which counts wrong tries and locks. One check
 * runs at a time. The job holds Shared, not the gate's lifetime, so it may outlast the gate.
 */
#include "PinGate.h"

#include "TickCounter.h"

#include <QMutex>
#include <QThreadPool>

struct PinGate::Shared {
    QMutex mutex;
    PinGate *gate = nullptr; // cleared when the gate goes, so a late answer finds no one
};

PinGate::PinGate(PinHash stored, TickCounter *clock, Runner runner, QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()), m_stored(std::move(stored)),
      m_ownClock(clock ? nullptr : std::make_unique<QtTickCounter>()),
      m_clock(clock ? clock : m_ownClock.get()), m_runner(std::move(runner))
{
    m_shared->gate = this;
    if (!m_runner)
        m_runner = [](std::function<void()> job) {
            QThreadPool::globalInstance()->start(std::move(job));
        };
}

PinGate::~PinGate()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->gate = nullptr;
}

quint32 PinGate::lockedForMs()
{
    if (!m_locked)
        return 0;
    // Locked at 4294967290 and read at 10, the unsigned difference is 16.
    const quint32 elapsed = m_clock->now() - m_lockedAt; // wraps as the counter does
    // No timer ends a lock; it is lifted, with a fresh count of tries, when this is next called.
    if (elapsed >= kLockMs) {
        m_locked = false;
        m_wrong = 0;
        return 0;
    }
    return kLockMs - elapsed;
}

bool PinGate::submit(QByteArray pin)
{
    if (m_checking || lockedForMs() > 0) {
        pin.fill('\0');
        return false;
    }
    m_checking = true;
    const quint64 id = ++m_latest;
    m_runner([shared = m_shared, stored = m_stored, pin = std::move(pin), id]() mutable {
        const bool match = pinMatches(stored, pin);
        pin.fill('\0');
        // Held while posting, so the destructor has to wait; a call still queued when the gate
        // goes is discarded by Qt.
        QMutexLocker lock(&shared->mutex);
        PinGate *gate = shared->gate;
        if (!gate)
            return;
        QMetaObject::invokeMethod(
            gate, [gate, id, match] { gate->finish(id, match); }, Qt::QueuedConnection);
    });
    return true;
}

void PinGate::finish(quint64 id, bool match)
{
    if (id != m_latest)
        return;
    m_checking = false;
    if (match) {
        m_wrong = 0;
        emit accepted();
        return;
    }
    if (++m_wrong >= kTries) {
        m_locked = true;
        m_lockedAt = m_clock->now();
    }
    // Zero tries left means the lock has begun.
    emit refused(m_locked ? 0 : kTries - m_wrong);
}
