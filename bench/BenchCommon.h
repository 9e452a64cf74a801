// Helpers the benchmark programs share: the machine-readable table row, CPU time, order
// statistics, the simulator as a child process, and a plain blocking POSIX host link read.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netdb.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

// Keeps a figure readable in a table whatever its size: about three significant digits.
inline std::string formatFigure(double value)
{
    if (!std::isfinite(value))
        return {};
    char text[64];
    const double magnitude = std::fabs(value);
    if (magnitude >= 100 || magnitude == 0)
        std::snprintf(text, sizeof text, "%.0f", value);
    else if (magnitude >= 10)
        std::snprintf(text, sizeof text, "%.1f", value);
    else if (magnitude >= 1)
        std::snprintf(text, sizeof text, "%.2f", value);
    else
        std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

// One line that scripts/bench collects into its table: row|what|figure|unit|floor|ratio. A row
// without a floor (NaN) leaves floor and ratio empty. The ratio is figure / floor.
inline void printRow(const QString &what, double figure, const QString &unit,
                     double floor = std::nan(""))
{
    const bool haveFloor = std::isfinite(floor) && floor != 0;
    std::printf("row|%s|%s|%s|%s|%s\n", qPrintable(what), formatFigure(figure).c_str(),
                qPrintable(unit), std::isfinite(floor) ? formatFigure(floor).c_str() : "",
                haveFloor ? formatFigure(figure / floor).c_str() : "");
    std::fflush(stdout);
}

inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Nearest-rank percentile, p in (0, 100]; 50 is the median.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(p / 100 * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// The simulator from the folder this program was built into, on a free loopback port.
class PlcSim
{
  public:
    explicit PlcSim(const QStringList &extraArgs)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/plcsim"),
                        QStringList{"--port", "0", "--quiet"} + extraArgs);
        if (!m_process.waitForStarted(10000))
            return;
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        const QRegularExpressionMatch listening =
            QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)"))
                .match(QString::fromLatin1(m_process.readLine()));
        if (listening.hasMatch())
            m_port = listening.captured(1).toUShort();
    }
    ~PlcSim()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    PlcSim(const PlcSim &) = delete;
    PlcSim &operator=(const PlcSim &) = delete;

    // 0 when the simulator did not start or did not say where it listens.
    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }

  private:
    QProcess m_process;
    quint16 m_port = 0;
};

// The floor for one read: resolve, connect to each address in turn until one accepts, send the
// request, receive up to CR LF, close. Returns the reply without CR LF, or an empty string.
inline std::string posixExchange(const char *host, const char *port, const char *request)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *addresses = nullptr;
    if (getaddrinfo(host, port, &hints, &addresses) != 0)
        return {};
    int fd = -1;
    for (addrinfo *a = addresses; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(addresses);
    if (fd < 0)
        return {};
    std::string reply;
    const size_t length = std::strlen(request);
    if (send(fd, request, length, MSG_NOSIGNAL) == ssize_t(length)) {
        char buffer[256];
        while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                reply.clear();
                break;
            }
            reply.append(buffer, size_t(n));
        }
    }
    close(fd);
    if (reply.size() >= 2)
        reply.resize(reply.size() - 2);
    return reply;
}

// Points standard error at /dev/null while it lives, as when the viewer runs without a terminal.
class QuietStderr
{
  public:
    QuietStderr()
    {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    ~QuietStderr()
    {
        std::fflush(stderr);
        if (m_saved >= 0) {
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
        }
    }
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;

  private:
    int m_saved = -1;
};

// Points standard error into a pipe that a thread of this program reads while it lives, as a
// station's journal reads the viewer's trace: a write costs what it costs there, not what
// /dev/null costs. onLine sees each line on the reading thread. Start child processes that must
// not hold the pipe open before making one.
class StderrPipe
{
  public:
    explicit StderrPipe(std::function<void(const std::string &line)> onLine = {})
        : m_onLine(std::move(onLine))
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::fflush(stderr);
        m_saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        m_read = fds[0];
        m_reader = std::thread([this] { readLines(); });
    }
    ~StderrPipe()
    {
        std::fflush(stderr);
        if (m_saved >= 0) {
            dup2(m_saved, STDERR_FILENO); // the last write end goes: the reader sees the end
            close(m_saved);
        }
        if (m_reader.joinable())
            m_reader.join();
        if (m_read >= 0)
            close(m_read);
    }
    StderrPipe(const StderrPipe &) = delete;
    StderrPipe &operator=(const StderrPipe &) = delete;

    long long lines() const { return m_lines.load(); }

  private:
    void readLines()
    {
        std::string pending;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(m_read, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pending.append(buffer, size_t(n));
            size_t start = 0;
            for (size_t end; (end = pending.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                ++m_lines;
                if (m_onLine)
                    m_onLine(pending.substr(start, end - start));
            }
            pending.erase(0, start);
        }
    }

    std::function<void(const std::string &)> m_onLine;
    int m_saved = -1;
    int m_read = -1;
    std::thread m_reader;
    std::atomic<long long> m_lines{0};
};

} // namespace bench
