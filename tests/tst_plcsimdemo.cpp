// The simulator's demo cycle in process, on timers a fake clock moves on: what the picture and
// trigger devices hold at each step, and a pause in PROGRAM mode (M0) and the resume (M1) at the
// moments that matter, and the wait for an acknowledgement bit. The cycle over TCP is in
// tst_plcsim.

#include "DemoCycle.h"
#include "Devices.h"
#include "Log.h"
#include "Protocol.h"

#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kPeriodMs = 1000;

// Single-shot timers on one clock that only moves when the test says. Setting `now` without
// runUntil() is time that passed while the event loop had not come round to a due timer.
class FakeClock
{
  public:
    class Timer : public plcsim::DemoTimer
    {
      public:
        explicit Timer(FakeClock &clock) : m_clock(clock) {}
        void start(int ms) override
        {
            m_active = true;
            m_deadline = m_clock.now + ms;
        }
        void stop() override { m_active = false; }
        int remainingTime() const override
        {
            return m_active ? std::max(0, m_deadline - m_clock.now) : -1;
        }
        void setTimeout(std::function<void()> timeout) override { m_timeout = std::move(timeout); }

      private:
        friend class FakeClock;
        FakeClock &m_clock;
        bool m_active = false;
        int m_deadline = 0;
        std::function<void()> m_timeout;
    };

    std::unique_ptr<plcsim::DemoTimer> timer()
    {
        auto made = std::make_unique<Timer>(*this);
        m_timers.push_back(made.get());
        return made;
    }

    // Fires every timer due up to `until`, earliest first, each at its own time.
    void runUntil(int until)
    {
        for (;;) {
            Timer *next = nullptr;
            for (Timer *t : m_timers)
                if (t->m_active && t->m_deadline <= until &&
                    (!next || t->m_deadline < next->m_deadline))
                    next = t;
            if (!next)
                break;
            now = std::max(now, next->m_deadline);
            next->m_active = false;
            next->m_timeout();
        }
        now = until;
    }

    int now = 0;

  private:
    std::vector<Timer *> m_timers;
};

plcsim::Device device(const char *name)
{
    plcsim::Device dev;
    if (plcsim::parseDevice(name, dev) != plcsim::Error::None)
        qFatal("bad device %s", name);
    return dev;
}

// The demo on the fake clock, told of M0 and M1 by the protocol as the program wires it, with a
// line "time DM1000=n MR10000=b" for each change of the two devices.
struct Demo {
    Demo()
        : protocol(memory, {}, log),
          cycle(memory, picture, trigger, 3, kPeriodMs, log, clock.timer(), clock.timer())
    {
        protocol.setModeListener([this](bool run) { run ? cycle.resume() : cycle.pause(); });
    }

    // Runs the clock a millisecond at a time to `until`, from what is due now, noting the
    // devices whenever they change.
    void runUntil(int until)
    {
        for (int t = clock.now; t <= until; ++t) {
            clock.runUntil(t);
            note();
        }
    }
    void note()
    {
        const QString state = QStringLiteral("DM1000=%1 MR10000=%2")
                                  .arg(memory.read(picture, 0))
                                  .arg(memory.read(trigger, 0));
        if (state != last)
            changes.append(QStringLiteral("%1 ").arg(clock.now) + state);
        last = state;
    }
    QByteArray send(const char *line) { return protocol.execute(line, client); }
    // --wait-ack MR10001, wired as the program wires it; before start().
    void waitForAcknowledgement()
    {
        cycle.waitFor(device("MR10001"));
        protocol.setWriteListener([this] { cycle.deviceWritten(); });
    }

    FakeClock clock;
    plcsim::DeviceMemory memory;
    plcsim::Log log{true};
    plcsim::Device picture = device("DM1000");
    plcsim::Device trigger = device("MR10000");
    plcsim::Protocol protocol;
    plcsim::ClientState client;
    plcsim::DemoCycle cycle;
    QString last;
    QStringList changes;
};

} // namespace

class TestPlcSimDemo : public QObject
{
    Q_OBJECT
  private slots:
    void cycles();
    void pauseAndResume_data();
    void pauseAndResume();
    void waitsForTheAcknowledgement();
};

// Picture first with the trigger, the trigger down at half the period, 3 wraps to 1.
void TestPlcSimDemo::cycles()
{
    Demo demo;
    demo.cycle.start();
    demo.note();
    demo.runUntil(3 * kPeriodMs + 1);
    QCOMPARE(demo.changes, (QStringList{"0 DM1000=1 MR10000=1", "500 DM1000=1 MR10000=0",
                                        "1000 DM1000=2 MR10000=1", "1500 DM1000=2 MR10000=0",
                                        "2000 DM1000=3 MR10000=1", "2500 DM1000=3 MR10000=0",
                                        "3000 DM1000=1 MR10000=1"}));
}

// M0 arrives at `pauseAt`, where the clock is set without the timers that fall due there having
// fired (the event loop is busy with the request); M1 comes 3 s later. The devices stay as they
// were meanwhile, and the cycle goes on with the time that was left, 0 included.
void TestPlcSimDemo::pauseAndResume_data()
{
    QTest::addColumn<int>("pauseAt");
    QTest::addColumn<QStringList>("afterResume"); // the changes from the resume on, for 2 s
    QTest::newRow("the period's timer due")
        << 1000
        << QStringList{"4000 DM1000=2 MR10000=1", "4500 DM1000=2 MR10000=0",
                       "5000 DM1000=3 MR10000=1", "5500 DM1000=3 MR10000=0",
                       "6000 DM1000=1 MR10000=1"};
    QTest::newRow("the half's timer due")
        << 500
        << QStringList{"3500 DM1000=1 MR10000=0", "4000 DM1000=2 MR10000=1",
                       "4500 DM1000=2 MR10000=0", "5000 DM1000=3 MR10000=1",
                       "5500 DM1000=3 MR10000=0"};
    QTest::newRow("between the half and the period")
        << 700
        << QStringList{"4000 DM1000=2 MR10000=1", "4500 DM1000=2 MR10000=0",
                       "5000 DM1000=3 MR10000=1", "5500 DM1000=3 MR10000=0"};
}

void TestPlcSimDemo::pauseAndResume()
{
    QFETCH(int, pauseAt);
    QFETCH(QStringList, afterResume);
    constexpr int kPauseMs = 3000;
    Demo demo;
    demo.cycle.start();
    demo.note();
    demo.runUntil(pauseAt - 1);
    demo.clock.now = pauseAt;
    QCOMPARE(demo.send("M0"), QByteArray("OK"));
    const qsizetype beforePause = demo.changes.size();
    demo.runUntil(pauseAt + kPauseMs);
    QCOMPARE(demo.changes.size(), beforePause);
    QCOMPARE(demo.send("M1"), QByteArray("OK"));
    demo.runUntil(pauseAt + kPauseMs + 2000);
    QCOMPARE(demo.changes.mid(beforePause), afterResume);
}

// With --wait-ack the trigger stays up for as long as nobody sets the bit; once a client does,
// the bit is reset and the trigger falls at once, and the next picture rises half a period
// later. A bit set in PROGRAM mode counts at M1.
void TestPlcSimDemo::waitsForTheAcknowledgement()
{
    Demo demo;
    demo.waitForAcknowledgement();
    QCOMPARE(demo.send("ST MR10001"), QByteArray("OK")); // before the start: no acknowledgement
    demo.cycle.start();
    demo.note();
    demo.runUntil(5000);
    QCOMPARE(demo.changes, QStringList{"0 DM1000=1 MR10000=1"});
    QCOMPARE(demo.send("RD MR10001"), QByteArray("0"));

    QCOMPARE(demo.send("ST MR10001"), QByteArray("OK"));
    demo.note();
    QCOMPARE(demo.send("RD MR10001"), QByteArray("0"));
    demo.runUntil(8000);
    QCOMPARE(demo.changes.mid(1),
             (QStringList{"5000 DM1000=1 MR10000=0", "5500 DM1000=2 MR10000=1"}));

    QCOMPARE(demo.send("M0"), QByteArray("OK"));
    QCOMPARE(demo.send("WR MR10001 1"), QByteArray("OK"));
    demo.runUntil(9000);
    QCOMPARE(demo.changes.size(), 3);
    QCOMPARE(demo.send("M1"), QByteArray("OK"));
    demo.note();
    demo.runUntil(10000);
    QCOMPARE(demo.changes.mid(3),
             (QStringList{"9000 DM1000=2 MR10000=0", "9500 DM1000=3 MR10000=1"}));
}

QTEST_GUILESS_MAIN(TestPlcSimDemo)
#include "tst_plcsimdemo.moc"
