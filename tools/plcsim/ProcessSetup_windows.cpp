#include "ProcessSetup.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <QWinEventNotifier>

#include <csignal>
#include <string>
#include <windows.h>

namespace plcsim {

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

void onSignal(int)
{
    g_stopRequested = 1;
}

} // namespace

bool watchSignals(QCoreApplication &app)
{
    auto *poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, &app, [&app] {
        if (g_stopRequested)
            app.quit();
    });
    poll->start(100);
    // Windows has no SIGTERM for one program to send another, and a program started without a
    // console gets no Ctrl+C: another program ends plcsim cleanly by setting this event.
    const std::wstring name =
        L"Local\\plcsim-stop-" + std::to_wstring(QCoreApplication::applicationPid());
    HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    if (!stop)
        return false;
    auto *notifier = new QWinEventNotifier(stop, &app);
    QObject::connect(notifier, &QWinEventNotifier::activated, &app, [&app] { app.quit(); });
    return std::signal(SIGINT, onSignal) != SIG_ERR && std::signal(SIGTERM, onSignal) != SIG_ERR;
}

bool reserveDescriptors(int clients)
{
    Q_UNUSED(clients);
    return true;
}

} // namespace plcsim
