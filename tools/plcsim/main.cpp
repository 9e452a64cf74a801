#include "DemoCycle.h"
#include "Devices.h"
#include "Log.h"
#include "Options.h"
#include "Protocol.h"
#include "Server.h"

#include <QCoreApplication>
#include <QObject>

#include <csignal>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <cerrno>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#else
#include <QTimer>
#endif
#ifdef Q_OS_WIN
#include <QWinEventNotifier>

#include <string>
#include <windows.h>
#endif

namespace {

// SIGINT/SIGTERM end the event loop so everything is torn down normally and the exit status is 0.
// The handler itself only does what is async-signal-safe.
#ifdef Q_OS_UNIX
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[0], &byte, 1);
    errno = savedErrno;
}

bool watchSignals(QCoreApplication &app)
{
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
#else
volatile std::sig_atomic_t g_stopRequested = 0;

void onSignal(int)
{
    g_stopRequested = 1;
}

bool watchSignals(QCoreApplication &app)
{
    auto *poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, &app, [&app] {
        if (g_stopRequested)
            app.quit();
    });
    poll->start(100);
#ifdef Q_OS_WIN
    // Windows has no SIGTERM for one program to send another, and a program started without a
    // console gets no Ctrl+C: another program ends plcsim cleanly by setting this event.
    const std::wstring name =
        L"Local\\plcsim-stop-" + std::to_wstring(QCoreApplication::applicationPid());
    HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    if (!stop)
        return false;
    auto *notifier = new QWinEventNotifier(stop, &app);
    QObject::connect(notifier, &QWinEventNotifier::activated, &app, [&app] { app.quit(); });
#endif
    return std::signal(SIGINT, onSignal) != SIG_ERR && std::signal(SIGTERM, onSignal) != SIG_ERR;
}
#endif

// Each client holds a descriptor: raise the soft limit when --max-clients needs more than it
// allows, and say so at once when even the hard limit is too low.
bool reserveDescriptors(int clients)
{
#ifdef Q_OS_UNIX
    constexpr rlim_t kSpare = 64; // standard streams, listener, signal pipe, Qt's own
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
#else
    Q_UNUSED(clients);
    return true;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("plcsim"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1"));

    plcsim::Config config;
    QString message;
    switch (plcsim::parseOptions(QCoreApplication::arguments(), config, message)) {
    case plcsim::ParseResult::ExitOk:
        std::fputs(qPrintable(message + QLatin1Char('\n')), stdout);
        return 0;
    case plcsim::ParseResult::ExitUsage:
        std::fputs(qPrintable(message + QLatin1Char('\n')), stderr);
        return 2;
    case plcsim::ParseResult::Run:
        break;
    }

    if (!reserveDescriptors(config.maxClients))
        return 1;
    if (!watchSignals(app)) {
        std::fputs("plcsim: cannot install signal handlers\n", stderr);
        return 1;
    }

    plcsim::DeviceMemory memory;
    for (const plcsim::InitialValue &initial : config.initial)
        memory.write(initial.device, 0, initial.raw);

    const plcsim::Log log(config.quiet);
    plcsim::Protocol protocol(memory, {config.readOnly, config.model, config.errorNumber}, log);
    plcsim::Server server(protocol, config.faults, config.idleTimeoutMs, config.maxClients, log);
    if (!server.listen(config.bind, config.port)) {
        std::fprintf(stderr, "plcsim: cannot listen on %s port %u: %s\n",
                     qPrintable(config.bind.toString()), unsigned(config.port),
                     qPrintable(server.errorString()));
        return 1;
    }
    plcsim::Log::always("listening on " + server.listenAddress());

    plcsim::DemoCycle demo(memory, config.picture, config.trigger, config.pictures,
                           config.cyclePeriodMs, log);
    if (config.cyclePeriodMs > 0) {
        demo.start();
        protocol.setModeListener([&demo](bool run) { run ? demo.resume() : demo.pause(); });
    }

    return QCoreApplication::exec();
}
