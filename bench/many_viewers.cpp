// Many viewers against one simulator: 500 stations in close mode at --interval 100, each a thread
// of this program doing what the viewer does at each tick with the trigger low (connect within
// the 1000 ms connect limit, send RD MR10000 CR, receive to CR LF within 10 s, close), ticks that
// fall due during a read skipped as --interval skips them. Two runs: every station ticking at the
// same moment (started together, after a power cut say), and at random phases of the interval (a
// fixed seed), as stations switched on one by one do. Counted: the reads, the
// connects that ran out their limit (the viewer's 513) and that failed otherwise (512), the
// exchanges that failed after the connect, the simulator's CPU over the run, and the kernel's
// count of overflowed listen queues (machine-wide, from /proc/net/netstat).
// The real viewer is not used: 500 windows would take about 17 GB of memory.
// Usage: bench_many_viewers [viewers [seconds]] (default 500 and 30)
#include "BenchCommon.h"

#include <QFile>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kInterval = std::chrono::milliseconds(100);
constexpr int kConnectLimitMs = 1000;
constexpr int kResponseLimitMs = 10000;

struct Tally {
    std::atomic<long long> reads{0};
    std::atomic<long long> connectTimeouts{0};
    std::atomic<long long> connectFailures{0};
    std::atomic<long long> exchangeFailures{0};
    std::atomic<long long> skippedTicks{0};
};

enum class Outcome { Read, ConnectTimeout, ConnectFailure, ExchangeFailure };

bool waitFor(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    int n;
    while ((n = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return n == 1;
}

// One tick of a viewer in close mode with the trigger low: one read on a fresh connection.
Outcome readOnce(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Outcome::ConnectFailure;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto finish = [fd](Outcome outcome) {
        ::close(fd);
        return outcome;
    };
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return finish(Outcome::ConnectFailure);
        if (!waitFor(fd, POLLOUT, kConnectLimitMs))
            return finish(Outcome::ConnectTimeout);
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return finish(Outcome::ConnectFailure);
    }
    static constexpr char kRequest[] = "RD MR10000\r";
    if (::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != ssize_t(sizeof kRequest - 1))
        return finish(Outcome::ExchangeFailure);
    std::string reply;
    char buffer[64];
    while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) {
        if (!waitFor(fd, POLLIN, kResponseLimitMs))
            return finish(Outcome::ExchangeFailure);
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return finish(Outcome::ExchangeFailure);
        reply.append(buffer, size_t(n));
    }
    return finish(reply == "0\r\n" ? Outcome::Read : Outcome::ExchangeFailure);
}

void viewer(quint16 port, Clock::time_point firstTick, Clock::time_point end, Tally &tally)
{
    for (Clock::time_point tick = firstTick; tick < end;) {
        std::this_thread::sleep_until(tick);
        switch (readOnce(port)) {
        case Outcome::Read:
            ++tally.reads;
            break;
        case Outcome::ConnectTimeout:
            ++tally.connectTimeouts;
            break;
        case Outcome::ConnectFailure:
            ++tally.connectFailures;
            break;
        case Outcome::ExchangeFailure:
            ++tally.exchangeFailures;
            break;
        }
        tick += kInterval;
        for (const Clock::time_point now = Clock::now(); tick < now; tick += kInterval)
            ++tally.skippedTicks;
    }
}

// The process's user and system CPU so far, in seconds, from /proc/<pid>/stat.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nan("");
    const QByteArray text = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nan("");
    // utime and stime are the 14th and 15th fields of the whole line.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// TcpExt ListenOverflows: connections the kernel dropped because a listen queue was full.
long long listenOverflows()
{
    QFile netstat(QStringLiteral("/proc/net/netstat"));
    if (!netstat.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = netstat.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("TcpExt:") || !lines[i + 1].startsWith("TcpExt:"))
            continue;
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        const qsizetype at = names.indexOf("ListenOverflows");
        if (at > 0 && at < values.size())
            return values[at].toLongLong();
    }
    return -1;
}

struct Scenario {
    const char *name;
    bool together; // every station ticks at the same moment; else at random phases
};

// One run of `viewers` stations for `seconds` against a simulator of its own, and its rows.
bool run(const Scenario &scenario, int viewers, int seconds)
{
    // Room for twice as many clients as viewers, so that the simulator's slot limit does not mix
    // into the figures: in close mode a viewer's next connection can reach it before it has seen
    // the close of the previous one.
    bench::PlcSim sim({"--max-clients", QString::number(2 * viewers)});
    if (sim.port() == 0) {
        std::fprintf(stderr, "bench_many_viewers: plcsim did not start\n");
        return false;
    }
    Tally tally;
    std::mt19937 random(25);
    std::uniform_int_distribution<int> phaseUs(0, int(kInterval / std::chrono::microseconds(1)));
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(200);
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    const double cpuBefore = processCpuSeconds(sim.pid());
    const long long overflowsBefore = listenOverflows();
    {
        std::vector<std::thread> threads;
        threads.reserve(size_t(viewers));
        for (int i = 0; i < viewers; ++i) {
            const auto phase = std::chrono::microseconds(scenario.together ? 0 : phaseUs(random));
            threads.emplace_back(viewer, sim.port(), start + phase, end, std::ref(tally));
        }
        for (std::thread &thread : threads)
            thread.join();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = processCpuSeconds(sim.pid()) - cpuBefore;
    const long long overflows = listenOverflows() - overflowsBefore;

    const double due = double(viewers) * seconds * 1000.0 / double(kInterval.count());
    std::printf("%d viewers %s, close mode, every %lld ms, %d s: %lld reads, %lld connect "
                "time-outs, %lld failed connects, %lld failed exchanges, %lld ticks skipped; "
                "plcsim %.1f CPU s in %.1f s; %lld listen queue overflows on the machine\n",
                viewers, scenario.name, static_cast<long long>(kInterval.count()), seconds,
                tally.reads.load(), tally.connectTimeouts.load(), tally.connectFailures.load(),
                tally.exchangeFailures.load(), tally.skippedTicks.load(), cpu, wall, overflows);
    const QString what = QStringLiteral("%1 viewers in close mode at --interval 100, %2, against "
                                        "one plcsim for %3 s")
                             .arg(viewers)
                             .arg(QLatin1String(scenario.name))
                             .arg(seconds);
    bench::printRow(what + QStringLiteral(": reads done beside the ticks due"), double(tally.reads),
                    QStringLiteral("reads"), due);
    bench::printRow(what + QStringLiteral(": connect failures, time-outs and others (target 0)"),
                    double(tally.connectTimeouts + tally.connectFailures),
                    QStringLiteral("connects"));
    bench::printRow(what + QStringLiteral(": failed exchanges after the connect"),
                    double(tally.exchangeFailures), QStringLiteral("reads"));
    bench::printRow(what + QStringLiteral(": plcsim CPU"), 100.0 * cpu / wall,
                    QStringLiteral("% of a core"));
    bench::printRow(what + QStringLiteral(": listen queue overflows on the whole machine"),
                    double(overflows), QStringLiteral("connections"));
    return tally.reads > 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int viewers = argc > 1 ? std::atoi(argv[1]) : 500;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    if (viewers < 1 || seconds < 1) {
        std::fprintf(stderr, "usage: bench_many_viewers [viewers [seconds]]\n");
        return 2;
    }
    bool ok = true;
    for (const Scenario &scenario :
         {Scenario{"ticking together", true}, Scenario{"at random phases", false}})
        ok = run(scenario, viewers, seconds) && ok;
    return ok ? 0 : 1;
}
