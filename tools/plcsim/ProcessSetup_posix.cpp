/*
 * Turns SIGINT and SIGTERM into an ordinary quit of the Qt event loop and makes room for enough
 * open descriptors. The signal handler writes one byte to one end of a socket pair; a notifier
 * watching the other end then calls quit() from the loop, where Qt code may run. Both functions
 * report failure by returning false.
 */
#include "ProcessSetup.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plcsim {

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // The handler can interrupt code that is about to test errno, and write() may change it.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

bool watchSignals(QCoreApplication &app)
{
    // The pair must exist before the handlers are installed, because onSignal writes to it.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return false;
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier] {
        notifier->setEnabled(false);
        char byte;
        [[maybe_unused]] const auto got = ::read(g_signalPipe[1], &byte, 1);
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

bool reserveDescriptors(int clients)
{
    constexpr rlim_t kSpare = 64; // standard streams, listener, signal pipe, Qt's own
    // For 500 clients this is 564. A soft limit that already covers it is left alone.
    const rlim_t need = rlim_t(clients) + kSpare;
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= need)
        return true;
    const rlim_t allowed = limit.rlim_max;
    limit.rlim_cur = need;
    if ((allowed != RLIM_INFINITY && allowed < need) || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::fprintf(stderr,
                     "plcsim: --max-clients %d needs %llu file descriptors, the limit is "
                     "%llu\n",
                     clients, static_cast<unsigned long long>(need),
                     static_cast<unsigned long long>(allowed));
        return false;
    }
    return true;
}

} // namespace plcsim
