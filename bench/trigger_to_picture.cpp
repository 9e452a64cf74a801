// From the trigger to the picture: the real window (offscreen: its socket, event pump, poll timer,
// picture service and paint) polls the simulator; this program sets the trigger with a WR of its
// own at a random phase of the poll and times until the new picture has been painted in the box.
// Each rise shows a picture file that was never shown before, so no rise is served by the cache.
// Beside each row, the floor measured in the same run: half the interval (the mean wait for the
// next tick) plus two plain POSIX reads (the trigger and the number) plus the decode of the same
// picture by the same decoder.
//
// Then, per connection mode at 1000 ms and at 100 ms, the window polls (trigger 0) while a plain
// POSIX poller (this program again, --raw-poller) does the same reads in the same mode at the
// same time, from 127.0.0.2 so the simulator's log tells the two apart: the CPU per wall second
// of each, and the connections each held at the simulator on average.
//
// Then the picture layout in a 1920 x 1080 window, pictures fitted, at 100 ms with a kept
// connection: sets of large progressive pictures with --preload (each ready before its trigger,
// preloading waited for before the first), beside a set of small ones in the same window, and the
// large sets again decoded at their triggers, so that the gain shows.
//
// The window's trace lines go into a pipe that this program reads, as a station's journal does.
#include "BenchCommon.h"
#include "ConnectionMode.h"
#include "Form1.h"
#include "LoadPicture.h"
#include "PictureBox.h"
#include "PictureFixtures.h"
#include "Station.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QLineEdit>
#include <QPainter>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <numeric>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A blocking host link connection from a chosen loopback source address.
class RawLink
{
  public:
    RawLink(quint16 port, const char *source) : m_port(port), m_source(source) {}
    ~RawLink() { drop(); }
    RawLink(const RawLink &) = delete;
    RawLink &operator=(const RawLink &) = delete;

    bool open()
    {
        drop();
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, m_source, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(m_port);
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
            connect(m_fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0) {
            drop();
            return false;
        }
        return true;
    }
    void drop()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    bool isOpen() const { return m_fd >= 0; }

    // One request and its reply line without CR LF; empty on failure, which drops the connection.
    std::string exchange(const std::string &request)
    {
        std::string reply;
        if (m_fd >= 0 &&
            send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            char buffer[256];
            while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) {
                const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    reply.clear();
                    break;
                }
                reply.append(buffer, size_t(n));
            }
        }
        if (reply.size() < 2) {
            drop();
            return {};
        }
        reply.resize(reply.size() - 2);
        return reply;
    }

    // One read as a poller in `mode` makes it.
    std::string read(ConnectionMode mode, const std::string &request)
    {
        if ((mode != ConnectionMode::Keep || !isOpen()) && !open())
            return {};
        std::string reply = exchange(request);
        if (mode == ConnectionMode::Close)
            drop();
        return reply;
    }

  private:
    quint16 m_port;
    const char *m_source;
    int m_fd = -1;
};

const char *modeName(ConnectionMode mode)
{
    const char *const names[] = {"per-read", "close", "keep"};
    return names[int(mode)];
}

// The plain poller: RD MR10000 every interval for the given time, in the given mode. Prints its
// CPU and wall seconds, reads and failures.
int rawPoller(quint16 port, int intervalMs, ConnectionMode mode, int seconds)
{
    RawLink link(port, "127.0.0.2");
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const double cpuBefore = bench::cpuSeconds();
    const auto wallStart = Clock::now();
    int reads = 0, failures = 0;
    for (long long tick = 1; tick * intervalMs <= seconds * 1000LL; ++tick) {
        const long long dueNs = start.tv_nsec + tick * intervalMs * 1000000LL;
        timespec due{start.tv_sec + time_t(dueNs / 1000000000LL), long(dueNs % 1000000000LL)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
        }
        ++reads;
        failures += link.read(mode, "RD MR10000\r") == "0" ? 0 : 1;
    }
    link.drop();
    std::printf("%.6f %.6f %d %d\n", bench::cpuSeconds() - cpuBefore,
                msSince(wallStart, Clock::now()) / 1e3, reads, failures);
    return 0;
}

// The simulator with its log in a file, read afterwards, so that following it costs this
// program nothing while it measures.
class LoggedSim
{
  public:
    LoggedSim(const QString &logPath) : m_logPath(logPath)
    {
        QTcpServer probe; // a free port, handed to the simulator at once
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        m_process.setStandardOutputFile(logPath);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/plcsim"),
                        {"--port", QString::number(m_port), "--set", "MR10000=0"});
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000 && !log().contains(QStringLiteral("listening on")))
            QThread::msleep(10);
        if (!log().contains(QStringLiteral("listening on")))
            m_port = 0;
    }
    ~LoggedSim()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    quint16 port() const { return m_port; }
    QString log() const
    {
        QFile file(m_logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    }

    // Mean connections open from each client address over [fromMs, toMs) of the day, from the
    // log's "hh:mm:ss.zzz ADDRESS:PORT connected|disconnected" lines.
    std::map<QString, double> meanOpen(int fromMs, int toMs) const
    {
        std::map<QString, int> open;
        std::map<QString, double> area;
        std::map<QString, int> since;
        static const QRegularExpression line(
            QStringLiteral("^(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d) ([0-9.]+):\\d+ "
                           "(connected|disconnected)$"));
        const auto account = [&](const QString &peer, int at) {
            const int from = std::max(since.count(peer) ? since[peer] : fromMs, fromMs);
            const int to = std::min(at, toMs);
            if (to > from)
                area[peer] += double(open[peer]) * (to - from);
            since[peer] = at;
        };
        for (const QString &entry : log().split(u'\n')) {
            const QRegularExpressionMatch m = line.match(entry);
            if (!m.hasMatch())
                continue;
            const int at = ((m.captured(1).toInt() * 60 + m.captured(2).toInt()) * 60 +
                            m.captured(3).toInt()) *
                               1000 +
                           m.captured(4).toInt();
            const QString peer = m.captured(5);
            account(peer, at);
            open[peer] += m.captured(6) == u"connected" ? 1 : -1;
        }
        std::map<QString, double> mean;
        for (auto &[peer, count] : open) {
            account(peer, toMs);
            mean[peer] = area[peer] / double(toMs - fromMs);
        }
        return mean;
    }

  private:
    QString m_logPath;
    QProcess m_process;
    quint16 m_port = 0;
};

// What the benchmark waits for from the window: each new picture painted in the box, and each
// read of the trigger as 0 in the trace.
struct Watch {
    std::mutex lock;
    std::condition_variable changed;
    long long painted = 0;
    Clock::time_point paintedAt;
    long long triggerZeroReads = 0;
    QEventLoop *loop = nullptr; // the window thread's loop while the driver runs
    Clock::time_point triggerOneAt, numberAt;
};

// Sees the box's paint events; a paint that shows a picture it has not shown before counts.
class PaintWatch : public QObject
{
  public:
    PaintWatch(PictureBox *box, Watch &watch) : m_box(box), m_watch(watch)
    {
        box->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (object != m_box || event->type() != QEvent::Paint)
            return false;
        m_box->removeEventFilter(this);
        QCoreApplication::sendEvent(m_box, event); // the paint itself, then the time
        m_box->installEventFilter(this);
        const qint64 key = m_box->picture().cacheKey();
        if (!m_box->picture().isNull() && key != m_lastKey) {
            m_lastKey = key;
            std::lock_guard guard(m_watch.lock);
            ++m_watch.painted;
            m_watch.paintedAt = Clock::now();
            m_watch.changed.notify_all();
        }
        return true;
    }

  private:
    PictureBox *m_box;
    Watch &m_watch;
    qint64 m_lastKey = 0;
};

struct Setup {
    StationOptions options;
    QString dir;
    quint16 port;
    QSize window = {}; // empty: as the layout draws it
};

// The station and its window, as the program makes them.
struct Viewer {
    explicit Viewer(const StationOptions &options)
        : station({}, options), form(station, {}, options)
    {}
    Station station;
    Form1 form;
};

// The window polling the simulator, started and shown.
std::unique_ptr<Viewer> startWindow(const Setup &setup)
{
    auto viewer = std::make_unique<Viewer>(setup.options);
    Form1 &form = viewer->form;
    if (!form.Form_Load())
        return nullptr;
    form.findChild<QLineEdit *>(QStringLiteral("Txt_IP"))->setText(QStringLiteral("127.0.0.1"));
    form.findChild<QLineEdit *>(QStringLiteral("Txt_Port"))->setText(QString::number(setup.port));
    form.findChild<QLineEdit *>(QStringLiteral("Txt_Dir"))->setText(setup.dir);
    if (!setup.window.isEmpty())
        form.resize(setup.window);
    form.show();
    form.Cmd_StartStop_Click();
    return viewer;
}

// Runs the event loop until `arm` makes it quit, or for at most limitMs. Nothing wakes the loop
// on the benchmark's behalf meanwhile, so the window thread's CPU time is the window's own.
void runLoop(const std::function<void(QEventLoop &loop)> &arm, int limitMs)
{
    QEventLoop loop;
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    if (arm)
        arm(loop);
    loop.exec();
}

struct Rises {
    std::vector<double> ms;
    // Of which, as the trace lines in the pipe show them: until the trigger was read as 1, from
    // there until the number was read, and from there until the paint.
    std::vector<double> toTrigger, toNumber, toPaint;
    int missed = 0;
};

// One rise for each of these picture numbers, in this order. The driver thread sets the number,
// waits a random phase, sets the trigger, waits for the paint, then resets the trigger and waits
// until the window has read it as 0; the window thread runs the event loop meanwhile.
Rises timeRises(Watch &watch, quint16 port, int intervalMs, const std::vector<int> &numbers,
                quint32 seed)
{
    Rises rises;
    bool finished = false; // under watch.lock
    std::thread driver([&] {
        RawLink plc(port, "127.0.0.3");
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> phaseUs(0, intervalMs * 1000 - 1);
        const auto waitFor = [&](auto done, int limitMs) {
            std::unique_lock guard(watch.lock);
            return watch.changed.wait_for(guard, std::chrono::milliseconds(limitMs), done);
        };
        for (const int number : numbers) {
            plc.read(ConnectionMode::Close, "WR DM1000 " + std::to_string(number) + "\r");
            std::this_thread::sleep_for(std::chrono::microseconds(phaseUs(random)));
            long long paintedBefore, zerosBefore;
            {
                std::lock_guard guard(watch.lock);
                paintedBefore = watch.painted;
            }
            const auto setAt = Clock::now();
            const bool set = plc.read(ConnectionMode::Close, "WR MR10000 1\r") == "OK";
            const bool shown = set && waitFor([&] { return watch.painted > paintedBefore; },
                                              10 * intervalMs + 10000);
            {
                std::lock_guard guard(watch.lock);
                if (shown) {
                    rises.ms.push_back(msSince(setAt, watch.paintedAt));
                    rises.toTrigger.push_back(msSince(setAt, watch.triggerOneAt));
                    rises.toNumber.push_back(msSince(watch.triggerOneAt, watch.numberAt));
                    rises.toPaint.push_back(msSince(watch.numberAt, watch.paintedAt));
                } else {
                    ++rises.missed;
                }
                zerosBefore = watch.triggerZeroReads;
            }
            plc.read(ConnectionMode::Close, "WR MR10000 0\r");
            waitFor([&] { return watch.triggerZeroReads > zerosBefore; }, 10 * intervalMs + 10000);
        }
        std::lock_guard guard(watch.lock);
        finished = true;
        if (watch.loop)
            QMetaObject::invokeMethod(watch.loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    runLoop(
        [&](QEventLoop &loop) {
            std::lock_guard guard(watch.lock);
            watch.loop = finished ? nullptr : &loop;
            if (finished)
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        },
        24 * 3600 * 1000);
    {
        std::lock_guard guard(watch.lock);
        watch.loop = nullptr;
    }
    driver.join();
    return rises;
}

std::vector<int> numbersFrom(int first, int count)
{
    std::vector<int> numbers(static_cast<size_t>(count));
    std::iota(numbers.begin(), numbers.end(), first);
    return numbers;
}

QByteArray jpegOf(QSize size, int quality, bool progressive = false)
{
    // A photo-like picture: gradients and detail, so the file is a realistic size.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(30, 80, 160));
    gradient.setColorAt(1, QColor(230, 190, 90));
    painter.fillRect(image.rect(), gradient);
    std::mt19937 random(7);
    for (int i = 0; i < size.width() * size.height() / 400; ++i) {
        painter.setPen(QColor::fromHsv(int(random() % 360), 160, 220));
        painter.drawEllipse(QPoint(int(random() % size.width()), int(random() % size.height())),
                            int(random() % 12), int(random() % 12));
    }
    painter.end();
    return qtJpeg(image, quality, progressive);
}

// Copies of one picture under the numbers first .. first + count - 1.
bool writeCopies(const QString &dir, const QByteArray &jpeg, int first, int count)
{
    for (int n = first; n < first + count; ++n) {
        QFile file(QDir(dir).filePath(QStringLiteral("%1.jpg").arg(n)));
        if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size())
            return false;
    }
    return true;
}

// The median time of one plain POSIX read, over fresh connections as a poller makes them.
double rawReadMs(quint16 port, int reads)
{
    RawLink plc(port, "127.0.0.3");
    std::vector<double> ms;
    for (int i = 0; i < reads; ++i) {
        const auto start = Clock::now();
        plc.read(ConnectionMode::Close, "RD DM1000\r");
        ms.push_back(msSince(start, Clock::now()));
    }
    return bench::percentile(ms, 50);
}

// The median decode of the pictures first .. first + count - 1 for the box, as the worker does.
double decodeMs(const QString &dir, QSize box, int first, int count,
                ScaleMode scale = ScaleMode::Clip)
{
    std::vector<double> ms;
    for (int n = first; n < first + count; ++n) {
        PictureRequest request{QDir(dir).filePath(QStringLiteral("%1.jpg").arg(n)), box, scale};
        const auto start = Clock::now();
        const PictureResult load = loadPicture(request);
        ms.push_back(msSince(start, Clock::now()));
        if (load.image.isNull())
            return std::nan("");
    }
    return bench::percentile(ms, 50);
}

struct RiseRow {
    const char *picture;
    QSize size;
    int intervalMs;
    ConnectionMode mode;
    int rises;
};

struct PollRow {
    int intervalMs;
    ConnectionMode mode;
};

// The rows of a full HD picture layout (--layout picture, fit) at --interval 100 --connection
// keep: a set of pictures each shown once, in a random order, with or without --preload.
constexpr QSize kFullHd(1920, 1080);
constexpr int kFittedCount = 36;

struct FittedSet {
    const char *picture;
    QSize size;
    bool progressive;
    QString folder; // kFittedCount copies of one file, numbered from 1
};

struct FittedRise {
    Rises rises;
    QSize box;
    int preloaded = 0; // preloads done, kept or not, before the first rise
    int held = 0;      // of which the cache kept
    qint64 bytesHeld = 0;
    double preloadS = 0; // from Start until the last of them was held
    bool ready = true;
};

FittedRise timeFitted(Watch &watch, quint16 port, const FittedSet &set, bool preload, int cacheMiB,
                      const std::vector<int> &order, quint32 seed)
{
    FittedRise result;
    Setup setup{{}, set.folder, port, kFullHd};
    setup.options.intervalMs = 100;
    setup.options.connection = ConnectionMode::Keep;
    setup.options.unattended = true;
    setup.options.layout = Layout::Picture;
    setup.options.scale = ScaleMode::Fit;
    setup.options.preload = preload;
    setup.options.cacheMemoryMiB = cacheMiB;
    const auto started = Clock::now();
    auto viewer = startWindow(setup);
    if (!viewer) {
        result.ready = false;
        return result;
    }
    auto *box = viewer->form.findChild<PictureBox *>(QStringLiteral("Picture1"));
    // The signal is queued from the workers to this thread, so nothing is missed before the
    // loop below runs.
    QObject::connect(&viewer->station, &Station::picturePreloaded,
                     [&](const PictureResult &, bool held, qint64 bytesHeld) {
                         ++result.preloaded;
                         result.held += held ? 1 : 0;
                         result.bytesHeld = bytesHeld;
                         if (held)
                             result.preloadS = msSince(started, Clock::now()) / 1e3;
                     });
    if (preload) {
        runLoop(
            [&](QEventLoop &loop) {
                QObject::connect(&viewer->station, &Station::picturePreloaded, &loop, [&] {
                    if (result.preloaded >= kFittedCount)
                        loop.quit();
                });
            },
            180000);
        result.ready = result.preloaded >= kFittedCount;
    }
    result.box = box->size();
    PaintWatch paints(box, watch);
    runLoop({}, 300); // the first paint and ticks, outside the figures
    if (result.ready)
        result.rises = timeRises(watch, port, 100, order, seed);
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    const QStringList rawArgs = [&] {
        QStringList a;
        for (int i = 0; i < argc; ++i)
            a.append(QString::fromLocal8Bit(argv[i]));
        return a;
    }();
    if (rawArgs.size() == 6 && rawArgs[1] == u"--raw-poller") {
        const QString mode = rawArgs[4];
        return rawPoller(rawArgs[2].toUShort(), rawArgs[3].toInt(),
                         mode == u"keep"    ? ConnectionMode::Keep
                         : mode == u"close" ? ConnectionMode::Close
                                            : ConnectionMode::PerRead,
                         rawArgs[5].toInt());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int slowRises = 30, fastRises = 100, pollSeconds = 20, fittedRises = kFittedCount;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--slow-rises")
            slowRises = std::max(1, args[i + 1].toInt());
        else if (args[i] == u"--fast-rises")
            fastRises = std::max(1, args[i + 1].toInt());
        else if (args[i] == u"--fitted-rises")
            fittedRises = std::max(0, args[i + 1].toInt());
        else if (args[i] == u"--poll-seconds")
            pollSeconds = std::max(2, args[i + 1].toInt());
    }

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    LoggedSim sim(dir.filePath(QStringLiteral("plcsim.log")));
    if (sim.port() == 0) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    const QString pictures = dir.filePath(QStringLiteral("pictures"));
    QDir().mkpath(pictures);
    const QSize box(641, 617);

    const std::vector<RiseRow> riseRows{
        {"641 x 617", box, 1000, ConnectionMode::PerRead, slowRises},
        {"641 x 617", box, 100, ConnectionMode::PerRead, fastRises},
        {"641 x 617", box, 100, ConnectionMode::Close, fastRises},
        {"641 x 617", box, 100, ConnectionMode::Keep, fastRises},
        {"1920 x 1080 baseline", QSize(1920, 1080), 100, ConnectionMode::Keep, fastRises},
    };
    const std::vector<PollRow> pollRows{
        {1000, ConnectionMode::PerRead}, {1000, ConnectionMode::Close},
        {1000, ConnectionMode::Keep},    {100, ConnectionMode::PerRead},
        {100, ConnectionMode::Close},    {100, ConnectionMode::Keep},
    };

    Watch watch;
    bench::StderrPipe journal([&watch](const std::string &line) {
        if (line.find("MR10000->1") != std::string::npos) {
            std::lock_guard guard(watch.lock);
            watch.triggerOneAt = Clock::now();
        }
        if (line.find("DM1000->") != std::string::npos) {
            std::lock_guard guard(watch.lock);
            watch.numberAt = Clock::now();
        }
        if (line.find("MR10000->0") != std::string::npos) {
            std::lock_guard guard(watch.lock);
            ++watch.triggerZeroReads;
            watch.changed.notify_all();
        }
    });
    bool ok = true;
    std::printf("Trigger to picture: the window (offscreen) against plcsim on 127.0.0.1; the "
                "trigger set by a WR at a random phase; each rise a picture never shown before\n");
    std::printf("%-22s %9s %-9s %6s %8s %8s %8s %8s %8s %8s %8s   %s\n", "picture", "interval",
                "mode", "rises", "median", "p99", "max", "floor", "wait", "2 reads", "decode",
                "medians: to trigger read / number read / paint");
    int first = 1;
    for (const RiseRow &row : riseRows) {
        const QByteArray jpeg = jpegOf(row.size, 90);
        if (!writeCopies(pictures, jpeg, first, row.rises)) {
            ok = false;
            break;
        }
        Setup station{{}, pictures, sim.port()};
        station.options.intervalMs = row.intervalMs;
        station.options.connection = row.mode;
        station.options.unattended = true; // a failed read must not wait behind a box
        auto form = startWindow(station);
        if (!form) {
            ok = false;
            break;
        }
        const QSize boxSize =
            form->form.findChild<PictureBox *>(QStringLiteral("Picture1"))->size();
        PaintWatch paints(form->form.findChild<PictureBox *>(QStringLiteral("Picture1")), watch);
        runLoop({}, 300); // the first paint and ticks, outside the figures
        const Rises rises = timeRises(watch, sim.port(), row.intervalMs,
                                      numbersFrom(first, row.rises), quint32(first));
        form.reset();
        const double reads = 2 * rawReadMs(sim.port(), 200);
        const double decode = decodeMs(pictures, boxSize, first, std::min(row.rises, 30));
        const double floor = row.intervalMs / 2.0 + reads + decode;
        const double median = bench::percentile(rises.ms, 50);
        const double p99 = bench::percentile(rises.ms, 99);
        const double max = bench::percentile(rises.ms, 100);
        std::printf(
            "%-22s %6d ms %-9s %6zu %8.1f %8.1f %8.1f %8.1f %8.1f %8.2f %8.2f   %.1f / "
            "%.2f / %.2f%s\n",
            row.picture, row.intervalMs, modeName(row.mode), rises.ms.size(), median, p99, max,
            floor, row.intervalMs / 2.0, reads, decode, bench::percentile(rises.toTrigger, 50),
            bench::percentile(rises.toNumber, 50), bench::percentile(rises.toPaint, 50),
            rises.missed ? qPrintable(QStringLiteral("  (%1 missed)").arg(rises.missed)) : "");
        ok &= rises.missed == 0;
        const QString what = QStringLiteral("trigger to picture, %1, --interval %2 --connection "
                                            "%3, %4 of %5 rises")
                                 .arg(QLatin1String(row.picture))
                                 .arg(row.intervalMs)
                                 .arg(QLatin1String(modeName(row.mode)));
        bench::printRow(what.arg(QStringLiteral("median")).arg(row.rises), median,
                        QStringLiteral("ms"), floor);
        if (row.rises >= 100)
            bench::printRow(what.arg(QStringLiteral("p99")).arg(row.rises), p99,
                            QStringLiteral("ms"), floor);
        bench::printRow(what.arg(QStringLiteral("max")).arg(row.rises), max, QStringLiteral("ms"),
                        floor);
        first += row.rises;
    }

    if (ok && fittedRises > 0) {
        const int cacheMiB = 320;
        std::printf(
            "\nTrigger to picture in the picture layout: a %d x %d window, pictures fitted, "
            "--interval 100 --connection keep --cache-memory %d; each row %d rises, each of "
            "its %d pictures once, in one random order, the same order and phases in every "
            "row. Each set is one file written under %d names: each name is a cache entry and "
            "a decode of its own.\n",
            kFullHd.width(), kFullHd.height(), cacheMiB, fittedRises, kFittedCount, kFittedCount);
        const auto madeAt = Clock::now();
        std::vector<FittedSet> sets{
            {"641 x 617 baseline", box, false, dir.filePath(QStringLiteral("small"))},
            {"4000 x 3000 progressive", QSize(4000, 3000), true,
             dir.filePath(QStringLiteral("4000"))},
            {"8000 x 6000 progressive", QSize(8000, 6000), true,
             dir.filePath(QStringLiteral("8000"))},
        };
        for (const FittedSet &set : sets)
            ok &= QDir().mkpath(set.folder) &&
                  writeCopies(set.folder, jpegOf(set.size, 90, set.progressive), 1, kFittedCount);
        std::printf("the three files made and written in %.1f s\n",
                    msSince(madeAt, Clock::now()) / 1e3);
        // A file changed in the last 2 s is never kept by the cache: let the last ones age.
        QThread::msleep(2500);
        std::vector<int> order = numbersFrom(1, kFittedCount);
        std::shuffle(order.begin(), order.end(), std::mt19937(11));
        order.resize(size_t(std::min(fittedRises, kFittedCount)));
        struct Fitted {
            const FittedSet &set;
            bool preload;
        };
        const Fitted rows[] = {{sets[0], true},  {sets[2], true},  {sets[1], true},
                               {sets[0], false}, {sets[2], false}, {sets[1], false}};
        std::printf("%-24s %-8s %6s %8s %8s %8s %10s %9s %10s %8s   %s\n", "picture", "preload",
                    "rises", "median", "p99", "max", "held", "MiB held", "preload s", "decode",
                    "median from the number read to the paint");
        double smallMedian = std::nan(""), smallP99 = std::nan("");
        for (const Fitted &row : rows) {
            if (!ok)
                break;
            const FittedRise fitted =
                timeFitted(watch, sim.port(), row.set, row.preload, cacheMiB, order, 5);
            if (!fitted.ready) {
                std::printf("%s: the window did not start or its preloading did not finish "
                            "(%d of %d done)\n",
                            row.set.picture, fitted.preloaded, kFittedCount);
                ok = false;
                break;
            }
            const double decode = decodeMs(row.set.folder, fitted.box, 1, 3, ScaleMode::Fit);
            const std::vector<double> &ms = fitted.rises.ms;
            const double median = bench::percentile(ms, 50), p99 = bench::percentile(ms, 99),
                         max = bench::percentile(ms, 100);
            std::printf("%-24s %-8s %6zu %8.1f %8.1f %8.1f %4d of %-3zu %9.1f %10.1f %8.1f   %.2f"
                        "  (box %d x %d)%s\n",
                        row.set.picture, row.preload ? "yes" : "no", ms.size(), median, p99, max,
                        fitted.held, order.size(), double(fitted.bytesHeld) / (1 << 20),
                        fitted.preloadS, decode, bench::percentile(fitted.rises.toPaint, 50),
                        fitted.box.width(), fitted.box.height(),
                        fitted.rises.missed
                            ? qPrintable(QStringLiteral("  (%1 missed)").arg(fitted.rises.missed))
                            : "");
            ok &= fitted.rises.missed == 0;
            // The small set with --preload is what the others stand beside.
            const bool small = row.preload && &row.set == &sets[0];
            const auto what = [&](const char *figure) {
                return QStringLiteral("trigger to picture, %1 x %2 fitted, %3 (one file under %4 "
                                      "names)%5, --interval 100 --connection keep, %6 of %7 "
                                      "rises in a random order")
                           .arg(kFullHd.width())
                           .arg(kFullHd.height())
                           .arg(QLatin1String(row.set.picture))
                           .arg(kFittedCount)
                           .arg(row.preload
                                    ? QStringLiteral(", --preload --cache-memory %1").arg(cacheMiB)
                                    : QStringLiteral(", decoded at its trigger"))
                           .arg(QLatin1String(figure))
                           .arg(ms.size()) +
                       (small ? QString() : QStringLiteral(", beside 641 x 617 with --preload"));
            };
            if (small) {
                smallMedian = median;
                smallP99 = p99;
            }
            bench::printRow(what("median"), median, QStringLiteral("ms"),
                            small ? std::nan("") : smallMedian);
            bench::printRow(what("p99"), p99, QStringLiteral("ms"),
                            small ? std::nan("") : smallP99);
            if (row.preload && !small)
                std::printf("  target for %s with --preload: median within 1.1x of the small "
                            "picture's: %.2fx, %s; p99 within 2x: %.2fx, %s\n",
                            row.set.picture, median / smallMedian,
                            median <= 1.1 * smallMedian ? "met" : "missed", p99 / smallP99,
                            p99 <= 2 * smallP99 ? "met" : "missed");
        }
        std::printf("these rows took %.0f s, the files' making included\n",
                    msSince(madeAt, Clock::now()) / 1e3);
    }

    std::printf("\nPolling (trigger 0) for %d s per row: the window and a plain poller at the same "
                "time, the same reads in the same mode\n",
                pollSeconds);
    std::printf("%9s %-9s %14s %14s %7s %16s %16s\n", "interval", "mode", "window CPU ms/s",
                "plain CPU ms/s", "ratio", "window conns", "plain conns");
    for (const PollRow &row : pollRows) {
        if (!ok)
            break;
        Setup station{{}, pictures, sim.port()};
        station.options.intervalMs = row.intervalMs;
        station.options.connection = row.mode;
        station.options.unattended = true;
        auto form = startWindow(station);
        if (!form) {
            ok = false;
            break;
        }
        runLoop({}, 300);
        QProcess plain;
        plain.start(QCoreApplication::applicationFilePath(),
                    {"--raw-poller", QString::number(sim.port()), QString::number(row.intervalMs),
                     QLatin1String(modeName(row.mode)), QString::number(pollSeconds)});
        plain.waitForStarted(10000);
        const int fromMs = QTime::currentTime().msecsSinceStartOfDay();
        timespec cpuStart{}, cpuEnd{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
        const auto wallStart = Clock::now();
        runLoop(
            [&](QEventLoop &loop) {
                QObject::connect(&plain, &QProcess::finished, &loop, &QEventLoop::quit);
            },
            pollSeconds * 1000 + 10000);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
        const double wall = msSince(wallStart, Clock::now()) / 1e3;
        const int toMs = QTime::currentTime().msecsSinceStartOfDay();
        const bool polling = form->station.running();
        form.reset(); // keep mode closes its connection here
        plain.waitForFinished(5000);
        const QStringList figures =
            QString::fromLatin1(plain.readAllStandardOutput()).simplified().split(u' ');
        if (figures.size() != 4 || figures[3] != u"0" || !polling) {
            std::fprintf(stdout, "the plain poller or the window failed: %s\n",
                         qPrintable(figures.join(u' ')));
            ok = false;
            break;
        }
        const double windowCpu =
            1e3 * ((cpuEnd.tv_sec - cpuStart.tv_sec) + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e9) /
            wall;
        const double plainCpu = 1e3 * figures[0].toDouble() / figures[1].toDouble();
        // Let the simulator write its last lines before its log is read.
        runLoop({}, 200);
        std::map<QString, double> open = sim.meanOpen(fromMs, toMs);
        const double windowConns = open[QStringLiteral("127.0.0.1")];
        const double plainConns = open[QStringLiteral("127.0.0.2")];
        std::printf("%6d ms %-9s %14.3f %14.3f %7.2f %16.4f %16.4f\n", row.intervalMs,
                    modeName(row.mode), windowCpu, plainCpu, windowCpu / plainCpu, windowConns,
                    plainConns);
        const QString what = QStringLiteral("polling at %1 ms, --connection %2, %3")
                                 .arg(row.intervalMs)
                                 .arg(QLatin1String(modeName(row.mode)));
        bench::printRow(what.arg(QStringLiteral("CPU per wall second beside a plain poller")),
                        windowCpu, QStringLiteral("CPU ms/s"), plainCpu);
        bench::printRow(what.arg(QStringLiteral("PLC connections held (mean)")), windowConns,
                        QStringLiteral("connections"), plainConns);
    }
    std::printf("\n%lld trace lines read from the window's pipe\n", journal.lines());
    if (!ok)
        std::printf("a rise was missed or a poller failed\n");
    return ok ? 0 : 1;
}
