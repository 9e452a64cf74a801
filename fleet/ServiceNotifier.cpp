/*
 * Turns the station's start, status and end into state strings for one send function, with a timer
 * that repeats the watchdog ping. ready() opens the way for status() and starts the timer;
 * stopping() ends the pings.
 */
#include "ServiceNotifier.h"

#include "SystemdNotify.h"

#include <chrono>

namespace {

QByteArray statusLine(const QString &text)
{
    // One line: the protocol separates its assignments by newlines.
    QString line = text;
    line.replace(u'\n', u' ');
    return "STATUS=" + line.toUtf8();
}

} // namespace

ServiceNotifier::ServiceNotifier(Send send, std::chrono::microseconds watchdogPeriod,
                                 QObject *parent)
    : QObject(parent), m_send(send ? std::move(send) : Send(notifyServiceManager))
{
    using namespace std::chrono;
    if (watchdogPeriod > microseconds::zero()) {
        m_watchdog.setTimerType(Qt::PreciseTimer);
        // Half the period leaves room for a late ping. The floor of 1 ms matters for a period
        // under 2 ms, which would round to 0, the interval ready() takes as no watchdog.
        m_watchdog.setInterval(
            std::max(milliseconds(1), duration_cast<milliseconds>(watchdogPeriod / 2)));
        connect(&m_watchdog, &QTimer::timeout, this, [this] { m_send("WATCHDOG=1"); });
    }
}

ServiceNotifier::~ServiceNotifier()
{
    stopping();
}

void ServiceNotifier::stopping()
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_watchdog.stop();
    m_send("STOPPING=1");
}

void ServiceNotifier::ready(const QString &status)
{
    m_ready = true;
    m_send("READY=1\n" + statusLine(status));
    if (m_watchdog.interval() > 0)
        m_watchdog.start();
}

void ServiceNotifier::status(const QString &text)
{
    if (m_ready)
        m_send(statusLine(text));
}
