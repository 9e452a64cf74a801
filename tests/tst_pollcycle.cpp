/*
 * Drives PollCycle::tick() against scripted device reads and checks when it asks for a picture,
 * what it latches and which devices it reads. Each test hands the cycle a lambda over
 * ScriptedPlc::read(), queues replies for the trigger and picture devices, ticks, then compares
 * the returned Step with the latch and the recorded reads. Trigger mode is covered first,
 * including calls that come back into the cycle while a read is still running; change mode, which
 * works from the picture number alone, comes last.
 */
#include "PollCycle.h"

#include <QTest>

namespace {

using Outcome = PollCycle::Outcome;

// Scripted device reads: each read takes the next reply for its device; "fail" fails it.
struct ScriptedPlc {
    QMap<QString, QStringList> replies;
    // Devices in the order they were asked for, with failed and nested reads included, so its size
    // counts attempts rather than successes.
    QStringList reads;
    std::function<void(const QString &device)> during; // runs inside a read, as a pump would

    // Returns 0 for success and 1 for failure. Any reply that is not an integer fails, so "fail"
    // is just a readable choice, and a device whose replies have run out fails too.
    qint32 read(const QString &device, qint32 &value)
    {
        reads.append(device);
        // Runs before the reply is taken, so the hook may replace the replies and this read then
        // answers from the new ones.
        if (during)
            during(device);
        const QString reply = replies[device].isEmpty() ? QString() : replies[device].takeFirst();
        bool ok = false;
        value = reply.toInt(&ok);
        if (!ok)
            value = 0;
        return ok ? 0 : 1;
    }
};

} // namespace

// Makes Outcome usable as a test table column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(PollCycle::Outcome)

class TestPollCycle : public QObject
{
    Q_OBJECT
  private slots:
    // Qt Test calls each test once per row of its _data() slot, so every row starts with a new
    // ScriptedPlc and a new PollCycle.
    void decisionTable_data();
    void decisionTable();
    void risingEdges_data();
    void risingEdges();
    void latchChangedDuringRead_data();
    void latchChangedDuringRead();
    void inTickDuringReads();
    void changeMode_data();
    void changeMode();
};

void TestPollCycle::decisionTable_data()
{
    QTest::addColumn<bool>("latchedBefore");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("pictureNumber");
    QTest::addColumn<bool>("latchedAfter");
    // 1 means the tick stopped after the trigger; 2 means it went on to the picture number.
    QTest::addColumn<int>("reads");
    QTest::newRow("1, clear: picture") << false << "1"
                                       << "12" << Outcome::ShowPicture << 12 << true << 2;
    QTest::newRow("1, latched: nothing") << true << "1"
                                         << "12" << Outcome::Nothing << 0 << true << 1;
    QTest::newRow("0, latched: cleared") << true << "0"
                                         << "12" << Outcome::Nothing << 0 << false << 1;
    QTest::newRow("2, latched: cleared") << true << "2"
                                         << "12" << Outcome::Nothing << 0 << false << 1;
    QTest::newRow("-1, latched: cleared") << true << "-1"
                                          << "12" << Outcome::Nothing << 0 << false << 1;
    QTest::newRow("0, clear: nothing") << false << "0"
                                       << "12" << Outcome::Nothing << 0 << false << 1;
    // A failed trigger read leaves the latch as it was: it is no evidence that the trigger went
    // away.
    QTest::newRow("trigger read fails") << true << "fail"
                                        << "12" << Outcome::TriggerReadFailed << 0 << true << 1;
    // The latch stays clear when the picture number can't be read, so the next tick that finds the
    // trigger at 1 tries again.
    QTest::newRow("picture read fails") << false << "1"
                                        << "fail" << Outcome::PictureReadFailed << 0 << false << 2;
    QTest::newRow("negative picture number") << false << "1"
                                             << "-4" << Outcome::ShowPicture << -4 << true << 2;
}

void TestPollCycle::decisionTable()
{
    QFETCH(bool, latchedBefore);
    QFETCH(QString, trigger);
    QFETCH(QString, picture);
    QFETCH(Outcome, outcome);
    QFETCH(int, pictureNumber);
    QFETCH(bool, latchedAfter);
    QFETCH(int, reads);
    ScriptedPlc plc;
    PollCycle poll([&](const QString &d, qint32 &v) { return plc.read(d, v); });
    if (latchedBefore) {
        // The latch is set here by a real tick that shows picture 0.
        plc.replies = {{"T", {"1"}}, {"P", {"0"}}};
        QCOMPARE(poll.tick("T", "P").outcome, Outcome::ShowPicture);
        // Drops the two reads of the preparing tick, so that the count below covers the tick under
        // test alone.
        plc.reads.clear();
    }
    plc.replies = {{"T", {trigger}}, {"P", {picture}}};
    const PollCycle::Step step = poll.tick("T", "P");
    QCOMPARE(step.outcome, outcome);
    QCOMPARE(step.pictureNumber, pictureNumber);
    QCOMPARE(step.failed(), trigger == u"fail" || (picture == u"fail" && reads == 2));
    QCOMPARE(poll.latched(), latchedAfter);
    QCOMPARE(plc.reads.size(), reads);
    QVERIFY(!poll.inTick());
}

void TestPollCycle::risingEdges_data()
{
    QTest::addColumn<QStringList>("triggers");
    QTest::addColumn<QList<int>>("shownAt"); // ticks (from 1) that show a picture
    // Tick 2 shows and latches, ticks 3 and 4 find the latch set, the 0 at tick 5 clears it, and
    // tick 6 shows again.
    QTest::newRow("0 1 1 1 0 1") << QStringList{"0", "1", "1", "1", "0", "1"} << QList<int>{2, 6};
    QTest::newRow("already 1 at the first tick") << QStringList{"1", "1"} << QList<int>{1};
    QTest::newRow("2 clears the latch") << QStringList{"1", "2", "1"} << QList<int>{1, 3};
    QTest::newRow("a negative value clears it") << QStringList{"1", "-1", "1"} << QList<int>{1, 3};
    QTest::newRow("never 1") << QStringList{"0", "2", "10", "-1"} << QList<int>{};
    // The whole value is compared: 11 neither shows nor latches, which leaves tick 2 free to show.
    QTest::newRow("11 is not 1") << QStringList{"11", "1"} << QList<int>{2};
}

void TestPollCycle::risingEdges()
{
    QFETCH(QStringList, triggers);
    QFETCH(QList<int>, shownAt);
    ScriptedPlc plc;
    plc.replies["T"] = triggers;
    PollCycle poll([&](const QString &d, qint32 &v) { return plc.read(d, v); });
    QList<int> shown;
    for (int tick = 1; tick <= triggers.size(); ++tick) {
        // Replaced at each tick, because a tick that shows nothing leaves its number unread. The
        // number names its tick, 20 for tick 2, so a stale one would be noticed.
        plc.replies["P"] = {QString::number(tick * 10)};
        const PollCycle::Step step = poll.tick("T", "P");
        if (step.outcome == Outcome::ShowPicture) {
            shown.append(tick);
            QCOMPARE(step.pictureNumber, tick * 10);
        }
    }
    QCOMPARE(shown, shownAt);
}

// A Stop (which clears the latch) or a nested tick (which may set it) runs inside a read.
void TestPollCycle::latchChangedDuringRead_data()
{
    QTest::addColumn<bool>("latchedBefore");
    QTest::addColumn<QString>("during"); // the device whose read sees the change
    QTest::addColumn<QString>("change"); // "clear" or "set"
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("latchedAfter");
    // Passes because the latch is consulted after the trigger read returns, not before it starts.
    QTest::newRow("cleared while the trigger is read: shows")
        << true << "T"
        << "clear" << Outcome::ShowPicture << true;
    QTest::newRow("set while the trigger is read: does not show")
        << false << "T"
        << "set" << Outcome::Nothing << true;
    // The latch has to be set after the picture read; set only before it, the clear would win and
    // latchedAfter would be false.
    QTest::newRow("cleared while the picture number is read: still shows, latched")
        << false << "P"
        << "clear" << Outcome::ShowPicture << true;
}

void TestPollCycle::latchChangedDuringRead()
{
    QFETCH(bool, latchedBefore);
    QFETCH(QString, during);
    QFETCH(QString, change);
    QFETCH(Outcome, outcome);
    QFETCH(bool, latchedAfter);
    ScriptedPlc plc;
    PollCycle poll([&](const QString &d, qint32 &v) { return plc.read(d, v); });
    if (latchedBefore) {
        plc.replies = {{"T", {"1"}}, {"P", {"0"}}};
        QCOMPARE(poll.tick("T", "P").outcome, Outcome::ShowPicture);
    }
    bool changed = false;
    // Installed after the preparing tick, which must not set it off. The flag lets the change
    // happen once; otherwise the nested tick's own trigger read would start another nested tick
    // without end.
    plc.during = [&](const QString &device) {
        if (device != during || std::exchange(changed, true))
            return;
        if (change == u"clear") {
            poll.clearLatch();
        } else { // a nested tick with the trigger at 1 shows a picture and sets the latch
            // Two trigger replies: the nested tick takes the first, and the outer read, still
            // waiting in this hook, takes the second. The 5 goes to the nested tick.
            plc.replies = {{"T", {"1", "1"}}, {"P", {"5"}}};
            QCOMPARE(poll.tick("T", "P").outcome, Outcome::ShowPicture);
        }
    };
    plc.replies = {{"T", {"1"}}, {"P", {"7"}}};
    QCOMPARE(poll.tick("T", "P").outcome, outcome);
    // Guards against a row that passes because its hook never ran.
    QVERIFY(changed);
    QCOMPARE(poll.latched(), latchedAfter);
}

void TestPollCycle::inTickDuringReads()
{
    ScriptedPlc plc;
    PollCycle poll([&](const QString &d, qint32 &v) { return plc.read(d, v); });
    QList<bool> seen;
    plc.during = [&](const QString &) { seen.append(poll.inTick()); };
    // The failing picture number takes the tick out through its error path after both reads have
    // been sampled.
    plc.replies = {{"T", {"1"}}, {"P", {"fail"}}};
    QVERIFY(!poll.inTick());
    QCOMPARE(poll.tick("T", "P").outcome, Outcome::PictureReadFailed);
    QCOMPARE(seen, (QList<bool>{true, true}));
    QVERIFY(!poll.inTick()); // also after a failure
}

void TestPollCycle::changeMode_data()
{
    QTest::addColumn<QStringList>("numbers"); // one tick each; "fail" fails the read
    QTest::addColumn<QStringList>("shown");   // per tick: the number shown, or empty
    QTest::newRow("first read shows, a repeat does not")
        << QStringList{"3", "3", "3"} << QStringList{"3", "", ""};
    // Only the last good number counts, so 3 shows again after 4, and 0 is a number like any
    // other.
    QTest::newRow("each new value shows")
        << QStringList{"3", "4", "3", "0"} << QStringList{"3", "4", "3", "0"};
    // The third entry shows nothing because the failure did not make the cycle forget the 3.
    QTest::newRow("a failed read changes nothing")
        << QStringList{"3", "fail", "3", "fail", "5"} << QStringList{"3", "", "", "", "5"};
    QTest::newRow("restart: shown again")
        << QStringList{"3", "restart", "3"} << QStringList{"3", "", "3"};
    // clearLatch() leaves the remembered number alone, whereas restart() forgets it.
    QTest::newRow("an edge's latch cleared by a failure does not re-show")
        << QStringList{"3", "clear", "3"} << QStringList{"3", "", ""};
}

// Change mode reads only the picture number, and shows it at the first good read after a
// restart and whenever it differs from the last good read.
void TestPollCycle::changeMode()
{
    QFETCH(QStringList, numbers);
    QFETCH(QStringList, shown);
    ScriptedPlc plc;
    // The second argument, true, selects change mode.
    PollCycle cycle([&plc](const QString &d, qint32 &v) { return plc.read(d, v); }, true);
    for (qsizetype i = 0; i < numbers.size(); ++i) {
        // These entries are calls between ticks. They keep a place in shown so that the indexes
        // match, but it is not compared.
        if (numbers[i] == u"restart" || numbers[i] == u"clear") {
            numbers[i] == u"restart" ? cycle.restart() : cycle.clearLatch();
            continue;
        }
        plc.replies[QStringLiteral("DM1000")] = {numbers[i] == u"fail" ? QString() : numbers[i]};
        const PollCycle::Step step =
            cycle.tick(QStringLiteral("MR10000"), QStringLiteral("DM1000"));
        QCOMPARE(step.failed(), numbers[i] == u"fail");
        QCOMPARE(step.outcome == Outcome::ShowPicture, !shown[i].isEmpty());
        if (!shown[i].isEmpty())
            QCOMPARE(step.pictureNumber, shown[i].toInt());
    }
    QVERIFY(!plc.reads.contains(QStringLiteral("MR10000"))); // no trigger is read
}

QTEST_GUILESS_MAIN(TestPollCycle)
#include "tst_pollcycle.moc"
