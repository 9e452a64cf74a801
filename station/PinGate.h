#pragma once

#include "PinHash.h"

#include <QObject>
#include <functional>
#include <memory>

class TickCounter;

// The PIN pad's judge: checks each PIN off the window thread (a check takes about 0.2 s) and
// shuts the pad for a minute after three wrong PINs in a row, so that guessing a 4-digit PIN at
// the station takes days. A PIN that is typed is never kept once it has been checked.
class PinGate : public QObject
{
    Q_OBJECT
  public:
    static constexpr int kTries = 3;
    static constexpr quint32 kLockMs = 60000;

    // Runs a check somewhere other than the window thread; tests run it at once.
    using Runner = std::function<void(std::function<void()>)>;

    // With no clock, the system's tick counter; with no runner, Qt's global thread pool.
    explicit PinGate(PinHash stored, TickCounter *clock = nullptr, Runner runner = {},
                     QObject *parent = nullptr);
    ~PinGate() override;

    // Starts checking `pin`; the answer comes as accepted() or refused(). Returns false, and
    // checks nothing, while the pad is shut or a check is already running.
    bool submit(QByteArray pin);
    bool checking() const { return m_checking; }
    // How long the pad stays shut, 0 when it is open.
    quint32 lockedForMs();

  signals:
    void accepted();
    // A wrong PIN: how many tries are left before the pad shuts (0: it has just shut).
    void refused(int triesLeft);

  private:
    void finish(quint64 id, bool match);

    struct Shared;
    std::shared_ptr<Shared> m_shared;
    PinHash m_stored;
    std::unique_ptr<TickCounter> m_ownClock;
    TickCounter *m_clock;
    Runner m_runner;
    quint64 m_latest = 0;
    bool m_checking = false;
    int m_wrong = 0;
    bool m_locked = false;
    quint32 m_lockedAt = 0;
};
