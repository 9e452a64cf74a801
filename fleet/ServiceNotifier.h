#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

// Tells a service manager (systemd, Type=notify) that the station is up, what its status line
// says, that it is stopping, and, when a watchdog is asked for, that its thread's event loop still
// runs: the pings come from the timer of the thread the notifier lives on, the window's, so a
// window thread that freezes stops them and is restarted.
class ServiceNotifier : public QObject
{
    Q_OBJECT
  public:
    using Send = std::function<bool(const QByteArray &state)>;

    // An empty send is the service manager's socket (notifyServiceManager); a zero watchdog
    // period sends no pings.
    explicit ServiceNotifier(Send send = {}, std::chrono::microseconds watchdogPeriod = {},
                             QObject *parent = nullptr);
    // Sends STOPPING=1.
    ~ServiceNotifier() override;

    // READY=1 with the status, then the watchdog pings every half period.
    void ready(const QString &status);
    // STATUS= with the text; nothing before ready.
    void status(const QString &text);
    // STOPPING=1, once; the destructor sends it if this was not called. For a process that ends
    // without running destructors.
    void stopping();

  private:
    Send m_send;
    QTimer m_watchdog;
    bool m_ready = false;
    bool m_stopping = false;
};
