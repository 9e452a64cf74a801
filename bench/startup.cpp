// Start-up of the viewer: time from process start (fork) to its window first mapped, and
// resident memory once idle (VmRSS 2 s after the window appeared), beside a minimal Qt Widgets
// program with one label. Both run on the xcb platform under an Xvfb this program starts on a
// free display and stops; with no window manager there, a top-level window is mapped straight on
// the root window, so a SubstructureNotify watch on the root sees the moment it is shown.
#include "BenchCommon.h"

#include <X11/Xlib.h>
#include <csignal>
#include <ctime>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>

namespace {

constexpr int kRuns = 7;
constexpr int kIdleMs = 2000;

double nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void sleepMs(int ms)
{
    timespec t{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

void silenceOutput()
{
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(null);
}

class Xvfb
{
  public:
    // Xvfb picks a free display itself and writes its number to the descriptor -displayfd names.
    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            silenceOutput();
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                   "1280x1024x24", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (m_pid < 0) {
            close(fds[0]);
            return false;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 15000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return false;
        m_display = ':' + number;
        return true;
    }
    ~Xvfb()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string &display() const { return m_display; }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Waits for the next event on the root window's children that pred accepts; false on time-out.
template <typename Pred> bool waitForEvent(Display *dpy, int timeoutMs, Pred pred)
{
    const double deadline = nowMs() + timeoutMs;
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (pred(event))
                return true;
        }
        const double left = deadline - nowMs();
        if (left <= 0)
            return false;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, int(left) + 1);
    }
}

long vmRssKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = -1;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

struct Run {
    double shownMs = 0;
    double rssMiB = 0;
};

bool runOnce(Display *dpy, const std::string &display, const std::string &program, Run &run)
{
    const double start = nowMs();
    const pid_t pid = fork();
    if (pid == 0) {
        silenceOutput();
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return false;
    Window shown = 0;
    const bool mapped = waitForEvent(dpy, 30000, [&](const XEvent &e) {
        if (e.type != MapNotify || e.xmap.override_redirect)
            return false;
        shown = e.xmap.window;
        return true;
    });
    run.shownMs = nowMs() - start;
    if (mapped) {
        sleepMs(kIdleMs);
        run.rssMiB = double(vmRssKiB(pid)) / 1024;
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // The next run must not see this one's windows go.
    if (mapped)
        waitForEvent(dpy, 5000, [&](const XEvent &e) {
            return e.type == DestroyNotify && e.xdestroywindow.window == shown;
        });
    XSync(dpy, True);
    return mapped && run.rssMiB > 0;
}

double medianOf(const std::vector<Run> &runs, double Run::*field)
{
    std::vector<double> values;
    for (const Run &r : runs)
        values.push_back(r.*field);
    return bench::percentile(values, 50);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (QCoreApplication::arguments().size() != 1) {
        std::fprintf(stderr, "usage: bench_startup\n");
        return 2;
    }
    const std::string dir = QCoreApplication::applicationDirPath().toStdString();
    const std::string viewer = dir + "/pictlink";
    const std::string minimal = dir + "/bench_minimal_window";

    Xvfb xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    Display *dpy = XOpenDisplay(xvfb.display().c_str());
    if (!dpy) {
        std::fprintf(stderr, "cannot open display %s\n", xvfb.display().c_str());
        return 1;
    }
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, True);

    std::vector<Run> viewerRuns, minimalRuns;
    bool ok = true;
    // One unmeasured run of each first: the libraries come into the page cache.
    for (int i = -1; i < kRuns && ok; ++i) {
        Run v, m;
        ok = runOnce(dpy, xvfb.display(), minimal, m) && runOnce(dpy, xvfb.display(), viewer, v);
        if (ok && i >= 0) {
            viewerRuns.push_back(v);
            minimalRuns.push_back(m);
        }
    }
    XCloseDisplay(dpy);
    if (!ok) {
        std::fprintf(stderr, "a window did not appear within 30 s on %s\n", xvfb.display().c_str());
        return 1;
    }

    std::printf("Start-up under Xvfb (%s, no window manager), median of %d runs each\n",
                xvfb.display().c_str(), kRuns);
    std::printf("%-26s %16s %22s\n", "program", "to shown ms", "VmRSS idle MiB");
    for (const auto &[name, runs] :
         {std::pair{"pictlink", &viewerRuns}, std::pair{"one-label window (floor)", &minimalRuns}})
        std::printf("%-26s %16.1f %22.1f\n", name, medianOf(*runs, &Run::shownMs),
                    medianOf(*runs, &Run::rssMiB));
    std::printf("\n");
    const double shown = medianOf(viewerRuns, &Run::shownMs);
    const double shownFloor = medianOf(minimalRuns, &Run::shownMs);
    const double rss = medianOf(viewerRuns, &Run::rssMiB);
    const double rssFloor = medianOf(minimalRuns, &Run::rssMiB);
    bench::printRow(QStringLiteral("start-up to window shown"), shown, QStringLiteral("ms"),
                    shownFloor);
    bench::printRow(QStringLiteral("resident memory, idle %1 s after shown").arg(kIdleMs / 1000),
                    rss, QStringLiteral("MiB"), rssFloor);
    // Without --metrics the viewer loads no more than the window and the socket need.
    constexpr double kTarget = 1.15;
    std::printf("target %.2fx of the one-label window: start-up %.2fx %s, memory %.2fx %s\n",
                kTarget, shown / shownFloor, shown <= kTarget * shownFloor ? "met" : "missed",
                rss / rssFloor, rss <= kTarget * rssFloor ? "met" : "missed");
    return 0;
}
