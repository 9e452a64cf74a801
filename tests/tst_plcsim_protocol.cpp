// The simulator's protocol in process: each request line against a fresh memory, answered as the
// client would see it (without CR LF). The same commands over TCP are in tst_plcsim.

#include "Devices.h"
#include "Log.h"
#include "Protocol.h"

#include <QTest>

#include <initializer_list>
#include <utility>

namespace {

using Exchange = std::pair<QByteArray, QByteArray>; // request line, expected answer

QByteArray repeated(const QByteArray &value, int count)
{
    QByteArrayList values;
    for (int i = 0; i < count; ++i)
        values.append(value);
    return values.join(' ');
}

// A fresh simulator as the shared test configuration starts it.
struct Sim {
    explicit Sim(int errorNumber = 0) : protocol(memory, {readOnly(), 55, errorNumber}, log) {}

    static QList<plcsim::DeviceRange> readOnly()
    {
        QList<plcsim::DeviceRange> ranges;
        for (const char *text : {"DM0-DM99", "MR500"}) {
            plcsim::DeviceRange range;
            if (!plcsim::parseDeviceRange(text, range))
                qFatal("bad range %s", text);
            ranges.append(range);
        }
        return ranges;
    }

    QByteArray operator()(QByteArrayView line) { return protocol.execute(line, client); }

    plcsim::DeviceMemory memory;
    plcsim::Log log{true};
    plcsim::Protocol protocol;
    plcsim::ClientState client;
};

} // namespace

class TestPlcSimProtocol : public QObject
{
    Q_OBJECT
  private slots:
    void commands_data();
    void commands();
    void monitorsBelongToTheConnection();
    void modeChangesAreTold();
};

void TestPlcSimProtocol::commands_data()
{
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<QByteArrayList>("requests");
    QTest::addColumn<QByteArrayList>("answers");
    auto rowWith = [](const char *tag, int errorNumber, std::initializer_list<Exchange> steps) {
        QByteArrayList requests, answers;
        for (const Exchange &step : steps) {
            requests.append(step.first);
            answers.append(step.second);
        }
        QTest::newRow(tag) << errorNumber << requests << answers;
    };
    auto row = [&](const char *tag, std::initializer_list<Exchange> steps) {
        rowWith(tag, 0, steps);
    };

    // Reads and writes, with their older block names.
    row("RD", {{"WR DM200 12", "OK"}, {"RD DM200", "00012"}, {"RD DM200.H", "000C"}});
    row("RD E0", {{"RD DM65535", "E0"}, {"RD MR16", "E0"}});
    row("RD E1", {{"RD DM0.X", "E1"}, {"RD", "E1"}, {"RD DM0 1", "E1"}});
    row("RDS", {{"WRS DM300 3 1 2 3", "OK"}, {"RDS DM300 3", "00001 00002 00003"}});
    row("RDS E0", {{"RDS DM0 0", "E0"}, {"RDS DM0 1001", "E0"}, {"RDS DM65530 6", "E0"}});
    row("RDS E1", {{"RDS DM0 X", "E1"}, {"RDS DM0", "E1"}});
    row("RDE", {{"WRS DM300 3 1 2 3", "OK"},
                {"RDE DM300 3", "00001 00002 00003"},
                {"RDE ZF0.D 500", repeated("0000000000", 500)}});
    row("RDE E0", {{"RDE DM0 0", "E0"}, {"RDE DM0.L 501", "E0"}, {"RDE DM65534.D 1", "E0"}});
    row("RDE E1", {{"RDE DM0 X", "E1"}, {"RDE DM0", "E1"}, {"RDE MR0.U 1", "E1"}});
    row("WR", {{"WR DM200.S -2", "OK"}, {"RD DM200", "65534"}});
    row("WR E0", {{"WR DM65535 1", "E0"}});
    row("WR E1", {{"WR DM200 65536", "E1"}, {"WR MR0 2", "E1"}, {"WR DM200", "E1"}});
    row("WR E4", {{"WR DM50 1", "E4"}, {"RD DM50", "00000"}});
    row("WRS", {{"WRS DM300.L 2 -1 7", "OK"}, {"RDS DM300 4", "65535 65535 00007 00000"}});
    row("WRS E0", {{"WRS DM65534 2 1 1", "E0"}});
    row("WRS E1", {{"WRS DM300 3 1 2", "E1"}, {"WRS DM300 2 1 X", "E1"}, {"RD DM300", "00000"}});
    row("WRS E4", {{"WRS DM98 3 1 1 1", "E4"}, {"RD DM100", "00000"}});
    row("WRE", {{"WRE DM300 3 1 2 3", "OK"},
                {"RDS DM300 3", "00001 00002 00003"},
                {"WRE DM400 1000 " + repeated("65535", 1000), "OK"},
                {"RD DM1399", "65535"}});
    row("WRE E0", {{"WRE DM65534 2 1 1", "E0"}, {"WRE DM0 1001 1", "E0"}});
    row("WRE E1", {{"WRE DM300 2 1", "E1"}, {"WRE DM300 1 70000", "E1"}, {"RD DM300", "00000"}});
    row("WRE E4", {{"WRE DM99 2 1 1", "E4"}, {"RD DM100", "00000"}});

    // Forced set and reset: every bit type, none of the others.
    row("ST every bit type", {{"ST R0", "OK"},
                              {"ST 1", "OK"},
                              {"ST B1F", "OK"},
                              {"ST MR1015", "OK"},
                              {"ST LR0", "OK"},
                              {"ST CR7915", "OK"},
                              {"ST VBF9FF", "OK"},
                              {"RDS R0 2", "1 1"},
                              {"RD B1F", "1"},
                              {"RDS MR1014 3", "0 1 0"},
                              {"RD LR0", "1"},
                              {"RD CR7915", "1"},
                              {"RD VBF9FF", "1"}});
    row("ST twice stays 1", {{"ST MR0", "OK"}, {"ST MR0", "OK"}, {"RD MR0", "1"}});
    row("ST E0", {{"ST MR16", "E0"}, {"ST CR8000", "E0"}, {"ST VBFA00", "E0"}});
    row("ST E1 word devices",
        {{"ST DM0", "E1"}, {"ST TC0", "E1"}, {"ST W0", "E1"}, {"ST Z1", "E1"}});
    row("ST E1 format suffix", {{"ST DM0.U", "E1"}, {"ST MR0.U", "E1"}, {"RD MR0", "0"}});
    row("ST E1 fields", {{"ST", "E1"}, {"ST MR0 1", "E1"}, {"RD MR0", "0"}});
    row("ST E4", {{"ST MR500", "E4"}, {"RD MR500", "0"}, {"ST MR501", "OK"}});
    row("RS", {{"WRS MR200 2 1 1", "OK"},
               {"RS MR200", "OK"},
               {"RDS MR200 2", "0 1"},
               {"RS MR300", "OK"},
               {"RD MR300", "0"}});
    row("RS E0", {{"RS MR400000", "E0"}});
    row("RS E1", {{"RS DM0", "E1"}, {"RS TS0", "E1"}, {"RS MR0.H", "E1"}, {"RS MR0 0", "E1"}});
    row("RS E4", {{"RS MR500", "E4"}});
    row("STS carries across channels", {{"STS R315 3", "OK"}, {"RDS R314 4", "0 1 1 1"}});
    row("STS 16", {{"STS B0 16", "OK"}, {"RDS B0 17", repeated("1", 16) + " 0"}});
    row("STS to the last device", {{"STS CR7914 2", "OK"}, {"RDS CR7914 2", "1 1"}});
    row("STS E0 count", {{"STS MR0 0", "E0"},
                         {"STS MR0 17", "E0"},
                         {"STS MR0 99999999999", "E0"},
                         {"RD MR0", "0"}});
    row("STS E0 past the last device", {{"STS CR7914 3", "E0"}, {"RD CR7914", "0"}});
    row("STS E1", {{"STS MR0 X", "E1"},
                   {"STS MR0 -1", "E1"},
                   {"STS DM0 2", "E1"},
                   {"STS MR0", "E1"},
                   {"STS MR0 2 1", "E1"}});
    row("STS E4 stores nothing", {{"STS MR415 2", "E4"}, {"RD MR415", "0"}});
    row("RSS",
        {{"WRS MR1000 4 1 1 1 1", "OK"}, {"RSS MR1001 2", "OK"}, {"RDS MR1000 4", "1 0 0 1"}});
    row("RSS E0", {{"RSS MR0 17", "E0"}, {"RSS MR399915 2", "E0"}});
    row("RSS E1", {{"RSS DM0 1", "E1"}, {"RSS MR0.U 1", "E1"}, {"RSS MR0", "E1"}});
    row("RSS E4 stores nothing", {{"ST MR415", "OK"}, {"RSS MR415 2", "E4"}, {"RD MR415", "1"}});

    // Monitor registration.
    row("MBS then MBR", {{"MBS MR0 R5 B1F", "OK"},
                         {"ST MR0", "OK"},
                         {"ST B1F", "OK"},
                         {"MBR", "1 0 1"},
                         {"RS MR0", "OK"},
                         {"MBR", "0 0 1"}});
    row("MBS replaces the bits",
        {{"MBS MR0 MR1", "OK"}, {"MBS MR1", "OK"}, {"ST MR1", "OK"}, {"MBR", "1"}});
    row("MBS 120", {{"MBS " + repeated("MR7", 120), "OK"}, {"MBR", repeated("0", 120)}});
    row("MBS E0", {{"MBS MR0 MR16", "E0"}});
    row("MBS E1", {{"MBS", "E1"},
                   {"MBS DM0", "E1"},
                   {"MBS MR0 TC0", "E1"},
                   {"MBS MR0.U", "E1"},
                   {"MBS MR0  MR1", "E1"}});
    row("MBS E1 over 120", {{"MBS " + repeated("MR7", 121), "E1"}, {"MBR", "E1"}});
    row("MBS rejected keeps the bits",
        {{"MBS MR0", "OK"}, {"MBS MR0 DM0", "E1"}, {"MBS MR16", "E0"}, {"MBR", "0"}});
    row("MBR E1 before registration", {{"MBR", "E1"}, {"MWS DM0", "OK"}, {"MBR", "E1"}});
    row("MBR E1 field", {{"MBS MR0", "OK"}, {"MBR 1", "E1"}});
    row("MWS then MWR", {{"MWS DM200 DM201.H DM202.S DM204.D DM206.L TC1 TC2.U", "OK"},
                         {"WRS DM201 7 12 65535 0 0 1 65535 65535", "OK"},
                         {"WR TC1 100000", "OK"},
                         {"WR TC2 100000", "OK"},
                         {"MWR", "00000 000C -00001 0000065536 -0000000001 0000100000 34464"}});
    row("MWS replaces the words",
        {{"MWS DM0 DM1", "OK"}, {"MWS DM200.H", "OK"}, {"WR DM200 255", "OK"}, {"MWR", "00FF"}});
    row("MWS 120", {{"MWS " + repeated("EM9.S", 120), "OK"}, {"MWR", repeated("+00000", 120)}});
    row("MWS E0", {{"MWS DM65535", "E0"}, {"MWS DM65534.D", "E0"}, {"MWS TC4000", "E0"}});
    row("MWS E1", {{"MWS", "E1"}, {"MWS MR0", "E1"}, {"MWS DM0 B0", "E1"}, {"MWS DM0.X", "E1"}});
    row("MWS E1 over 120", {{"MWS " + repeated("DM7", 121), "E1"}, {"MWR", "E1"}});
    row("MWS rejected keeps the words",
        {{"MWS DM200", "OK"}, {"WR DM200 3", "OK"}, {"MWS DM200 MR0", "E1"}, {"MWR", "00003"}});
    row("MWR E1 before registration", {{"MWR", "E1"}, {"MBS MR0", "OK"}, {"MWR", "E1"}});
    row("MWR E1 field", {{"MWS DM0", "OK"}, {"MWR DM0", "E1"}});

    // Operating mode, error number, model.
    row("M0 M1 ?M", {{"?M", "1"},
                     {"M0", "OK"},
                     {"?M", "0"},
                     {"M0", "OK"},
                     {"?M", "0"},
                     {"M1", "OK"},
                     {"?M", "1"}});
    row("M0 M1 ?M E1",
        {{"M0 1", "E1"}, {"?M", "1"}, {"M1 0", "E1"}, {"M2", "E1"}, {"?M 1", "E1"}, {"m0", "E1"}});
    row("writes in PROGRAM mode", {{"M0", "OK"}, {"WR DM200 5", "OK"}, {"RD DM200", "00005"}});
    row("?E none", {{"?E", "000"}});
    rowWith("?E set", 37, {{"?E", "037"}, {"?E", "037"}, {"ER", "OK"}, {"?E", "000"}});
    rowWith("?E 999", 999, {{"?E", "999"}});
    row("ER with none", {{"ER", "OK"}, {"?E", "000"}});
    rowWith("?E ER E1", 5, {{"?E 1", "E1"}, {"ER 0", "E1"}, {"?E", "005"}});
    row("?K", {{"?K", "55"}, {"?K 1", "E1"}});

    // The clock.
    row("WRT", {{"WRT 26 12 30 10 28 49 3", "OK"},
                {"WRT 00 01 01 00 00 00 0", "OK"},
                {"WRT 99 12 31 23 59 59 6", "OK"}});
    row("WRT leap day", {{"WRT 24 02 29 12 00 00 4", "OK"}, {"WRT 00 02 29 12 00 00 2", "OK"}});
    const char *badClocks[] = {
        "WRT 26 00 30 10 28 49 3", // month
        "WRT 26 13 30 10 28 49 3",
        "WRT 26 12 00 10 28 49 3", // day
        "WRT 26 12 32 10 28 49 3",   "WRT 26 04 31 10 28 49 3",
        "WRT 25 02 29 10 28 49 3",
        "WRT 26 12 30 24 28 49 3", // hour, minute, second
        "WRT 26 12 30 10 60 49 3",   "WRT 26 12 30 10 28 60 3",
        "WRT 26 12 30 10 28 49 7", // weekday
        "WRT 26 12 30 10 28 49 03",
        "WRT 6 12 30 10 28 49 3", // field widths
        "WRT 026 12 30 10 28 49 3",  "WRT 26 12 30 10 28 4 3",
        "WRT 26 1a 30 10 28 49 3",   "WRT 26 12 30 +1 28 49 3",
        "WRT 26 12 30 10 28 49", // field count
        "WRT 26 12 30 10 28 49 3 0", "WRT",
    };
    for (const char *line : badClocks)
        QTest::addRow("WRT E1: %s", line) << 0 << QByteArrayList{line} << QByteArrayList{"E1"};

    row("unknown command", {{"XX", "E1"}, {"RDX DM0 1", "E1"}, {"", "E1"}});
}

void TestPlcSimProtocol::commands()
{
    QFETCH(int, errorNumber);
    QFETCH(QByteArrayList, requests);
    QFETCH(QByteArrayList, answers);
    Sim sim(errorNumber);
    for (qsizetype i = 0; i < requests.size(); ++i)
        QCOMPARE(sim(requests.at(i)), answers.at(i));
}

// Two connections: each reads what it registered, from the one memory they share.
void TestPlcSimProtocol::monitorsBelongToTheConnection()
{
    Sim sim;
    plcsim::ClientState other;
    QCOMPARE(sim("MBS MR0 MR1"), QByteArray("OK"));
    QCOMPARE(sim("MWS DM200"), QByteArray("OK"));
    QCOMPARE(sim.protocol.execute("MBR", other), QByteArray("E1"));
    QCOMPARE(sim.protocol.execute("MWR", other), QByteArray("E1"));
    QCOMPARE(sim.protocol.execute("MBS MR1", other), QByteArray("OK"));
    QCOMPARE(sim.protocol.execute("ST MR1", other), QByteArray("OK"));
    QCOMPARE(sim.protocol.execute("WR DM200 9", other), QByteArray("OK"));
    QCOMPARE(sim("MBR"), QByteArray("0 1"));
    QCOMPARE(sim("MWR"), QByteArray("00009"));
    QCOMPARE(sim.protocol.execute("MBR", other), QByteArray("1"));
}

// The demo hears of each change once, and nothing of a repeated mode.
void TestPlcSimProtocol::modeChangesAreTold()
{
    Sim sim;
    QList<bool> told;
    sim.protocol.setModeListener([&told](bool run) { told.append(run); });
    for (const char *line : {"M1", "M0", "M0", "?M", "M1", "M1", "M0"})
        (void)sim(line);
    QCOMPARE(told, (QList<bool>{false, true, false}));
    QVERIFY(!sim.protocol.running());
}

QTEST_GUILESS_MAIN(TestPlcSimProtocol)
#include "tst_plcsim_protocol.moc"
