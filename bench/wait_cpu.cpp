// CPU cost of waiting: one exchange with a PLC that accepts but never answers, so WaitData runs
// its full 10000 ms limit. Measured for the shipped event pump and, for comparison, for a pump
// that only delivers pending events and returns (a loop of it spins).
#include "BenchCommon.h"
#include "DebugTools.h"
#include "PLCHostLink.h"
#include "QtSocketControl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <cstdio>
#include <sys/resource.h>

namespace {

class SpinningPump : public EventPump
{
  public:
    void pump(quint32) override { QCoreApplication::processEvents(QEventLoop::AllEvents); }
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Figure {
    double wall;
    double cpu;
    qint32 code;
};

Figure measure(EventPump &pump, quint16 port)
{
    QtSocketControl socket;
    QtTickCounter ticks;
    DebugTools debug;
    debug.setSink([](const QString &) {});
    PLCHostLink link(debug, pump, ticks);
    link.hlInit(&socket);
    socket.setRemoteHost(QStringLiteral("127.0.0.1"));
    socket.setRemotePort(port);

    QElapsedTimer wall;
    const double cpuBefore = cpuSeconds();
    wall.start();
    QString response;
    link.SendCommand(QStringLiteral("RD DM0"), response);
    return {double(wall.nsecsElapsed()) / 1e9, cpuSeconds() - cpuBefore, link.linkLastError()};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTcpServer silentPlc; // accepts, reads nothing, never answers
    if (!silentPlc.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    QtEventPump blocking;
    SpinningPump spinning;
    const Figure shipped = measure(blocking, silentPlc.serverPort());
    const Figure spin = measure(spinning, silentPlc.serverPort());

    std::printf("10000 ms response wait on a silent PLC (127.0.0.1)\n");
    std::printf("%-26s %9s %9s %14s %6s\n", "pump", "wall s", "CPU s", "CPU s/wall s", "code");
    for (const auto &[name, f] :
         {std::pair{"blocking (shipped)", shipped}, std::pair{"spinning", spin}})
        std::printf("%-26s %9.3f %9.4f %14.5f %6d\n", name, f.wall, f.cpu, f.cpu / f.wall, f.code);
    std::printf("spinning / blocking CPU: %.0fx\n", spin.cpu / std::max(shipped.cpu, 1e-6));
    std::printf("\n");
    bench::printRow(QStringLiteral("10 s wait for a silent PLC, CPU per wall second"),
                    1e3 * shipped.cpu / shipped.wall, QStringLiteral("CPU ms/s"));
    return 0;
}
