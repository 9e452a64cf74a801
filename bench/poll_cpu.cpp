// CPU seconds per wall second of polling at 1000 ms: the real window (offscreen, fields set to
// the simulator, Start pressed, trigger 0, so one read per tick and no picture) beside a plain
// POSIX poller doing the same read once a second (connect, send, receive to CR LF, close, sleep
// to the next second). Standard error is on /dev/null, as when the viewer runs without a terminal.
#include "BenchCommon.h"
#include "Form1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <ctime>

namespace {

struct Figure {
    double wall = 0;
    double cpu = 0;
    int reads = 0;
    bool ok = false;
};

Figure pollPosix(quint16 port, int seconds)
{
    const std::string portText = std::to_string(port);
    Figure f;
    f.ok = true;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const double cpuBefore = bench::cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    for (int tick = 1; tick <= seconds; ++tick) {
        timespec due = start;
        due.tv_sec += tick;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
        }
        f.ok &= bench::posixExchange("127.0.0.1", portText.c_str(), "RD MR10000\r") == "0";
        ++f.reads;
    }
    f.cpu = bench::cpuSeconds() - cpuBefore;
    f.wall = double(wall.nsecsElapsed()) / 1e9;
    return f;
}

Figure pollWindow(quint16 port, int seconds)
{
    Form1 form;
    Figure f;
    if (!form.Form_Load())
        return f;
    form.findChild<QLineEdit *>(QStringLiteral("Txt_IP"))->setText(QStringLiteral("127.0.0.1"));
    form.findChild<QLineEdit *>(QStringLiteral("Txt_Port"))->setText(QString::number(port));
    form.findChild<QLineEdit *>(QStringLiteral("Txt_TriggerDev"))
        ->setText(QStringLiteral("MR10000"));
    form.show();
    // Let the first paint and the platform's start-up work finish outside the measurement.
    QTimer::singleShot(500, &QCoreApplication::quit);
    QCoreApplication::exec();

    int ticks = 0;
    QObject::connect(&form.timer(), &QTimer::timeout, [&ticks] { ++ticks; });
    const double cpuBefore = bench::cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    form.Cmd_StartStop_Click();
    // Just after the last tick is due, so both pollers make the same number of reads.
    QTimer::singleShot(seconds * 1000 + 20, Qt::PreciseTimer, &QCoreApplication::quit);
    QCoreApplication::exec();
    f.cpu = bench::cpuSeconds() - cpuBefore;
    f.wall = double(wall.nsecsElapsed()) / 1e9;
    f.reads = ticks;
    f.ok = form.running(); // a failed read stops polling
    if (form.running())
        form.Cmd_StartStop_Click();
    return f;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int seconds = 60;
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--seconds"))
        seconds = std::max(1, args[2].toInt());
    else if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_poll_cpu [--seconds N]   (default 60)\n");
        return 2;
    }

    bench::PlcSim sim({"--set", "MR10000=0"});
    if (sim.port() == 0) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    Figure window, plain;
    {
        bench::QuietStderr quiet;
        window = pollWindow(sim.port(), seconds);
        plain = pollPosix(sim.port(), seconds);
    }

    std::printf("Polling at 1000 ms for %d s against plcsim on 127.0.0.1 (trigger 0: one read per "
                "tick)\n",
                seconds);
    std::printf("%-24s %8s %9s %14s %6s %4s\n", "poller", "wall s", "CPU s", "CPU s/wall s",
                "reads", "ok");
    for (const auto &[name, f] :
         {std::pair{"Form1 (offscreen)", window}, std::pair{"plain POSIX (floor)", plain}})
        std::printf("%-24s %8.2f %9.4f %14.6f %6d %4s\n", name, f.wall, f.cpu, f.cpu / f.wall,
                    f.reads, f.ok ? "yes" : "NO");
    std::printf("\n");
    bench::printRow(QStringLiteral("polling at 1000 ms for %1 s, CPU per wall second").arg(seconds),
                    1e3 * window.cpu / window.wall, QStringLiteral("CPU ms/s"),
                    1e3 * plain.cpu / plain.wall);
    if (!window.ok || !plain.ok) {
        std::fprintf(stderr, "a read failed while polling\n");
        return 1;
    }
    return 0;
}
