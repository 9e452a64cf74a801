// Tests of the PLC simulator, run against the real executable over loopback TCP.

#include "PlcSimProcess.h"
#include "Wine.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

// Drives the simulator from outside: each test sends request bytes through a TCP socket and
// compares the exact bytes, connection state or log lines that come back. The command table and
// the multi-client tests share one simulator started before the first test, so memory written by
// one table row is still there for the next. Tests that need options of their own start a separate
// simulator. Small helpers run the Qt event loop while they wait, which is what moves socket data.
// Tests that read the log start without --quiet.
constexpr int kTimeoutMs = PlcSimProcess::kTimeoutMs;

// Returns false only after the whole timeout, even when the connection is refused at once, because
// reaching the connected state is the one thing that ends the wait early.
bool connectClient(QTcpSocket &socket, quint16 port)
{
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                           kTimeoutMs);
}

// Collects bytes until `lines` CR LF-ended lines have arrived, the peer has closed, or the
// timeout has passed; whatever came is returned for the caller to compare.
QByteArray readLines(QTcpSocket &socket, int lines, int timeoutMs = kTimeoutMs)
{
    // The predicate both collects and tests, so bytes gathered in earlier rounds must live outside
    // it. The condition is checked before any waiting, so a call with lines of zero or less
    // returns at once. More lines than asked for may be returned, which lets an exact comparison
    // catch a surplus answer.
    QByteArray data;
    (void)QTest::qWaitFor(
        [&] {
            data += socket.readAll();
            return data.count("\r\n") >= lines ||
                   socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    // Picks up bytes that became readable after the last run of the predicate, for instance when
    // the wait ended by timeout.
    return data + socket.readAll();
}

// The write is merely queued here; the event loop inside readLines sends it. The count is that of
// expected answer lines, which may differ from the number of requests when the server closes
// early.
QByteArray exchange(QTcpSocket &socket, const QByteArray &request, int lines)
{
    socket.write(request);
    return readLines(socket, lines);
}

// Everything that arrives within `ms`, for checking that nothing (more) is sent.
QByteArray readFor(QTcpSocket &socket, int ms)
{
    // qWait processes events, so it also sends whatever the caller has just queued with write().
    QTest::qWait(ms);
    return socket.readAll();
}

// Bytes received before the close stay readable in the socket, so callers can check afterwards
// whether anything was sent ahead of it.
bool waitClosed(QTcpSocket &socket)
{
    return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                           kTimeoutMs);
}

// A literal that may hold NUL bytes.
template <qsizetype N> QByteArray bytes(const char (&text)[N])
{
    // N includes the terminating NUL of the literal, hence N - 1. Building the array from the
    // pointer alone would stop at the first embedded NUL and cut the test data short.
    return QByteArray(text, N - 1);
}

// How many log lines contain `text`, waiting until at least `atLeast` do or the timeout passes.
int countLogged(PlcSimProcess &sim, const QString &text, int atLeast = 1)
{
    // Matches substrings, so a search text has to be specific: " connected" with its leading space
    // does not match "disconnected".
    auto count = [&text](const QStringList &lines) { return int(lines.filter(text).size()); };
    // The full count is returned, not capped at atLeast, so a caller comparing for equality also
    // notices an event logged too often.
    return count(sim.logUntil([&](const QStringList &l) { return count(l) >= atLeast; }));
}

// The demo's log lines without time and source: "DM1000=1 MR10000=1", "MR10000=0", "paused".
QStringList demoSteps(const QStringList &lines)
{
    // Lines without the " demo " marker are dropped. The marker is six characters long, so at + 6
    // is where the step's own text begins.
    QStringList result;
    for (const QString &line : lines) {
        const qsizetype at = line.indexOf(QLatin1String(" demo "));
        if (at >= 0)
            result.append(line.mid(at + 6));
    }
    return result;
}

QByteArray repeated(const QByteArray &value, int count)
{
    // Joining puts single spaces between the values and none at the end, as block answers and
    // block writes need: "0" three times gives "0 0 0".
    QByteArrayList values;
    for (int i = 0; i < count; ++i)
        values.append(value);
    return values.join(' ');
}

} // namespace

// Qt Test runs the private slots in order of declaration, with initTestCase first and
// cleanupTestCase last. A slot whose name ends in _data is not a test itself but fills the table
// for the slot of the same name, which then runs once per row.
class TestPlcSim : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();

    void commands_data();
    void commands();
    void devicesAreShared();
    void linesSplitAcrossWrites();
    void overlongLine_data();
    void overlongLine();
    void binaryGarbage();
    void vanishingClients();
    void halfClose_data();
    void halfClose();

    void delay();
    void silent();
    void closeAfterRequest();
    void closeAfterResponse();
    void chunked();
    void fixedReply_data();
    void fixedReply();
    void noCrlf();
    void outage();
    void idleClientsReleaseSlots();
    void idleTimeoutCountsCompleteRequests();
    void idleTimeoutWaitsForDelayedAnswer();
    void maxClients_data();
    void maxClients();
    void connectionsInABurst();

    void startupValues();
    void invalidArguments_data();
    void invalidArguments();
    void help();
    void log();
    void logsClockAndMode();
    void demoCycle_data();
    void demoCycle();
    void demoPausesInProgramMode();
    void demoWaitsForTheAcknowledgement();
    void signalEndsCleanly_data();
    void signalEndsCleanly();

  private:
    // Serves the command table and the multi-client tests; rows use distinct devices.
    PlcSimProcess m_shared;
};

void TestPlcSim::initTestCase()
{
    // The table rows depend on these ranges: DM0 to DM99, the single relay MR500 and the single
    // word DM2000 answer writes with E4. A new row that writes must stay clear of them unless E4
    // is what it expects.
    QVERIFY2(m_shared.start({"--quiet", "--read-only", "DM0-DM99", "--read-only", "MR500",
                             "--read-only", "DM2000"}),
             qPrintable(m_shared.error()));
}

void TestPlcSim::cleanupTestCase()
{
    // Also the final check that the shared simulator outlived the garbage, overlong lines and
    // vanishing clients sent to it.
    QVERIFY(m_shared.stop());
}

void TestPlcSim::commands_data()
{
    // A request may hold several commands, each ended by CR, and expected holds their answers one
    // after another. The rows run in order against one memory, so a row that expects zeros needs
    // devices no earlier row has written.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");
    auto row = [](const char *tag, const QByteArray &request, const QByteArray &expected) {
        QTest::newRow(tag) << request << expected;
    };

    // Formats, defaults and the word layout of 32-bit values.
    row("default .U, zero-padded", "WR DM200 12\rRD DM200\r", "OK\r\n00012\r\n");
    row(".U upper bound", "WR DM201.U 65535\rRD DM201\r", "OK\r\n65535\r\n");
    // Signed and unsigned views share the same 16 bits: -1 written as .S reads back as 65535
    // without a suffix. Signed answers carry a sign and five digits, including the plus.
    row(".S sign", "WR DM202.S -1\rRD DM202.S\rRD DM202\rWR DM203.S +12\rRD DM203.S\r",
        "OK\r\n-00001\r\n65535\r\nOK\r\n+00012\r\n");
    row(".S bounds", "WRS DM204.S 2 -32768 32767\rRDS DM204.S 2\r", "OK\r\n-32768 +32767\r\n");
    // 65536 is 1 * 65536 + 0, so DM210 gets the low word 0 and DM211 the high word 1.
    row(".D low word first", "WR DM210.D 65536\rRDS DM210 2\rRD DM210.D\r",
        "OK\r\n00000 00001\r\n0000065536\r\n");
    row(".D upper bound", "WR DM212.D 4294967295\rRD DM212.D\r", "OK\r\n4294967295\r\n");
    // In hexadecimal the two bounds are 80000000 and 7FFFFFFF. With the low word first, the four
    // words read 0000 8000 FFFF 7FFF.
    row(".L bounds", "WRS DM220.L 2 -2147483648 2147483647\rRDS DM220.L 2\rRDS DM220.H 4\r",
        "OK\r\n-2147483648 +2147483647\r\n0000 8000 FFFF 7FFF\r\n");
    row(".L zero has a sign", "RD DM230.L\r", "+0000000000\r\n");
    row(".H", "WR DM240.H C\rRD DM240.H\rRD DM240\rWR DM241.H FFFF\rRD DM241.H\r",
        "OK\r\n000C\r\n00012\r\nOK\r\nFFFF\r\n");
    // 100000 is 186A0 in hexadecimal. A 16-bit read returns the low word, 86A0, which is 100000 -
    // 65536 = 34464.
    row("timer defaults to .D", "WR TC5 100000\rRD TC5\rRD TC5.U\rRD TC5.H\r",
        "OK\r\n0000100000\r\n34464\r\n86A0\r\n");
    row("counters default to .D", "WRS CS10 2 7 8\rRDS CS10 2\rRD CC3999\rRD TS0.L\r",
        "OK\r\n0000000007 0000000008\r\n0000000000\r\n+0000000000\r\n");
    // The high word must be cleared as well: 100000 has a high word of 1, and keeping it would
    // make the last answer 65541 instead of 5.
    row("16-bit write sets whole timer value", "WR TS20 100000\rWR TS20.U 5\rRD TS20\r",
        "OK\r\nOK\r\n0000000005\r\n");

    // Bit devices and their numbering.
    row("relay bits", "WR MR100 1\rRD MR100\rRD MR101\rWR MR100 0\rRD MR100\r",
        "OK\r\n1\r\n0\r\nOK\r\n0\r\n");
    row("bare number is an R relay", "WR 1015 1\rRD R1015\r", "OK\r\n1\r\n");
    // The last two digits of a relay number are its bit, 00 to 15, so R400 follows R315. The read
    // from R314 therefore covers R314, R315, R400 and R401.
    row("relay bit 15 carries to next channel", "WRS R315 2 1 1\rRDS R314 4\rRD R400\r",
        "OK\r\n0 1 1 0\r\n1\r\n");
    // B numbers are hexadecimal throughout, so the device after B1F is B20 and the three bits read
    // are B1E, B1F and B20.
    row("hex-numbered bits", "WR B1F 1\rRDS B1E 3\rWR VB1A0 1\rRD VB1A0\r",
        "OK\r\n0 1 0\r\nOK\r\n1\r\n");
    row("hex-numbered words", "WR W7FF 7\rRD W7FF\rRD W7FE\r", "OK\r\n00007\r\n00000\r\n");

    // Block commands and the count limits.
    row("WRS then RDS", "WRS EM300 3 1 2 3\rRDS EM300 3\rRD EM302\r",
        "OK\r\n00001 00002 00003\r\n00003\r\n");
    row("RDS 1000 words", "RDS ZF0 1000\r", repeated("00000", 1000) + "\r\n");
    // 500 values of two words each make the same 1000 words as the row above; 501 is refused
    // further down.
    row("RDS 500 .D", "RDS ZF0.D 500\r", repeated("0000000000", 500) + "\r\n");
    row("RDS 1000 bits", "RDS LR0 1000\r", repeated("0", 1000) + "\r\n");
    row("count 0", "RDS DM0 0\r", "E0\r\n");
    row("count 1001", "RDS DM0 1001\r", "E0\r\n");
    row("count 501 with .D", "RDS DM0.D 501\r", "E0\r\n");
    // A timer counts as a 32-bit value even without a suffix, so the limit of 500 applies to it
    // and not the limit of 1000.
    row("count 501 on timer (.D by default)", "RDS TC0 501\r", "E0\r\n");
    // DM65534 is the last word. Five words from DM65530 just reach it, while a sixth would be
    // DM65535.
    row("range past the end", "RDS DM65530 6\rRDS DM65530 5\r",
        "E0\r\n" + repeated("00000", 5) + "\r\n");
    // A .D access also takes the following word, so the last number that can start one is DM65533,
    // one below the last word.
    row(".D needs two words", "RD DM65534.D\rRD DM65533.D\r", "E0\r\n0000000000\r\n");
    row("WRS past the end", "WRS DM65534 2 1 1\r", "E0\r\n");
    // Separates a count that is not plain digits, E1, from a well-formed count out of range, E0.
    // Even +1 is refused as malformed.
    row("count not a number", "RDS DM0 X\rRDS DM0 -1\rRDS DM0 +1\r", "E1\r\nE1\r\nE1\r\n");

    row("?K ?M", "?K\r?M\r", "55\r\n1\r\n");

    // One row per command beyond reads and writes; their cases are in tst_plcsim_protocol.
    row("RDE WRE", "WRE EM400 2 7 8\rRDE EM400 2\rRDE EM400 0\r", "OK\r\n00007 00008\r\nE0\r\n");
    // The line is 6015 bytes long without its CR: 16 for the command, 5000 digits and 999 spaces.
    // That lies under the 8192-byte line limit, so the largest block write fits into one line.
    row("WRS of 1000 .U values", "WRS ZF1000 1000 " + repeated("65535", 1000) + "\rRD ZF1999\r",
        "OK\r\n65535\r\n");
    // Value 500 starts at 3000 + 499 * 2 = 3998. ZF4000.L is read as well to show that the write
    // stopped there.
    row("WRS of 500 .L values",
        "WRS ZF3000.L 500 " + repeated("-2147483648", 500) + "\rRD ZF3998.L\rRD ZF4000.L\r",
        "OK\r\n-2147483648\r\n+0000000000\r\n");
    // The last two commands show both refusals: a word device is the wrong kind for ST and gives
    // E1, while a relay marked read-only gives E4.
    row("ST RS", "ST MR3000\rRD MR3000\rRS MR3000\rRD MR3000\rST DM3000\rST MR500\r",
        "OK\r\n1\r\nOK\r\n0\r\nE1\r\nE4\r\n");
    // Sixteen relays from MR3100 end at MR3115. Resetting fourteen from MR3101 leaves the two
    // outer ones set, and the 17th value read is MR3200, which was not touched. A count of 17 is
    // too many for STS although RDS accepts it.
    row("STS RSS", "STS MR3100 16\rRSS MR3101 14\rRDS MR3100 17\rSTS MR3100 17\r",
        "OK\r\nOK\r\n1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 0\r\nE0\r\n");
    // The mode belongs to the shared simulator, so this row has to end in RUN again; later rows
    // and tests expect ?M to answer 1.
    row("M0 M1 ?M", "M0\r?M\rM1\r?M\rM0 1\r", "OK\r\n0\r\nOK\r\n1\r\nE1\r\n");
    row("?E ER", "?E\rER\r?E\r?E 1\r", "000\r\nOK\r\n000\r\nE1\r\n");
    // The fields are year, month, day, hour, minute, second and weekday. The second line names 29
    // February 2026, which does not exist because 2026 is not a leap year.
    row("WRT", "WRT 26 12 30 10 28 49 3\rWRT 26 02 29 10 28 49 3\r", "OK\r\nE1\r\n");
    // Reading before anything is registered gives E1, so the first answer also shows that the
    // connection began without a registration.
    row("MBS MBR", "MBR\rMBS MR3200 MR3201\rST MR3201\rMBR\r", "E1\r\nOK\r\nOK\r\n0 1\r\n");
    // Each registered device keeps its own format: the same value 10 comes back as 00010 for EM500
    // and as 000A for EM501.H.
    row("MWS MWR", "MWR\rMWS EM500 EM501.H\rWRS EM500 2 10 10\rMWR\r",
        "E1\r\nOK\r\nOK\r\n00010 000A\r\n");
    // The rows before registered on connections of their own.
    row("registrations are per connection", "MBR\rMWR\r", "E1\r\nE1\r\n");
    // If the LF were taken as part of the next line, the second request would be LF followed by ?K
    // and would answer E1.
    row("LF after CR ignored", "?M\r\n?K\r\n?M\r", "1\r\n55\r\n1\r\n");

    // Highest number of each type, then the first one past it.
    struct Limit {
        // The zero field is what an unwritten device of that type answers, which also pins its
        // default format: one digit for bits, five for 16-bit words, ten for timers and counters.
        const char *last, *beyond, *zero;
    };
    // The pair Z1 and Z0 probes the lower end, because Z numbers start at 1. The last devices
    // listed here must not be written by any other row, or they would no longer read as zero.
    const Limit limits[] = {
        {"R199915", "R200000", "0"},
        {"199915", "200000", "0"},
        {"MR399915", "MR400000", "0"},
        {"LR99915", "LR100000", "0"},
        {"CR7915", "CR8000", "0"},
        {"B7FFF", "B8000", "0"},
        {"VBF9FF", "VBFA00", "0"},
        {"DM65534", "DM65535", "00000"},
        {"EM65534", "EM65535", "00000"},
        {"FM32767", "FM32768", "00000"},
        {"ZF524287", "ZF524288", "00000"},
        {"W7FFF", "W8000", "00000"},
        {"TM511", "TM512", "00000"},
        {"Z12", "Z13", "00000"},
        {"Z1", "Z0", "00000"},
        {"AT7", "AT8", "00000"},
        {"CM5999", "CM6000", "00000"},
        {"VM589823", "VM589824", "00000"},
        {"TC3999", "TC4000", "0000000000"},
        {"TS3999", "TS4000", "0000000000"},
        {"CC3999", "CC4000", "0000000000"},
        {"CS3999", "CS4000", "0000000000"},
    };
    for (const Limit &l : limits) {
        // The tag is built from the number past the limit, which differs in each entry, so a
        // failure names the exact device. Reading the last valid one first shows that the limit is
        // not set too low.
        QTest::addRow("range %s", l.beyond)
            << "RD " + QByteArray(l.last) + "\rRD " + l.beyond + '\r'
            << QByteArray(l.zero) + "\r\nE0\r\n";
    }
    // Bit numbers run from 00 to 15 within a channel, so 16 and 99 do not exist although the
    // numbers lie well inside the type's range.
    row("relay bit above 15", "RD MR16\rRD R99\rRD MR10016\r", "E0\r\nE0\r\nE0\r\n");
    // A letter in a decimal-numbered device counts as a bad number, E0, and not as a malformed
    // line, E1. The same digits would be valid for B or W devices.
    row("A-F in decimal number", "RD DM1A\rRD 1A\rRD MRF\r", "E0\r\nE0\r\nE0\r\n");
    // The number exceeds even an unsigned 64-bit integer, so a parser that wrapped around could
    // land on a valid device. It has to answer E0 instead.
    row("huge number", "RD DM99999999999999999999\r", "E0\r\n");

    // Malformed lines.
    row("unknown command", "XX\r?X\r", "E1\r\nE1\r\n");
    row("lower-case command", "rd DM0\r", "E1\r\n");
    row("lower-case device", "RD dm0\r", "E1\r\n");
    row("unknown type", "RD XY0\r", "E1\r\n");
    row("type without number", "RD DM\r", "E1\r\n");
    row("missing field", "RD\rWR DM500\rRDS DM0\r", "E1\r\nE1\r\nE1\r\n");
    row("extra field", "RD DM0 1\r?K 1\r", "E1\r\nE1\r\n");
    row("double space", "RD  DM0\r", "E1\r\n");
    row("trailing space", "?K \r", "E1\r\n");
    row("empty line", "\r", "E1\r\n");
    // The suffix has to be one known upper-case letter; an empty, lower-case or doubled one makes
    // the line malformed.
    row("bad suffix", "RD DM0.X\rRD DM0.u\rRD DM0.\rRD DM0.UU\r", "E1\r\nE1\r\nE1\r\nE1\r\n");
    row("suffix on bit device", "RD MR0.U\rRD R0.H\r", "E1\r\nE1\r\n");
    row("WRS too few values", "WRS DM500 3 1 2\r", "E1\r\n");
    row("WRS too many values", "WRS DM500 2 1 2 3\r", "E1\r\n");
    // The bad value comes last, so the zeros read back prove that all values are checked before
    // the first one is stored.
    row("rejected WRS writes nothing", "WRS DM600 3 1 2 70000\rRDS DM600 3\r",
        "E1\r\n00000 00000 00000\r\n");
    // Mostly values one step outside the range of their format, such as 65536 for .U and -32769
    // for .S. The rest are forms that a lenient number parser might accept: a fraction, lower-case
    // hexadecimal, or 01 for a bit.
    const char *badValues[] = {
        "WR DM500 65536",
        "WR DM500 -1",
        "WR DM500 1.5",
        "WR DM500 x",
        "WR DM500.S 32768",
        "WR DM500.S -32769",
        "WR DM500.D 4294967296",
        "WR DM500.L 2147483648",
        "WR DM500.L -2147483649",
        "WR DM500.H 10000",
        "WR DM500.H G",
        "WR DM500.H c",
        "WR MR0 2",
        "WR MR0 01",
    };
    for (const char *line : badValues)
        QTest::addRow("value: %s", line) << QByteArray(line) + '\r' << QByteArray("E1\r\n");

    // Devices marked read-only.
    row("read-only word", "WR DM50 1\rRD DM50\r", "E4\r\n00000\r\n");
    // DM100 keeps the value 1 from here on, which is why the WRS row below checks DM101 instead.
    row("read-only range ends at DM99", "WR DM99 1\rWR DM100 1\rRD DM100\r",
        "E4\r\nOK\r\n00001\r\n");
    // DM1999.D also covers DM2000, which is read-only, and two .D values from DM1997 reach DM2000
    // too. DM1999 still reads 0, so the writable half was not stored either.
    row(".D whose high word is read-only", "WR DM1999.D 1\rWRS DM1997.D 2 1 1\rRD DM1999\r",
        "E4\r\nE4\r\n00000\r\n");
    // The range DM98 to DM101 begins read-only and ends writable. The zero in DM101 shows that the
    // writable part was left alone as well.
    row("WRS into read-only writes nothing", "WRS DM98 4 1 1 1 1\rRD DM101\r", "E4\r\n00000\r\n");
    row("read-only single relay", "WR MR500 1\rWR MR501 1\rRD MR501\r", "E4\r\nOK\r\n1\r\n");
    // Both errors apply to this line, and the row fixes their order: the value is judged before
    // the write permission.
    row("malformed value wins over read-only", "WR DM50 X\r", "E1\r\n");
}

void TestPlcSim::commands()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);
    QTcpSocket client;
    QVERIFY(connectClient(client, m_shared.port()));
    // Every row gets a fresh connection, so monitor registrations do not carry over. The wait
    // length comes from the CR LF count of the expected answer, so a missing line shows up as a
    // timeout and then a mismatch.
    QCOMPARE(exchange(client, request, int(expected.count("\r\n"))), expected);
}

// Several clients at once see one memory, and a client sitting on half a line holds up nobody.
void TestPlcSim::devicesAreShared()
{
    constexpr int kClients = 5;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        QVERIFY(connectClient(*clients.back(), m_shared.port()));
    }
    // There is no CR yet, so the server must keep this half line for client 0 while it serves the
    // others.
    clients[0]->write("RDS EM1000 ");
    for (int i = 1; i < kClients; ++i)
        clients[i]->write("WR EM" + QByteArray::number(1000 + i) + ' ' +
                          QByteArray::number(i * 11) + '\r');
    // All four OKs are awaited before client 0 completes its line, so the writes are certain to
    // precede the read.
    for (int i = 1; i < kClients; ++i)
        QCOMPARE(readLines(*clients[i], 1), QByteArray("OK\r\n"));
    // Completes the line to "RDS EM1000 5". EM1000 was not written, and EM1001 to EM1004 hold 11
    // times their client number.
    QCOMPARE(exchange(*clients[0], "5\r", 1), QByteArray("00000 00011 00022 00033 00044\r\n"));
    QCOMPARE(exchange(*clients[4], "RD EM1001\r", 1), QByteArray("00011\r\n"));
}

// TCP gives no message boundaries: a line, and the LF after its CR, may come in pieces.
void TestPlcSim::linesSplitAcrossWrites()
{
    QTcpSocket client;
    QVERIFY(connectClient(client, m_shared.port()));
    // Together these make the requests RD EM2000.H, ?M and ?K. One LF arrives alone and the other
    // at the head of the next request; neither may start a line of its own.
    const QByteArrayList pieces = {"R", "D EM2", "000.H\r", "\n", "?", "M\r", "\n?K\r"};
    QByteArray received;
    for (const QByteArray &piece : pieces) {
        client.write(piece);
        // The pause lets each piece leave on its own; without it the socket would gather the
        // writes into one segment.
        received += readFor(client, 20);
    }
    // Some answers may already have come during the pauses. When all three have, the count is zero
    // and the call returns at once.
    received += readLines(client, 3 - int(received.count("\r\n")));
    QCOMPARE(received, QByteArray("0000\r\n1\r\n55\r\n"));
}

void TestPlcSim::overlongLine_data()
{
    // The length excludes the CR, so 8192 is the longest accepted line. Accepted lines of the
    // letter A still answer E1, as an unknown command, but leave the connection open.
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("closed");
    QTest::newRow("1024 bytes is a line") << 1024 << false;
    QTest::newRow("1025 bytes is a line") << 1025 << false;
    QTest::newRow("8192 bytes is a line") << 8192 << false;
    QTest::newRow("8193 bytes") << 8193 << true;
    QTest::newRow("100000 bytes") << 100000 << true;
}

void TestPlcSim::overlongLine()
{
    SKIP_UNDER_WINE("Wine does not always report the simulator closing a connection");
    QFETCH(int, length);
    QFETCH(bool, closed);
    QTcpSocket client;
    QVERIFY(connectClient(client, m_shared.port()));
    // The overlong case is sent without a CR: the server has to answer and close as soon as the
    // limit is passed, not wait for an end that may not come.
    client.write(QByteArray(length, 'A') + (closed ? "" : "\r"));
    QCOMPARE(readLines(client, 1), QByteArray("E1\r\n"));
    if (closed) {
        QVERIFY(waitClosed(client));
    } else {
        // A second request tells the two kinds of E1 apart: after an ordinary malformed line the
        // connection goes on working.
        QCOMPARE(exchange(client, "?M\r", 1), QByteArray("1\r\n"));
    }
}

void TestPlcSim::binaryGarbage()
{
    QByteArray garbage;
    for (int b = 0; b < 256; ++b) {
        // CR is left out because it would split the garbage into two lines and change the number
        // of answers.
        if (b != '\r')
            garbage += char(b);
    }
    QTcpSocket client;
    QVERIFY(connectClient(client, m_shared.port()));
    // Three answers are due: E1 for the 255 garbage bytes, E1 for the line with a NUL where the
    // space belongs, and 1 for the valid request that follows on the same connection.
    QCOMPARE(exchange(client, garbage + bytes("\rRD\0DM0\r?M\r"), 3),
             QByteArray("E1\r\nE1\r\n1\r\n"));
}

// Clients that go away mid-line, by the hundred, leave the server serving everybody else.
void TestPlcSim::vanishingClients()
{
    QTcpSocket patient;
    QVERIFY(connectClient(patient, m_shared.port()));
    // Holds a half line open across the whole disturbance; it is completed with "01" at the end
    // and then reads EM2001.
    patient.write("RD EM20");

    constexpr int kClients = 300;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), m_shared.port());
    }
    // All connects are started before any is waited for, so the 300 clients exist at the same
    // time.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(clients.begin(), clients.end(), [](const auto &c) {
                return c->state() == QAbstractSocket::ConnectedState;
            });
        },
        kTimeoutMs));
    for (int i = 0; i < kClients; ++i) {
        clients[i]->write(bytes("WR DM7\0\xff") + QByteArray(i % 50, char(0xff)));
        // abort() discards data still in Qt's buffer, so without the flush the aborting clients
        // would send nothing at all.
        clients[i]->flush();
        // Odd clients drop the connection abruptly and even ones close in the orderly way, so the
        // server meets both kinds of ending in the middle of a line.
        if (i % 2)
            clients[i]->abort();
        else
            clients[i]->disconnectFromHost();
    }
    clients.clear();

    QCOMPARE(exchange(patient, "01\r", 1), QByteArray("00000\r\n"));
    QTcpSocket late;
    QVERIFY(connectClient(late, m_shared.port()));
    QCOMPARE(exchange(late, "?M\r", 1), QByteArray("1\r\n"));
}

void TestPlcSim::halfClose_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");
    // The number of connections made one after another for the case, so that an answer lost only
    // now and then still has a chance to show.
    QTest::addColumn<int>("clients");
    QTest::newRow("one request") << QStringList{} << QByteArray("RD DM0\r")
                                 << QByteArray("00000\r\n") << 200;
    QTest::newRow("pipelined") << QStringList{} << QByteArray("RD DM0\r?K\r?M\r")
                               << QByteArray("00000\r\n55\r\n1\r\n") << 50;
    QTest::newRow("long answer") << QStringList{} << QByteArray("RDS DM0 1000\r")
                                 << repeated("00000", 1000) + "\r\n"
                                 << 20;
    // The answer is still to come when the end of the request stream arrives.
    QTest::newRow("delayed") << QStringList{"--delay", "50"} << QByteArray("RD DM0\r?M\r")
                             << QByteArray("00000\r\n1\r\n") << 10;
    QTest::newRow("chunked") << QStringList{"--chunk", "2", "--chunk-gap", "10"}
                             << QByteArray("RD DM0\r") << QByteArray("00000\r\n") << 10;
    // Two requests are sent but one answer is expected, because the option closes the connection
    // after the first.
    QTest::newRow("close after response")
        << QStringList{"--close-after-response"} << QByteArray("RD DM0\r?M\r")
        << QByteArray("00000\r\n") << 20;
}

// A client may send its request and shut its sending side at once; the answer must still arrive
// in full, and then the server closes its side too.
void TestPlcSim::halfClose()
{
#ifdef Q_OS_UNIX
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);
    QFETCH(int, clients);
    PlcSimProcess sim;
    QVERIFY2(sim.start(QStringList{"--quiet"} + arguments), qPrintable(sim.error()));
    const int lines = int(expected.count("\r\n"));
    int answered = 0;
    QByteArray firstWrong;
    for (int i = 0; i < clients; ++i) {
        QTcpSocket client;
        QVERIFY(connectClient(client, sim.port()));
        client.write(request);
        // shutdown() works on the descriptor below Qt and knows nothing of Qt's write buffer. The
        // request has to be handed to the kernel first, or it could not be sent any more.
        QVERIFY(client.waitForBytesWritten(kTimeoutMs));
        QCOMPARE(::shutdown(int(client.socketDescriptor()), SHUT_WR), 0);
        // Mismatches are counted instead of failing at once, so the final message can tell how
        // many connections went wrong and show the first wrong answer, cut to 80 bytes.
        const QByteArray got = readLines(client, lines);
        if (got == expected)
            ++answered;
        else if (firstWrong.isNull())
            firstWrong = got.isEmpty() ? QByteArray("(nothing)") : got.left(80);
        // The test has shut down just its sending side, so the socket reaches the unconnected
        // state when the server closes in turn.
        QVERIFY(waitClosed(client));
    }
    QVERIFY2(answered == clients, qPrintable(QStringLiteral("%1 of %2 answered; first wrong: %3")
                                                 .arg(answered)
                                                 .arg(clients)
                                                 .arg(QString::fromLatin1(firstWrong))));
    QVERIFY(sim.stop());
#else
    QSKIP("half-closing a socket needs the POSIX shutdown() call");
#endif
}

void TestPlcSim::delay()
{
    constexpr int kDelayMs = 300;
    PlcSimProcess sim;
    QVERIFY2(sim.start({"--quiet", "--delay", QString::number(kDelayMs)}), qPrintable(sim.error()));

    // A client leaving during the delay must not take the server down.
    {
        QTcpSocket leaver;
        QVERIFY(connectClient(leaver, sim.port()));
        leaver.write("?M\r");
        // Pushes the request to the kernel before the abort, since data still in Qt's buffer would
        // be discarded.
        leaver.flush();
        leaver.abort();
    }

    QTcpSocket client;
    QVERIFY(connectClient(client, sim.port()));
    QElapsedTimer clock;
    clock.start();
    // Both requests go out together, but the second delay starts only after the first answer, so
    // the pair takes about two delays.
    client.write("?M\r?K\r");
    // 100 ms is well inside the 300 ms delay, so any byte here means an answer came too early.
    QCOMPARE(readFor(client, 100), QByteArray());
    QCOMPARE(readLines(client, 2), QByteArray("1\r\n55\r\n"));
    // Timers may fire a little early; each answer waits for its own delay, in order.
    QVERIFY2(clock.elapsed() >= 2 * kDelayMs * 9 / 10,
             qPrintable(QString::number(clock.elapsed())));
    QVERIFY(sim.stop());
}

void TestPlcSim::silent()
{
    PlcSimProcess sim;
    QVERIFY2(sim.start({"--quiet", "--silent"}), qPrintable(sim.error()));
    QTcpSocket client;
    QVERIFY(connectClient(client, sim.port()));
    client.write(repeated("?M\rRD DM0\r", 200));
    QCOMPARE(readFor(client, 300), QByteArray());
    // Silence must not be the result of a closed connection; the client has to see an open one
    // that gives no answer.
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    QVERIFY(sim.stop());
}

void TestPlcSim::closeAfterRequest()
{
    PlcSimProcess sim;
    QVERIFY2(sim.start({"--quiet", "--close-after-request"}), qPrintable(sim.error()));
    QTcpSocket client;
    QVERIFY(connectClient(client, sim.port()));
    client.write("?M");
    QCOMPARE(readFor(client, 100), QByteArray());
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState); // half a line is not a request
    client.write("\r");
    QVERIFY(waitClosed(client));
    // Checked after the close, when everything the server sent has arrived: the request was taken
    // but not answered.
    QCOMPARE(client.readAll(), QByteArray());
    QVERIFY(sim.stop());
}

void TestPlcSim::closeAfterResponse()
{
    PlcSimProcess sim;
    QVERIFY2(sim.start({"--quiet", "--close-after-response"}), qPrintable(sim.error()));
    QTcpSocket client;
    QVERIFY(connectClient(client, sim.port()));
    client.write("?M\r?K\r");
    // Two lines are asked for, but the close ends the wait after the first. The state check below
    // confirms this, as a timeout would have left the socket connected.
    QCOMPARE(readLines(client, 2), QByteArray("1\r\n"));
    QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(sim.stop());
}

void TestPlcSim::chunked()
{
    constexpr int kChunk = 3;
    PlcSimProcess sim;
    QVERIFY2(sim.start({"--quiet", "--chunk", QString::number(kChunk), "--chunk-gap", "100"}),
             qPrintable(sim.error()));
    QTcpSocket client;
    QVERIFY(connectClient(client, sim.port()));
    client.write("RD DM0\r");

    // Seven bytes in chunks of three are sent as 3, 3 and 1.
    const QByteArray expected = "00000\r\n";
    QByteArrayList pieces;
    QByteArray all;
    (void)QTest::qWaitFor(
        [&] {
            // Each non-empty read is kept as one piece, so the list shows how the answer was
            // divided when it arrived.
            const QByteArray piece = client.readAll();
            if (!piece.isEmpty()) {
                pieces.append(piece);
                all += piece;
            }
            return all.size() >= expected.size();
        },
        kTimeoutMs);
    QCOMPARE(all, expected);
    // Segments 100 ms apart arrive apart; a slow reader may merge some, but only at their edges.
    QVERIFY2(pieces.size() >= 2, pieces.join('|').constData());
    // Merged chunks still give a multiple of three, such as 6 and then 1. The last piece is left
    // out of the check because it holds the remainder.
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i)
        QCOMPARE(pieces.at(i).size() % kChunk, 0);
    QVERIFY(sim.stop());
}

void TestPlcSim::fixedReply_data()
{
    QTest::addColumn<QString>("reply");
    // Includes texts that are no valid answer to the requests, since the reply has to be sent as
    // given, whatever was asked.
    for (const char *reply : {"E1", "OK", "1 2", "#garbage~"})
        QTest::newRow(reply) << QString::fromLatin1(reply);
}

void TestPlcSim::fixedReply()
{
    QFETCH(QString, reply);
    PlcSimProcess sim;
    QVERIFY2(sim.start({"--quiet", "--reply", reply}), qPrintable(sim.error()));
    QTcpSocket client;
    QVERIFY(connectClient(client, sim.port()));
    const QByteArray line = reply.toLatin1() + "\r\n";
    QCOMPARE(exchange(client, "?M\rRD DM0\r", 2), line + line);
    QVERIFY(sim.stop());
}

void TestPlcSim::noCrlf()
{
    PlcSimProcess sim;
    QVERIFY2(sim.start({"--quiet", "--no-crlf"}), qPrintable(sim.error()));
    QTcpSocket client;
    QVERIFY(connectClient(client, sim.port()));
    client.write("?M\r?K\r");
    QByteArray received;
    (void)QTest::qWaitFor(
        [&] {
            // readLines cannot be used here because it waits for CR LF. The bytes are counted
            // instead: "1" and "55" run together as three.
            received += client.readAll();
            return received.size() >= 3;
        },
        kTimeoutMs);
    // Waits a little longer so that a line ending or any other extra byte would still be noticed.
    received += readFor(client, 200);
    QCOMPARE(received, QByteArray("155"));
    QVERIFY(sim.stop());
}

// The listener stays open through the outage: connections are taken and cut, not refused, and
// the same port serves again afterwards.
void TestPlcSim::outage()
{
    SKIP_UNDER_WINE("Wine does not always report the simulator closing a connection");
    PlcSimProcess sim;
    // The outage starts after one second and lasts two. The first exchange has to finish within
    // that first second, and the three connection attempts below within the two that follow.
    QVERIFY2(sim.start({"--outage", "1,2"}), qPrintable(sim.error()));
    auto logged = [&sim](const char *text) {
        return countLogged(sim, QString::fromLatin1(text)) >= 1;
    };

    QTcpSocket before;
    QVERIFY(connectClient(before, sim.port()));
    QCOMPARE(exchange(before, "RD DM0\r", 1), QByteArray("00000\r\n"));
    QVERIFY(waitClosed(before)); // open when the outage begins
    QVERIFY(logged(" outage begins"));

    for (int i = 0; i < 3; ++i) {
        QTcpSocket during;
        during.connectToHost(QHostAddress(QHostAddress::LocalHost), sim.port());
        during.write("RD DM0\r");
        // The state leaves unconnected as soon as connectToHost is called, so reaching it again
        // means the attempt has ended, either cut or failed. The error check below rules out a
        // refusal.
        QVERIFY(waitClosed(during));
        QCOMPARE(during.readAll(), QByteArray());
        QVERIFY2(during.error() != QAbstractSocket::ConnectionRefusedError,
                 qPrintable(during.errorString()));
    }

    QVERIFY(logged(" outage ends"));
    QTcpSocket after;
    QVERIFY(connectClient(after, sim.port()));
    QCOMPARE(exchange(after, "RD DM0\r?M\r", 2), QByteArray("00000\r\n1\r\n"));
    QCOMPARE(after.state(), QAbstractSocket::ConnectedState);
    QVERIFY(sim.stop());
}

// Clients that connect and never ask anything must not keep the client limit used up for ever.
void TestPlcSim::idleClientsReleaseSlots()
{
    SKIP_UNDER_WINE("Wine does not always report the simulator closing a connection");
    constexpr int kClientLimit = 500; // the simulator's own limit
    // Each batch is accepted before the next is sent, so the listen backlog never overflows and
    // no connection waits a second for a SYN retry.
    constexpr int kBatch = 25;
    // Holding every slot takes well under a second, but the machine may be busy.
    constexpr int kIdleSeconds = 2;
    PlcSimProcess sim;
    QVERIFY2(sim.start({"--idle-timeout", QString::number(kIdleSeconds)}), qPrintable(sim.error()));
    auto logged = [&sim](const QString &text, int atLeast) {
        return countLogged(sim, text, atLeast);
    };

    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // 500 divides evenly by the batch size of 25, so the loop stops after 20 batches with exactly
    // the limit connected.
    while (idle.size() < kClientLimit) {
        for (int i = 0; i < kBatch; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), sim.port());
        }
        // Waiting for the log lines, not for the client sockets, makes sure the simulator itself
        // has accepted the batch; the kernel completes a connect before that.
        QCOMPARE(logged(" connected", int(idle.size())), int(idle.size()));
    }

    QTcpSocket extra;
    // This is client 501. It is accepted by the kernel and then closed without an answer, so the
    // log line is what shows the reason.
    extra.connectToHost(QHostAddress(QHostAddress::LocalHost), sim.port());
    extra.write("?M\r");
    QVERIFY(waitClosed(extra));
    QCOMPARE(extra.readAll(), QByteArray());
    QCOMPARE(logged("refused: too many clients", 1), 1);
    // Only meaningful while the first idle clients are still inside their time.
    QVERIFY2(clock.elapsed() < kIdleSeconds * 1000, qPrintable(QString::number(clock.elapsed())));

    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(idle.begin(), idle.end(), [](const auto &c) {
                return c->state() == QAbstractSocket::UnconnectedState;
            });
        },
        kTimeoutMs));
    const QString idleLine = QStringLiteral(" idle for %1 s").arg(kIdleSeconds);
    // One idle line per client shows that the idle timeout closed them all, and not some other
    // cause. The new client after it shows that the slots are free again.
    QCOMPARE(logged(idleLine, kClientLimit), kClientLimit);
    QTcpSocket late;
    QVERIFY(connectClient(late, sim.port()));
    QCOMPARE(exchange(late, "?M\r", 1), QByteArray("1\r\n"));
    QVERIFY(sim.stop());
}

// Each complete request restarts the clock; bytes that never make a line do not.
void TestPlcSim::idleTimeoutCountsCompleteRequests()
{
    PlcSimProcess sim;
    QVERIFY2(sim.start({"--quiet", "--idle-timeout", "1"}), qPrintable(sim.error()));
    QTcpSocket active;
    QTcpSocket dribbler;
    QVERIFY(connectClient(active, sim.port()));
    QVERIFY(connectClient(dribbler, sim.port()));
    QElapsedTimer clock;
    clock.start();
    // Six rounds of 500 ms last about three seconds, three times the timeout. Both clients send in
    // each round, but only the active one completes a line.
    for (int round = 0; round < 6; ++round) {
        QCOMPARE(exchange(active, "?M\r", 1), QByteArray("1\r\n"));
        // The server closes this socket partway through the loop, after which there is nothing
        // left to write to.
        if (dribbler.state() == QAbstractSocket::ConnectedState)
            dribbler.write("RD ");
        QTest::qWait(500);
    }
    QCOMPARE(active.state(), QAbstractSocket::ConnectedState);
    // Guards the test itself: the active client's open connection proves nothing unless clearly
    // more than the one-second timeout has passed.
    QVERIFY2(clock.elapsed() >= 2500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(dribbler.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(dribbler.readAll(), QByteArray());
    QVERIFY(sim.stop());
}

// The client is waiting for the simulator then, not idle.
void TestPlcSim::idleTimeoutWaitsForDelayedAnswer()
{
    PlcSimProcess sim;
    // The delay of 1.2 s is more than twice the idle timeout of 0.5 s, so a clock that kept
    // running while the answer was pending would cut the client before it came.
    QVERIFY2(sim.start({"--quiet", "--idle-timeout", "0.5", "--delay", "1200"}),
             qPrintable(sim.error()));
    QTcpSocket client;
    QVERIFY(connectClient(client, sim.port()));
    QCOMPARE(exchange(client, "?M\r", 1), QByteArray("1\r\n"));
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    QVERIFY(waitClosed(client)); // idle again once answered
    QVERIFY(sim.stop());
}

void TestPlcSim::maxClients_data()
{
    QTest::addColumn<int>("limit");
    QTest::newRow("1") << 1;
    QTest::newRow("3") << 3;
}

// Beyond the limit a connection is closed unanswered; a slot freed by a leaving client serves
// the next one.
void TestPlcSim::maxClients()
{
    SKIP_UNDER_WINE("Wine does not always report the simulator closing a connection");
    QFETCH(int, limit);
    PlcSimProcess sim;
    QVERIFY2(sim.start({"--max-clients", QString::number(limit)}), qPrintable(sim.error()));
    auto count = [&sim](const char *text, int atLeast) {
        return countLogged(sim, QString::fromLatin1(text), atLeast);
    };

    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < limit; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        QVERIFY(connectClient(*held.back(), sim.port()));
        // An answered request proves that the simulator has given this client a slot; a completed
        // connect alone proves only that the kernel took it.
        QCOMPARE(exchange(*held.back(), "?M\r", 1), QByteArray("1\r\n"));
    }
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QTcpSocket extra;
        extra.connectToHost(QHostAddress(QHostAddress::LocalHost), sim.port());
        extra.write("?M\r");
        QVERIFY(waitClosed(extra));
        QCOMPARE(extra.readAll(), QByteArray());
        // Equality with the attempt number means one log line per refused connection, no fewer and
        // no more.
        QCOMPARE(count("refused: too many clients", attempt), attempt);
    }
    for (const auto &client : held) // still served
        QCOMPARE(exchange(*client, "?K\r", 1), QByteArray("55\r\n"));

    held.front()->disconnectFromHost();
    QVERIFY(waitClosed(*held.front()));
    // The client sees its own close before the simulator need have noticed it. Waiting for the log
    // line makes sure the slot is free before the next client connects.
    QCOMPARE(count(" disconnected", 1), 1);
    QTcpSocket next;
    QVERIFY(connectClient(next, sim.port()));
    QCOMPARE(exchange(next, "?M\r", 1), QByteArray("1\r\n"));
    QCOMPARE(next.state(), QAbstractSocket::ConnectedState);
    // Still two after the newcomer was served, so its connection was not refused at first.
    QCOMPARE(count("refused: too many clients", 2), 2);
    QVERIFY(sim.stop());
}

// Stations that tick together connect together. While the simulator is stopped (SIGSTOP) only the
// kernel completes connects, as many as its listen queue holds: all 600 must be connected (beyond
// Qt's default queue of 50 a SYN is dropped and the station waits out its connect limit), and
// once the simulator runs again it answers every one of them.
void TestPlcSim::connectionsInABurst()
{
#ifndef Q_OS_UNIX
    QSKIP("stopping the simulator needs POSIX signals");
#else
    constexpr int kConnections = 600;
    PlcSimProcess sim;
    // The limit is raised above the 600 connections, because the default of 500 clients would
    // refuse some of them.
    QVERIFY2(sim.start({"--quiet", "--max-clients", "1000"}), qPrintable(sim.error()));
    const auto pid = pid_t(sim.process().processId());
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    // Owns the raw descriptors. The Qt Test macros return from the function on failure, and the
    // destructor then closes whatever has been opened so far.
    struct Sockets {
        std::vector<pollfd> fds;
        ~Sockets()
        {
            for (const pollfd &p : fds)
                ::close(p.fd);
        }
    } sockets;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(sim.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kConnections; ++i) {
        // Non-blocking, because the simulator is stopped and a blocking connect whose SYN was
        // dropped would hold up the loop.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        // Stored before the connect, so the descriptor is closed even if the check below fails.
        sockets.fds.push_back({fd, POLLOUT, 0});
        const int connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        // On a non-blocking socket EINPROGRESS means the handshake is under way; whether it
        // completes is found out by polling.
        QVERIFY(connected == 0 || errno == EINPROGRESS);
    }
    // Connected ones are writable; a dropped SYN leaves its socket waiting.
    int connected = 0;
    QElapsedTimer waited;
    waited.start();
    while (connected < kConnections && waited.elapsed() < kTimeoutMs) {
        if (::poll(sockets.fds.data(), sockets.fds.size(), 100) < 0 && errno != EINTR)
            QFAIL("poll failed");
        // Counted anew in each round, since poll reports the state of all sockets each time and
        // adding up would count the same one repeatedly.
        connected = 0;
        // A failed connect can also report as writable, so sockets with an error or hang-up flag
        // are not counted.
        for (const pollfd &p : sockets.fds)
            connected += (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP)) ? 1 : 0;
    }
    // The simulator is resumed before the count is compared; a failing comparison returns at once
    // and would leave it stopped.
    QCOMPARE(::kill(pid, SIGCONT), 0);
    QCOMPARE(connected, kConnections);

    static constexpr char kRequest[] = "RD DM0\r";
    for (pollfd &p : sockets.fds) {
        // sizeof counts the terminating NUL, so one is taken off to send seven bytes. MSG_NOSIGNAL
        // keeps a connection closed by the peer from ending the test process with SIGPIPE.
        QCOMPARE(::send(p.fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL),
                 ssize_t(sizeof kRequest - 1));
        p.events = POLLIN;
    }
    // Reading starts after all 600 requests are sent, so the simulator has them all at once.
    for (pollfd &p : sockets.fds) {
        QByteArray answer;
        // The answer may come in parts, so reading goes on until the line ending. A timeout or a
        // closed connection ends the loop too, and the comparison then shows what was received.
        while (!answer.endsWith("\r\n") && ::poll(&p, 1, kTimeoutMs) == 1) {
            char buffer[16];
            const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, n);
        }
        QCOMPARE(answer, QByteArray("00000\r\n"));
    }
    QVERIFY(sim.stop());
#endif
}

void TestPlcSim::startupValues()
{
    PlcSimProcess sim;
    // DM1000 gets a start value and is read-only as well, so the option that locks it for clients
    // must not stop --set. TS3 takes 70000 because timers are 32 bits wide by default, while the
    // rejected cases show the same value refused for a DM word.
    QVERIFY2(sim.start({"--quiet", "--set", "DM1000=12", "--set", "MR10000=1", "--set", "DM10.L=-5",
                        "--set", "B1F=1", "--set", "TS3=70000", "--model", "57", "--read-only",
                        "DM1000", "--error-number", "42"}),
             qPrintable(sim.error()));
    QTcpSocket client;
    QVERIFY(connectClient(client, sim.port()));
    QCOMPARE(exchange(client, "RD DM1000\rRD MR10000\rRD DM10.L\rRD B1F\rRD TS3\r?K\r", 6),
             QByteArray("00012\r\n1\r\n-0000000005\r\n1\r\n0000070000\r\n57\r\n"));
    // The error number is the simulator's, not the connection's: ER on one clears it for all.
    QTcpSocket other;
    QVERIFY(connectClient(other, sim.port()));
    // The number 42 is padded to three digits. Both connections see it, and after the other one
    // sends ER this one reads 000.
    QCOMPARE(exchange(client, "?E\r", 1), QByteArray("042\r\n"));
    QCOMPARE(exchange(other, "?E\rER\r", 2), QByteArray("042\r\nOK\r\n"));
    QCOMPARE(exchange(client, "?E\r", 1), QByteArray("000\r\n"));
    QVERIFY(sim.stop());
}

void TestPlcSim::invalidArguments_data()
{
    // Each row is wrong in one respect, so it shows that the simulator refuses to start for just
    // that reason.
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("--set device out of range") << QStringList{"--set", "DM70000=1"};
    QTest::newRow("--set value out of range") << QStringList{"--set", "DM0=70000"};
    QTest::newRow("--set bit value") << QStringList{"--set", "MR0=2"};
    QTest::newRow("--set without =") << QStringList{"--set", "DM0"};
    QTest::newRow("--set unknown device") << QStringList{"--set", "XX=1"};
    QTest::newRow("--read-only descending") << QStringList{"--read-only", "DM9-DM1"};
    QTest::newRow("--read-only mixed types") << QStringList{"--read-only", "DM0-EM5"};
    QTest::newRow("--port too big") << QStringList{"--port", "70000"};
    QTest::newRow("--port not a number") << QStringList{"--port", "abc"};
    QTest::newRow("--bind host name") << QStringList{"--bind", "localhost"};
    QTest::newRow("--chunk 0") << QStringList{"--chunk", "0"};
    QTest::newRow("--chunk-gap alone") << QStringList{"--chunk-gap", "5"};
    QTest::newRow("--cycle 0") << QStringList{"--cycle", "0"};
    QTest::newRow("--cycle not a number") << QStringList{"--cycle", "soon"};
    QTest::newRow("--pictures 0") << QStringList{"--pictures", "0"};
    QTest::newRow("picture number too big for a bit") << QStringList{"--picture", "MR0"};
    QTest::newRow("--trigger bad device") << QStringList{"--trigger", "MR16"};
    QTest::newRow("--outage not a number") << QStringList{"--outage", "x"};
    QTest::newRow("--wait-ack without --cycle") << QStringList{"--wait-ack", "MR10001"};
    // The cycle is given here so that the device is what gets refused; the acknowledgement has to
    // be a bit.
    QTest::newRow("--wait-ack a word device")
        << QStringList{"--cycle", "1", "--wait-ack", "DM1001"};
    QTest::newRow("--outage without duration") << QStringList{"--outage", "1"};
    QTest::newRow("--outage three values") << QStringList{"--outage", "1,2,3"};
    QTest::newRow("--outage negative start") << QStringList{"--outage", "-1,2"};
    QTest::newRow("--outage negative duration") << QStringList{"--outage", "1,-2"};
    QTest::newRow("--outage zero duration") << QStringList{"--outage", "1,0"};
    QTest::newRow("--idle-timeout not a number") << QStringList{"--idle-timeout", "x"};
    QTest::newRow("--idle-timeout 0") << QStringList{"--idle-timeout", "0"};
    QTest::newRow("--idle-timeout negative") << QStringList{"--idle-timeout", "-1"};
    QTest::newRow("--error-number 1000") << QStringList{"--error-number", "1000"};
    QTest::newRow("--error-number negative") << QStringList{"--error-number", "-1"};
    QTest::newRow("--error-number not a number") << QStringList{"--error-number", "E1"};
    QTest::newRow("--max-clients 0") << QStringList{"--max-clients", "0"};
    QTest::newRow("--max-clients 10001") << QStringList{"--max-clients", "10001"};
    QTest::newRow("--max-clients not a number") << QStringList{"--max-clients", "many"};
    QTest::newRow("unknown option") << QStringList{"--bogus"};
    QTest::newRow("stray argument") << QStringList{"extra"};
}

void TestPlcSim::invalidArguments()
{
    QFETCH(QStringList, arguments);
    QProcess process;
    // Port 0 conventionally asks the system for a free port, so the base command line does not
    // depend on one that may be taken.
    process.start(QStringLiteral(PLCSIM_PATH), QStringList{"--port", "0"} + arguments);
    // A simulator that accepted the arguments would go on running, so a missing check shows up as
    // a timeout here.
    QVERIFY(process.waitForFinished(kTimeoutMs));
    // Checked ahead of the exit code, which means nothing if the process crashed.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().startsWith("plcsim: "));
    QCOMPARE(process.readAllStandardOutput(), QByteArray()); // never got as far as listening
}

void TestPlcSim::help()
{
    QProcess process;
    process.start(QStringLiteral(PLCSIM_PATH), {"--help"});
    QVERIFY(process.waitForFinished(kTimeoutMs));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray text = process.readAllStandardOutput();
    // The option list and the protocol reference after it both made it out.
    for (const char *expected :
         {"--close-after-request", "--outage <AFTER,FOR>", "--idle-timeout <SECONDS>",
          "--max-clients <N>", "--error-number <N>", "RDS dev count", "VM  0-589823",
          ".L  signed 32 bits", "E4  ", "at most 8192 bytes"})
        QVERIFY2(text.contains(expected), expected);
}

void TestPlcSim::log()
{
    PlcSimProcess sim;
    QVERIFY2(sim.start({}), qPrintable(sim.error()));
    QTcpSocket client;
    QVERIFY(connectClient(client, sim.port()));
    QCOMPARE(exchange(client, "RD DM0\rA\x01\xff\\\t\r", 2), QByteArray("00000\r\nE1\r\n"));

    // The log names the client's end of the connection, which is this socket's local port.
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(client.localPort());
    const QStringList expected = {
        peer + " < RD DM0",
        peer + " > 00000",
        peer + " < A\\x01\\xff\\\\\\t",
        peer + " > E1",
    };
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
    auto exchanges = [&](const QStringList &lines) {
        QStringList result;
        for (const QString &line : lines) {
            // The stamp "hh:mm:ss.zzz " is 13 characters long, the same 13 that are cut off below.
            // Other events, such as the connect, have neither arrow and are left out.
            if (stamp.match(line).hasMatch() && (line.contains(" < ") || line.contains(" > ")))
                result.append(line.mid(13));
        }
        return result;
    };
    const QStringList lines =
        sim.logUntil([&](const QStringList &l) { return exchanges(l).size() >= 4; });
    QCOMPARE(exchanges(lines), expected);
    QVERIFY(sim.stop());
}

// The clock setting and the mode changes show in the log; a rejected setting does not.
void TestPlcSim::logsClockAndMode()
{
    PlcSimProcess sim;
    QVERIFY2(sim.start({}), qPrintable(sim.error()));
    QTcpSocket client;
    QVERIFY(connectClient(client, sim.port()));
    // The first WRT has month 13 and is refused. M0 is sent twice and answers OK both times, but
    // the log shows a single change to PROGRAM, because the second one changes nothing.
    QCOMPARE(
        exchange(client, "WRT 26 13 30 10 28 49 3\rWRT 27 01 02 03 04 05 6\rM0\rM0\rM1\r?M\r", 6),
        QByteArray("E1\r\nOK\r\nOK\r\nOK\r\nOK\r\n1\r\n"));
    auto events = [](const QStringList &lines) {
        QStringList result;
        for (const QString &line : lines) {
            const QString event = line.mid(13);
            if (event.startsWith(QLatin1String("clock ")) ||
                event.startsWith(QLatin1String("mode ")))
                result.append(event);
        }
        return result;
    };
    const QStringList lines =
        sim.logUntil([&](const QStringList &l) { return l.filter(QStringLiteral(" > 1")).size(); });
    QCOMPARE(events(lines), (QStringList{"clock set to 2027-01-02 03:04:05, weekday 6",
                                         "mode PROGRAM", "mode RUN"}));
    QVERIFY(sim.stop());
}

void TestPlcSim::demoCycle_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QByteArray>("firstPicture");
    QTest::newRow("default devices") << QStringList{} << QStringLiteral("DM1000")
                                     << QStringLiteral("MR10000") << QByteArray("00001");
    QTest::newRow("chosen devices")
        << QStringList{"--picture", "EM10.D", "--trigger", "R500"} << QStringLiteral("EM10.D")
        << QStringLiteral("R500") << QByteArray("0000000001");
}

void TestPlcSim::demoCycle()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, picture);
    QFETCH(QString, trigger);
    QFETCH(QByteArray, firstPicture);
    PlcSimProcess sim;
    // A period of 0.1 s with three pictures means the number wraps after about 0.3 s.
    QVERIFY2(sim.start(QStringList{"--cycle", "0.1", "--pictures", "3"} + arguments),
             qPrintable(sim.error()));

    // Over the wire: the trigger goes up and down and the picture number moves on.
    QTcpSocket client;
    QVERIFY(connectClient(client, sim.port()));
    const QByteArray poll = "RD " + picture.toLatin1() + "\rRD " + trigger.toLatin1() + '\r';
    QSet<QByteArray> triggers, pictures;
    (void)QTest::qWaitFor(
        [&] {
            // Two answer lines split at LF give three parts, the last one empty. Any other count
            // means an incomplete answer, which is skipped; trimming removes the CR.
            const QList<QByteArray> answer = exchange(client, poll, 2).split('\n');
            if (answer.size() == 3) {
                pictures.insert(answer.at(0).trimmed());
                triggers.insert(answer.at(1).trimmed());
            }
            // Polling only samples the devices and may miss a state, so it stops once both trigger
            // levels and two pictures have been seen.
            return triggers.size() == 2 && pictures.size() >= 2;
        },
        kTimeoutMs);
    QCOMPARE(triggers, (QSet<QByteArray>{"0", "1"}));
    QVERIFY(pictures.contains(firstPicture));
    QVERIFY(pictures.size() >= 2);

    // The log has every step, so the exact order can be checked without sampling: picture n and
    // the trigger rise together, the trigger falls before the next picture, 3 wraps to 1.
    const QStringList lines =
        sim.logUntil([&](const QStringList &l) { return demoSteps(l).size() >= 8; });
    const QStringList got = demoSteps(lines).mid(0, 8);
    QStringList expected;
    for (int n : {1, 2, 3, 1}) {
        expected.append(QStringLiteral("%1=%2 %3=1").arg(picture).arg(n).arg(trigger));
        expected.append(QStringLiteral("%1=0").arg(trigger));
    }
    QCOMPARE(got, expected);
    QVERIFY(sim.stop());
}

// With --wait-ack the trigger stays up until a client has set the bit: the demo waits, the write
// shows in the log, the demo resets the bit, lowers the trigger and raises it for the next
// picture; the log's order proves which came first, so no time is waited for.
void TestPlcSim::demoWaitsForTheAcknowledgement()
{
    PlcSimProcess sim;
    QVERIFY2(sim.start({"--cycle", "0.05", "--pictures", "3", "--wait-ack", "MR10001"}),
             qPrintable(sim.error()));
    const QString waiting = QStringLiteral("waiting for MR10001");
    // Exactly one waiting line: the demo has raised the trigger for picture 1 and is held there.
    QCOMPARE(countLogged(sim, waiting), 1);

    QTcpSocket client;
    QVERIFY(connectClient(client, sim.port()));
    QCOMPARE(exchange(client, "RD DM1000\rRD MR10000\r", 2), QByteArray("00001\r\n1\r\n"));
    QCOMPARE(exchange(client, "ST MR10001\r", 1), QByteArray("OK\r\n"));
    // The second waiting line means that the demo has handled the acknowledgement and started the
    // next picture, so the reads that follow meet a settled state.
    QCOMPARE(countLogged(sim, waiting, 2), 2);
    QCOMPARE(exchange(client, "RD DM1000\rRD MR10000\rRD MR10001\r", 3),
             QByteArray("00002\r\n1\r\n0\r\n"));

    // The predicate is true at once, so this takes the log as it stands; the wait above has
    // already made sure the steps compared below are in it.
    const QStringList lines = sim.logUntil([](const QStringList &) { return true; });
    QStringList order;
    for (const QString &line : lines) {
        // Client writes and demo steps are gathered into one list in log order, which is what
        // allows their sequence to be compared.
        if (line.contains(QLatin1String(" write ")))
            order.append(line.mid(line.indexOf(QLatin1String(" write ")) + 1));
        else if (line.contains(QLatin1String(" demo ")))
            order.append(demoSteps({line}));
    }
    // The first entry is the demo clearing the bit before it starts. The write stands between the
    // first wait and the falling trigger, which shows that the trigger did not fall by itself.
    QCOMPARE(order.mid(0, 7),
             (QStringList{"MR10001=0", "DM1000=1 MR10000=1", waiting, "write MR10001=1",
                          "MR10001=0 MR10000=0", "DM1000=2 MR10000=1", waiting}));
    QVERIFY(sim.stop());
}

// In PROGRAM mode the demo leaves the devices alone; at RUN it goes on where it stopped.
void TestPlcSim::demoPausesInProgramMode()
{
    constexpr int kPeriodMs = 100;
    PlcSimProcess sim;
    QVERIFY2(sim.start({"--cycle", "0.1", "--pictures", "3"}), qPrintable(sim.error()));
    (void)sim.logUntil([&](const QStringList &l) { return demoSteps(l).size() >= 3; });

    QTcpSocket client;
    QVERIFY(connectClient(client, sim.port()));
    QCOMPARE(exchange(client, "M0\r", 1), QByteArray("OK\r\n"));
    const QByteArray poll = "RD DM1000\rRD MR10000\r";
    // Read after the OK for M0, so the demo is already paused and this is the state that must not
    // change.
    const QByteArray held = exchange(client, poll, 2);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 4 * kPeriodMs) // several periods, each with two steps
        QCOMPARE(exchange(client, poll, 2), held);
    QCOMPARE(exchange(client, "?M\rM1\r", 2), QByteArray("0\r\nOK\r\n"));

    const QStringList lines = sim.logUntil([&](const QStringList &l) {
        const QStringList steps = demoSteps(l);
        // The difference counts the "resumed" entry itself, so more than 4 means at least four
        // steps after it, or two full periods.
        return steps.indexOf(QStringLiteral("resumed")) >= 0 &&
               steps.size() - steps.indexOf(QStringLiteral("resumed")) > 4;
    });
    QStringList steps = demoSteps(lines);
    const qsizetype paused = steps.indexOf(QStringLiteral("paused"));
    const qsizetype resumed = steps.indexOf(QStringLiteral("resumed"));
    // Being neighbours in the list means that the demo logged no step during the pause.
    QVERIFY2(paused >= 0 && resumed == paused + 1, qPrintable(steps.join(QLatin1String(" | "))));
    QVERIFY(steps.size() > resumed + 4);
    // Both steps of a period are logged, so the one cycle must run on unbroken across the pause.
    steps.remove(paused, 2);
    QStringList expected;
    // The pictures go 1, 2, 3, 1 by i % 3 + 1. Each round adds two steps, so with an odd number of
    // steps the list becomes one too long and is cut back below.
    for (int i = 0; expected.size() < steps.size(); ++i) {
        expected.append(QStringLiteral("DM1000=%1 MR10000=1").arg(i % 3 + 1));
        expected.append(QStringLiteral("MR10000=0"));
    }
    expected.resize(steps.size());
    QCOMPARE(steps, expected);
    // What the client read during the pause is what the steps before it had left.
    const QStringList before = steps.first(paused);
    const QString lastPicture = before.filter(QStringLiteral("DM1000=")).constLast();
    // "DM1000=" is seven characters long, so position 7 holds the picture digit; one digit is
    // enough with three pictures. Padding gives the wire form, such as 00002.
    const QByteArray picture = lastPicture.mid(7, 1).toLatin1().rightJustified(5, '0');
    // The last step before the pause tells the trigger level: "DM1000=2 MR10000=1" leaves it up
    // and "MR10000=0" leaves it down.
    const QByteArray trigger = before.constLast().endsWith(QLatin1String("=1")) ? "1" : "0";
    QCOMPARE(held, picture + "\r\n" + trigger + "\r\n");
    QVERIFY(sim.stop());
}

void TestPlcSim::signalEndsCleanly_data()
{
#ifdef Q_OS_UNIX
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
#endif
}

// Ended while a client waits for a delayed answer: timers, sockets and memory are all released
// (under the sanitizer build a leak would turn the exit status non-zero).
void TestPlcSim::signalEndsCleanly()
{
#ifdef Q_OS_UNIX
    QFETCH(int, signal);
    PlcSimProcess sim;
    // With a delay of ten seconds the answer is still pending when the signal arrives.
    QVERIFY2(sim.start({"--delay", "10000"}), qPrintable(sim.error()));
    QTcpSocket client;
    QVERIFY(connectClient(client, sim.port()));
    client.write("RD DM0\r");
    // Waits until the simulator has logged the request; a signal sent earlier might find no
    // delayed answer to release.
    sim.logUntil([](const QStringList &l) { return l.filter(QStringLiteral(" < RD DM0")).size(); });

    QVERIFY(::kill(pid_t(sim.process().processId()), signal) == 0);
    QVERIFY(sim.process().waitForFinished(kTimeoutMs));
    // A process ended by the signal's default action would count as crashed, so a normal exit with
    // code 0 shows that the simulator handled the signal and shut itself down.
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(waitClosed(client));
    // The pending answer is dropped on shutdown, not sent early.
    QCOMPARE(client.readAll(), QByteArray());
#else
    QSKIP("signals are a Unix matter");
#endif
}

// Provides a main() with an event loop but no GUI, which the sockets need. The moc output is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestPlcSim)
#include "tst_plcsim.moc"
