#include "TerminationSignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The self-pipe: a signal handler may only do async-signal-safe things, so it writes one byte
// and the notifier reads it on the window thread.
int g_pipe[2] = {-1, -1};

void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (::pipe(g_pipe) != 0)
        return;
    for (int fd : g_pipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        emit received();
    });
    setHandler(onSignal);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    setHandler(SIG_DFL);
    delete m_notifier;
    for (int &fd : g_pipe) {
        ::close(fd);
        fd = -1;
    }
}

#elif defined(Q_OS_WIN)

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

#else

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) {}

TerminationSignals::~TerminationSignals() = default;

#endif
