// Time of one device read against the simulator on loopback: the shipped host link client (real
// socket, event pump and trace lines, written into a pipe that this program reads, as a station's
// journal does) beside a plain blocking POSIX client doing the same connect, send, receive to
// CR LF and close. Both clients alternate in blocks so that a slow phase of the machine hits them
// alike. When strace is installed, the system calls of one read are counted too: this program
// runs again (--count) under strace -c for two numbers of reads, and the difference is divided
// by the extra reads, so start-up drops out.
#include "BenchCommon.h"
#include "DebugTools.h"
#include "PLCHostLink.h"
#include "QtSocketControl.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <tuple>

namespace {

constexpr int kBlocks = 20;
constexpr int kReadsPerBlock = 100; // 2000 reads per client and host name
constexpr int kWarmUpReads = 50;
constexpr qint32 kExpected = 12;
const char *const kExpectedReply = "00012"; // DM devices answer five digits
const char *const kRequest = "RD DM1000\r";

class QtClient
{
  public:
    QtClient(const QString &host, quint16 port) : m_link(m_debug, m_pump, m_ticks)
    {
        m_link.hlInit(&m_socket);
        m_socket.setRemoteHost(host);
        m_socket.setRemotePort(port);
    }
    bool read()
    {
        qint32 value = -1;
        return m_link.hlReadDevice(QStringLiteral("DM1000"), value) == HL_OK && value == kExpected;
    }

  private:
    QtSocketControl m_socket;
    QtEventPump m_pump;
    QtTickCounter m_ticks;
    DebugTools m_debug; // the real sink: trace lines are written as the viewer writes them
    PLCHostLink m_link;
};

class PosixClient
{
  public:
    PosixClient(const QString &host, quint16 port)
        : m_host(host.toStdString()), m_port(std::to_string(port))
    {}
    bool read()
    {
        return bench::posixExchange(m_host.c_str(), m_port.c_str(), kRequest) == kExpectedReply;
    }

  private:
    std::string m_host;
    std::string m_port;
};

struct Times {
    std::vector<double> us;
    int failures = 0;
};

template <typename Client> void timeReads(Client &client, int count, Times &times)
{
    QElapsedTimer timer;
    for (int i = 0; i < count; ++i) {
        timer.start();
        const bool ok = client.read();
        times.us.push_back(double(timer.nsecsElapsed()) / 1e3);
        times.failures += ok ? 0 : 1;
    }
}

// Child under strace: count reads and nothing else.
int runCount(const QString &client, const QString &host, quint16 port, int count)
{
    bench::QuietStderr quiet;
    int failures = 0;
    if (client == QLatin1String("qt")) {
        QtClient c(host, port);
        for (int i = 0; i < count; ++i)
            failures += c.read() ? 0 : 1;
    } else {
        PosixClient c(host, port);
        for (int i = 0; i < count; ++i)
            failures += c.read() ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}

// Total calls from the summary strace -c writes ("100.00 secs usecs/call calls [errors] total").
long straceTotal(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.last() == "total")
            return fields[3].toLong();
    }
    return -1;
}

// System calls per read, or a negative number when strace is missing or fails.
double syscallsPerRead(const QString &client, const QString &host, quint16 port)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    QTemporaryDir dir;
    if (strace.isEmpty() || !dir.isValid())
        return -1;
    constexpr int kFew = 100, kMany = 300;
    long totals[2] = {};
    for (int i = 0; i < 2; ++i) {
        const int count = i == 0 ? kFew : kMany;
        const QString out = dir.filePath(QStringLiteral("count%1.txt").arg(i));
        QProcess child;
        child.setStandardOutputFile(QProcess::nullDevice());
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(strace,
                    {"-f", "-c", "-o", out, QCoreApplication::applicationFilePath(), "--count",
                     client, host, QString::number(port), QString::number(count)});
        if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0)
            return -1;
        totals[i] = straceTotal(out);
        if (totals[i] < 0)
            return -1;
    }
    return double(totals[1] - totals[0]) / (kMany - kFew);
}

struct Result {
    QString host;
    Times qt, posix;
    double qtCalls = -1, posixCalls = -1;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 6 && args[1] == QLatin1String("--count"))
        return runCount(args[2], args[3], args[4].toUShort(), args[5].toInt());
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_read_latency\n");
        return 2;
    }

    bench::PlcSim sim({"--set", "DM1000=12"});
    if (sim.port() == 0) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    std::vector<Result> results;
    for (const QString &host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        Result r;
        r.host = host;
        {
            bench::StderrPipe journal; // the trace lines go where a station's journal reads them
            QtClient qt(host, sim.port());
            PosixClient posix(host, sim.port());
            Times warmUp;
            timeReads(qt, kWarmUpReads, warmUp);
            timeReads(posix, kWarmUpReads, warmUp);
            for (int block = 0; block < kBlocks; ++block) {
                timeReads(qt, kReadsPerBlock, r.qt);
                timeReads(posix, kReadsPerBlock, r.posix);
            }
        }
        r.qtCalls = syscallsPerRead(QStringLiteral("qt"), host, sim.port());
        r.posixCalls = syscallsPerRead(QStringLiteral("posix"), host, sim.port());
        results.push_back(r);
    }

    std::printf("One device read (RD DM1000) against plcsim on loopback, %d reads per client and "
                "host, in alternating blocks of %d\n",
                kBlocks * kReadsPerBlock, kReadsPerBlock);
    std::printf("%-10s %-22s %10s %10s %10s %9s %14s\n", "host", "client", "median us", "p99 us",
                "mean us", "failures", "syscalls/read");
    for (const Result &r : results) {
        for (const auto &[name, t, calls] :
             {std::tuple{"PLCHostLink", &r.qt, r.qtCalls},
              std::tuple{"plain POSIX (floor)", &r.posix, r.posixCalls}}) {
            double sum = 0;
            for (double us : t->us)
                sum += us;
            std::printf("%-10s %-22s %10.1f %10.1f %10.1f %9d %14s\n", qPrintable(r.host), name,
                        bench::percentile(t->us, 50), bench::percentile(t->us, 99),
                        sum / double(t->us.size()), t->failures,
                        calls < 0 ? "n/a" : bench::formatFigure(calls).c_str());
        }
    }
    std::printf("\n");
    int failures = 0;
    for (const Result &r : results) {
        const QString what = QStringLiteral("one read, %1: ").arg(r.host);
        bench::printRow(what + QStringLiteral("median"), bench::percentile(r.qt.us, 50),
                        QStringLiteral("µs"), bench::percentile(r.posix.us, 50));
        bench::printRow(what + QStringLiteral("99th percentile"), bench::percentile(r.qt.us, 99),
                        QStringLiteral("µs"), bench::percentile(r.posix.us, 99));
        if (r.qtCalls >= 0 && r.posixCalls >= 0)
            bench::printRow(what + QStringLiteral("system calls"), r.qtCalls,
                            QStringLiteral("calls"), r.posixCalls);
        failures += r.qt.failures + r.posix.failures;
    }
    if (failures > 0) {
        std::fprintf(stderr, "%d reads failed\n", failures);
        return 1;
    }
    return 0;
}
