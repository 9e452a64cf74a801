#include "TerminationSignals.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <mutex>

#include <windows.h>

namespace {

// The console's Ctrl+C, Ctrl+Break and close come on a thread the system starts for the
// handler; the instance is reached under a lock so that it cannot be destroyed meanwhile.
std::mutex g_lock;
TerminationSignals *g_instance = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    {
        const std::lock_guard lock(g_lock);
        if (!g_instance)
            return FALSE;
        QMetaObject::invokeMethod(g_instance, &TerminationSignals::received, Qt::QueuedConnection);
    }
    // For a closed console the process ends as soon as the handler returns; waiting here lets
    // the window thread end the program in order first (the system allows a few seconds).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}

// A program with windows is told of a log-off or shut-down by a message to its windows, not by
// the console handler.
class EndSessionFilter : public QAbstractNativeEventFilter
{
  public:
    explicit EndSessionFilter(TerminationSignals &owner) : m_owner(owner) {}
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type == "windows_generic_MSG") {
            const MSG *msg = static_cast<const MSG *>(message);
            if (msg->message == WM_ENDSESSION && msg->wParam)
                emit m_owner.received();
        }
        return false;
    }

  private:
    TerminationSignals &m_owner;
};

EndSessionFilter *g_filter = nullptr;

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    {
        const std::lock_guard lock(g_lock);
        g_instance = this;
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    if (QCoreApplication *app = QCoreApplication::instance()) {
        g_filter = new EndSessionFilter(*this);
        app->installNativeEventFilter(g_filter);
    }
}

TerminationSignals::~TerminationSignals()
{
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    {
        const std::lock_guard lock(g_lock);
        g_instance = nullptr;
    }
    if (g_filter) {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(g_filter);
        delete g_filter;
        g_filter = nullptr;
    }
}
