/*
 * Drives the Host Link client through connecting, sending, waiting, whole exchanges and device
 * reads and writes, with a scripted peer on a fake socket, clock and pump. A test scripts the peer
 * and schedules events on the pump, makes one blocking client call, then compares result, stored
 * code, elapsed fake time, trace lines and bytes sent. Because time is simulated, limits of 10 or
 * 60 seconds are checked to the millisecond. The stored link code survives a success, so tests
 * that reuse a rig must reset it or expect the older one. Nearly all tests end by checking that
 * the call history is balanced.
 */
#include "HostLinkFakes.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// Applies the escaping that trace messages go through, so an expected line holding raw CR, LF or
// control characters can be compared with what was captured.
QString escaped(const QString &text)
{
    return DebugTools::escapeMessage(text);
}

// These texts are compared whole with the captured trace, so a change of wording in the client has
// to be repeated here. They are written in their escaped form and hold no control characters.
const QString kConnectStart = QStringLiteral("接続開始...");
const QString kConnected = QStringLiteral("接続完了(127.0.0.1:8501)");
const QString kConnectFailed = QStringLiteral("接続に失敗");
const QString kConnectTimeout = QStringLiteral("接続要求がタイムアウトしました");
const QString kClosed = QStringLiteral("コネクションを切断");
const QString kWaiting = QStringLiteral("応答待機中...");
const QString kLost = QStringLiteral("応答待機中にコネクション異常");
const QString kResponseTimeout = QStringLiteral("応答がタイムアウトしました");

// Scripts for the peer during a connect. The two At1000 values and AcceptsAt999 sit on either side
// of the 1000 ms limit. The data tables carry them as int and the tests cast them back before the
// switch.
enum ConnectPeer {
    Refuses,
    RefusesAt1000,
    ClosesWhileConnecting,
    NeverAnswers,
    AcceptsAt999,
    AcceptsAt1000,
    ConnectRefusedBySocket
};

} // namespace

// Qt Test finds the private slots by name: a slot called X_data fills the table for X, which then
// runs once per row. A slot without such a partner runs once. A new test has to be declared here,
// or it is never called.
class TestHostLink : public QObject
{
    Q_OBJECT
  private slots:
    void tickSpan_data();
    void tickSpan();
    void connect_data();
    // Inside this class the name hides QObject::connect, so a signal connection made in one of
    // these tests would have to be written with its QObject:: qualifier.
    void connect();
    void noSocket();
    void sendData();
    void sendDataFailures_data();
    void sendDataFailures();
    void waitData_data();
    void waitData();
    void exchange_data();
    void exchange();
    void splitsGiveTheSameResult_data();
    void splitsGiveTheSameResult();
    void readDevice_data();
    void readDevice();
    void writes_data();
    void writes();
    void writeDeviceNames_data();
    void writeDeviceNames();
    void writeWhileAReadWaitsIsRefused();
    void nestedWhileWaitingIsRefused();
    void nestedWhileConnectingRunsToItsEnd_data();
    void nestedWhileConnectingRunsToItsEnd();
    void failAtEveryStep();
    void unrelatedWakeKeepsTheLimit_data();
    void unrelatedWakeKeepsTheLimit();
    void connectionModes_data();
    void connectionModes();
    void keptConnectionIsLeftAloneByARefusedRead();
    void keptConnectionClosedByThePlc_data();
    void keptConnectionClosedByThePlc();
    void keptConnectionClosedBeforeAWrite_data();
    void keptConnectionClosedBeforeAWrite();
    void closeKeptConnection_data();
    void closeKeptConnection();
    void exitEndsTheWaitSilently_data();
    void exitEndsTheWaitSilently();
    void connectFailureCauses_data();
    void connectFailureCauses();
    void callHistoryEntries_data();
    void callHistoryEntries();
};

void TestHostLink::tickSpan_data()
{
    QTest::addColumn<quint32>("start");
    QTest::addColumn<quint32>("now");
    QTest::addColumn<quint32>("span");
    QTest::newRow("plain") << 1000u << 1250u << 250u;
    // The start lies 296 ticks before 2^32 and the end 296 after it, so unsigned subtraction
    // modulo 2^32 must give 296 + 296 = 592 and not a huge or negative span.
    QTest::newRow("across the wrap to 0") << quint32(0x100000000ull - 296) << 296u << 592u;
    // Crossing the sign bit catches an implementation that goes through signed 32-bit values: from
    // 256 below 2^31 to 16 above it is 272.
    QTest::newRow("across 2^31") << (0x80000000u - 256) << (0x80000000u + 16) << 272u;
    QTest::newRow("same reading") << 7u << 7u << 0u;
}

// The difference has to be right modulo 2^32, because every limit of the client is measured from
// two tick readings that may lie on either side of a wrap.
void TestHostLink::tickSpan()
{
    QFETCH(quint32, start);
    QFETCH(quint32, now);
    QFETCH(quint32, span);
    QCOMPARE(TickSpan(start, now), span);
}

// Each row gives a peer script with the result, the stored code, the exact time at which Connect
// returns, its trace and whether the socket ends open. Times are counted from the creation of the
// rig.
void TestHostLink::connect_data()
{
    QTest::addColumn<int>("peer");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("code");
    QTest::addColumn<quint64>("elapsed");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<bool>("open");

    // A lone Connect that fails writes one closing line. Through SendCommand the same failure
    // shows two, because the exchange closes again; the tables further down rely on that
    // difference.
    const QStringList failed{kConnectStart, kConnectFailed, kClosed};
    QTest::newRow("refused") << int(Refuses) << 1 << HLE_CONNECT << quint64(5) << failed << false;
    // At exactly 1000 ms both a refusal and the limit are true, and the refusal is reported. The
    // state of the socket therefore has to be looked at before the elapsed time.
    QTest::newRow("refusal first seen at 1000 ms is still a refusal")
        << int(RefusesAt1000) << 1 << HLE_CONNECT << quint64(1000) << failed << false;
    QTest::newRow("closing while connecting")
        << int(ClosesWhileConnecting) << 1 << HLE_CONNECT << quint64(5) << failed << false;
    // The socket rejects the call itself, so there is nothing to wait for: the failure comes at 0
    // ms, with the same trace as a refusal by the peer.
    QTest::newRow("socket refuses to start")
        << int(ConnectRefusedBySocket) << 1 << HLE_CONNECT << quint64(0) << failed << false;
    QTest::newRow("time-out at exactly 1000 ms")
        << int(NeverAnswers) << 1 << HLE_CONNECT_TIMEOUT << quint64(1000)
        << QStringList{kConnectStart, kConnectTimeout, kClosed} << false;
    // Unlike a refusal, an acceptance noticed at 1000 ms comes too late: the limit is exclusive,
    // 999 ms succeeds and 1000 ms fails, and the socket that has just connected is closed again.
    QTest::newRow("connected first seen at 1000 ms is a time-out")
        << int(AcceptsAt1000) << 1 << HLE_CONNECT_TIMEOUT << quint64(1000)
        << QStringList{kConnectStart, kConnectTimeout, kClosed} << false;
    QTest::newRow("connected at 999 ms") << int(AcceptsAt999) << 0 << 0 << quint64(999)
                                         << QStringList{kConnectStart, kConnected} << true;
}

// Connect blocks inside the pump, so whatever the peer is to do has to be scheduled or hooked up
// before the call.
void TestHostLink::connect()
{
    QFETCH(int, peer);
    QFETCH(int, result);
    QFETCH(int, code);
    QFETCH(quint64, elapsed);
    QFETCH(QStringList, trace);
    QFETCH(bool, open);

    HostLinkRig rig;
    switch (ConnectPeer(peer)) {
    case Refuses:
        rig.peer.refuseAfter(5);
        break;
    case RefusesAt1000:
        rig.peer.refuseAfter(1000);
        break;
    case ClosesWhileConnecting:
        // The state changes 5 ms into the attempt without a refusal being reported, which the
        // client must treat like any other failed connect.
        rig.socket.onConnect = [&] {
            rig.pump.after(5, [&] { rig.socket.setState(SocketControl::StateClosing); });
        };
        break;
    case NeverAnswers:
        rig.socket.onConnect = nullptr;
        break;
    case AcceptsAt999:
        rig.peer.acceptAfter(999);
        break;
    case AcceptsAt1000:
        rig.peer.acceptAfter(1000);
        break;
    case ConnectRefusedBySocket:
        // The rig has already used some fallible steps in its set-up. Setting failStep to the
        // current count makes the very next one fail, which here is the first one inside Connect.
        rig.socket.failStep = rig.socket.steps;
        break;
    }
    rig.socket.receive("left over"); // a previous connection's data goes with its close
    QCOMPARE(rig.link.Connect(), result);
    QCOMPARE(rig.link.linkLastError(), code);
    QCOMPARE(rig.clock.elapsed(), elapsed);
    QCOMPARE(rig.trace.messages, trace);
    QCOMPARE(rig.socket.isOpen(), open);
    QCOMPARE(rig.socket.bytesReceived(), 0);
    // Depth 0 means that each entry pushed on the call history was popped again. A return path
    // that forgets its pop shows up here.
    QCOMPARE(rig.debug.callDepth(), 0);
    // Blocking waits: a pass per event, not a pass per millisecond.
    QVERIFY2(rig.pump.passes() <= 2, qPrintable(QString::number(rig.pump.passes())));
}

// A client that was never given a socket must fail at once in every call: no pump pass, no trace
// line and no unbalanced call history.
void TestHostLink::noSocket()
{
    FakeClock clock;
    FakePump pump(clock);
    DebugTools debug;
    TraceCapture trace(debug);
    PLCHostLink link(debug, pump, clock);
    // A code planted beforehand shows which calls store one of their own. Starting from 0 would
    // show it less clearly, since 0 also stands for no error.
    link.SetLinkError(HLE_BUSY);

    QString data = QStringLiteral("kept");
    QCOMPARE(link.Connect(), HL_FAILED);
    QCOMPARE(link.SendData(QStringLiteral("RD DM0\r")), HL_FAILED);
    QCOMPARE(link.WaitData(data), HL_FAILED);
    QCOMPARE(data, QStringLiteral("kept"));
    QCOMPARE(link.linkLastError(), HLE_BUSY); // none of those three stores a code
    QCOMPARE(link.Disconnect(), HL_FAILED);
    QCOMPARE(link.linkLastError(), HLE_NO_SOCKET);

    // The code is cleared so that the one found after SendCommand can only have been stored by
    // SendCommand, and not left over from Disconnect.
    link.SetLinkError(0);
    QString response = QStringLiteral("old");
    QCOMPARE(link.SendCommand(QStringLiteral("RD DM0"), response), HL_FAILED);
    // SendCommand empties its output even when it fails before doing anything, whereas WaitData
    // above left its argument alone. Callers may rely on either.
    QCOMPARE(response, QString());
    QCOMPARE(link.linkLastError(), HLE_NO_SOCKET);
    QVERIFY(trace.messages.isEmpty());
    QCOMPARE(debug.callDepth(), 0);
    QCOMPARE(pump.passes(), 0);
}

// Covers sending alone: old input is thrown away first, the bytes go out unchanged, and the call
// returns without waiting.
void TestHostLink::sendData()
{
    HostLinkRig rig;
    QCOMPARE(rig.link.Connect(), HL_OK);
    rig.socket.receive("stale 1\r\n"); // arrived before the request: not its response
    // Drops the lines of Connect, so that the comparison below sees only what SendData writes.
    rig.trace.messages.clear();
    QCOMPARE(rig.link.SendData(QStringLiteral("RD DM0\r")), HL_OK);
    QCOMPARE(rig.socket.sent, QList<QByteArray>{"RD DM0\r"});
    QCOMPARE(rig.socket.bytesReceived(), 0);
    // The carriage return is sent as one raw byte but appears in the trace as a backslash and an
    // r.
    QCOMPARE(rig.trace.messages, QStringList{QStringLiteral("データを送信(RD DM0\\r)")});
    QCOMPARE(rig.pump.passes(), 1); // only Connect's: sending never pumps
    QVERIFY(rig.socket.isOpen());
    QCOMPARE(rig.debug.callDepth(), 0);
}

// Both rows end in the same code and one close, and they differ in the trace: the sending line is
// written only when the socket was still connected at the time of the call.
void TestHostLink::sendDataFailures_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QStringList>("trace");
    QTest::newRow("not connected") << false << QStringList{kClosed};
    QTest::newRow("the socket refuses the bytes")
        << true
        << QStringList{QStringLiteral("データを送信(RD DM0\\r)"),
                       QStringLiteral("データの送信に失敗しました"), kClosed};
}

// A failed send leaves no half-usable connection behind: whichever way it fails, the socket is
// closed exactly once and the code says not connected.
void TestHostLink::sendDataFailures()
{
    QFETCH(bool, connected);
    QFETCH(QStringList, trace);
    HostLinkRig rig;
    if (connected) {
        QCOMPARE(rig.link.Connect(), HL_OK);
        rig.socket.failStep = rig.socket.steps;
    } else {
        // Only the state changes here, as when the peer goes away after the connect. SendData has
        // to notice this before it writes anything.
        rig.socket.setState(SocketControl::StateClosing);
    }
    rig.trace.messages.clear();
    // Taken after the set-up, because connecting may itself have closed the socket. The check is
    // on the one close that SendData adds.
    const int closes = rig.socket.closes;
    QCOMPARE(rig.link.SendData(QStringLiteral("RD DM0\r")), HL_FAILED);
    QCOMPARE(rig.link.linkLastError(), HLE_NOT_CONNECTED);
    QCOMPARE(rig.trace.messages, trace);
    QCOMPARE(rig.socket.closes, closes + 1);
    QVERIFY(!rig.socket.isOpen());
    QCOMPARE(rig.debug.callDepth(), 0);
}

// Both moments count from the start of the wait, and 0 stands for an event that never happens, so
// a row cannot schedule anything at 0 ms itself.
void TestHostLink::waitData_data()
{
    QTest::addColumn<quint32>("clockStart");
    QTest::addColumn<quint64>("dataAt");        // 0: never
    QTest::addColumn<quint64>("stateLeavesAt"); // 0: never
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("code");
    QTest::addColumn<quint64>("elapsed");
    QTest::addColumn<bool>("open");

    // Starts the tick counter 3000 ms before it wraps. Data at 9000 ms then arrives when the
    // counter reads 6000, and the time-out at 10000 ms when it reads 7000.
    const quint32 nearWrap = quint32(0x100000000ull - 3000);
    QTest::newRow("data") << 1000u << quint64(20) << quint64(0) << 0 << 0 << quint64(20) << true;
    // A response time-out leaves the socket open. WaitData does not close it; the exchange around
    // it does.
    QTest::newRow("silent peer: 517 after exactly 10000 ms, still open")
        << 1000u << quint64(0) << quint64(0) << 1 << HLE_RESPONSE_TIMEOUT << quint64(10000) << true;
    QTest::newRow("data at 9999 ms")
        << 1000u << quint64(9999) << quint64(0) << 0 << 0 << quint64(9999) << true;
    // The response limit is exclusive like that of the connect: data at 9999 ms is delivered, data
    // first seen at 10000 ms is not.
    QTest::newRow("data first seen at 10000 ms is a time-out")
        << 1000u << quint64(10000) << quint64(0) << 1 << HLE_RESPONSE_TIMEOUT << quint64(10000)
        << true;
    QTest::newRow("peer closes while waiting")
        << 1000u << quint64(0) << quint64(30) << 1 << HLE_CONNECTION_LOST << quint64(30) << false;
    // When the connection goes at the same moment as the limit passes, the lost connection wins.
    // The state is thus checked before the time, as it is in Connect.
    QTest::newRow("state leaves 7 at 10000 ms: lost, not a time-out")
        << 1000u << quint64(0) << quint64(10000) << 1 << HLE_CONNECTION_LOST << quint64(10000)
        << false;
    // Both events fall at 30 ms and the state change lands first. Bytes already received do not
    // rescue a connection that has gone, and the caller's string stays as it was.
    QTest::newRow("data waiting when the state has left 7 is not delivered")
        << 1000u << quint64(30) << quint64(30) << 1 << HLE_CONNECTION_LOST << quint64(30) << false;
    QTest::newRow("tick counter wraps: data at 9000 ms")
        << nearWrap << quint64(9000) << quint64(0) << 0 << 0 << quint64(9000) << true;
    QTest::newRow("tick counter wraps: silent peer neither early nor late")
        << nearWrap << quint64(0) << quint64(0) << 1 << HLE_RESPONSE_TIMEOUT << quint64(10000)
        << true;
}

// Tests one wait apart from the exchange around it. The line end plays no part at this level:
// whatever bytes have arrived are handed over as they are.
void TestHostLink::waitData()
{
    QFETCH(quint32, clockStart);
    QFETCH(quint64, dataAt);
    QFETCH(quint64, stateLeavesAt);
    QFETCH(int, result);
    QFETCH(int, code);
    QFETCH(quint64, elapsed);
    QFETCH(bool, open);

    HostLinkRig rig(clockStart);
    // Accepting without delay keeps the connect from using up any of the ticks before the wrap, so
    // the wrap falls 3000 ms into the wait.
    rig.peer.acceptAfter(0);
    QCOMPARE(rig.link.Connect(), HL_OK);
    const quint64 start = rig.clock.elapsed();
    // Scheduled in this order, a state change at the same moment as data lands first.
    if (stateLeavesAt)
        rig.pump.after(stateLeavesAt, [&] { rig.socket.setState(SocketControl::StateClosing); });
    if (dataAt)
        rig.pump.after(dataAt, [&] { rig.socket.receive("00012\r\n"); });
    rig.trace.messages.clear();

    // A marker value shows that WaitData writes to its argument on success only.
    QString data = QStringLiteral("untouched");
    QCOMPARE(rig.link.WaitData(data), result);
    QCOMPARE(rig.link.linkLastError(), code);
    QCOMPARE(rig.clock.elapsed() - start, elapsed);
    QCOMPARE(rig.socket.isOpen(), open);
    QCOMPARE(data, result == 0 ? QStringLiteral("00012\r\n") : QStringLiteral("untouched"));
    QStringList trace{kWaiting};
    if (result == 0)
        trace << QStringLiteral("データを受信(00012\\r\\n)");
    else if (code == HLE_RESPONSE_TIMEOUT)
        trace << kResponseTimeout;
    else
        trace << kLost << kClosed;
    QCOMPARE(rig.trace.messages, trace);
    QCOMPARE(rig.debug.callDepth(), 0);
    // Bounds the number of wake-ups. A wait that polled each millisecond would pass every check
    // above and still need thousands of passes for a silent peer.
    QVERIFY2(rig.pump.passes() <= 4, qPrintable(QString::number(rig.pump.passes())));
}

// A chunk's delay counts from the chunk before it, and the first one's from the request, so the
// expected time is the sum of the delays up to the one that decides, plus any time-out after it.
void TestHostLink::exchange_data()
{
    QTest::addColumn<QList<FakePeer::Chunk>>("chunks");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("response");
    QTest::addColumn<quint64>("elapsed"); // from the request to the end of the exchange

    using Chunks = QList<FakePeer::Chunk>;
    QTest::newRow("one chunk") << Chunks{{5, "1\r\n"}} << 0 << 0 << "1" << quint64(5);
    QTest::newRow("two chunks make 12")
        << Chunks{{5, "1"}, {5, "2\r\n"}} << 0 << 0 << "12" << quint64(10);
    // The text after the first CR LF is dropped and not kept for a later exchange, since one
    // request has one line as its answer.
    QTest::newRow("two lines in one chunk: the first")
        << Chunks{{5, "1\r\n2\r\n"}} << 0 << 0 << "1" << quint64(5);
    QTest::newRow("bare CR LF: the empty response")
        << Chunks{{5, "\r\n"}} << 0 << 0 << "" << quint64(5);
    QTest::newRow("CR LF split across two chunks")
        << Chunks{{5, "1\r"}, {5, "\n"}} << 0 << 0 << "1" << quint64(10);
    // Only CR directly followed by LF ends the line. A CR before any other character stays in the
    // response that SendCommand returns.
    QTest::newRow("a lone CR is part of the line")
        << Chunks{{5, "1\r2"}, {5, "\r\n"}} << 0 << 0 << "1\r2" << quint64(10);
    // Three gaps of 9000 ms make 27000 ms in all, yet no single wait reaches 10000 ms, so the
    // exchange succeeds.
    QTest::newRow("10000 ms counted anew for each chunk")
        << Chunks{{9000, "1"}, {9000, "2"}, {9000, "\r\n"}} << 0 << 0 << "12" << quint64(27000);
    // The characters already received are not returned: the response is empty and the 10000 ms run
    // from the last chunk, 5 + 10000 = 10005.
    QTest::newRow("part of a line, then silence: 517")
        << Chunks{{5, "12"}} << 1 << HLE_RESPONSE_TIMEOUT << "" << quint64(10005);
    QTest::newRow("silent peer: 517")
        << Chunks{} << 1 << HLE_RESPONSE_TIMEOUT << "" << quint64(10000);

    Chunks flood;
    // After 65 chunks 65000 characters have come, still below 65536. The 66th makes 66000, so the
    // exchange fails at 66 ms without waiting for more.
    for (int i = 0; i < 66; ++i)
        flood.append({1, QByteArray(1000, '7')});
    QTest::newRow("64 Ki characters without CR LF: 518")
        << flood << 1 << HLE_RESPONSE_TOO_LONG << "" << quint64(66);
    // The bound is the first length that fails: 65536 characters without a line end are refused,
    // while 65535 in the next rows are still accepted.
    QTest::newRow("exactly 64 Ki characters in one chunk: 518 at once")
        << Chunks{{1, QByteArray(65536, '7')}} << 1 << HLE_RESPONSE_TOO_LONG << "" << quint64(1);
    QTest::newRow("one under the bound, then silence: 517")
        << Chunks{{1, QByteArray(65535, '7')}} << 1 << HLE_RESPONSE_TIMEOUT << "" << quint64(10001);
    // The CR LF does not count towards the bound, so the longest line that passes is 65535
    // characters plus its terminator.
    QTest::newRow("just under the bound, then CR LF")
        << Chunks{{1, QByteArray(65535, '7')}, {1, "\r\n"}} << 0 << 0 << QString(65535, u'7')
        << quint64(2);

    // The whole response is limited from the moment the request was sent, checked as each
    // chunk arrives without the end of the line.
    Chunks drip;
    for (int i = 0; i < 6; ++i)
        drip.append({9999, "1"}); // the last at 59994 ms
    // 59994 + 5 = 59999 ms is one short of the 60000 ms limit, so the client waits again. The end
    // then arrives at 60009 ms and is accepted, because the limit is looked at only when a chunk
    // leaves the line unfinished.
    QTest::newRow("a chunk without the line end at 59999 ms: goes on")
        << drip + Chunks{{5, "2"}, {10, "\r\n"}} << 0 << 0 << "1111112" << quint64(60009);
    // 59994 + 6 = 60000 ms reaches the limit with the line still open, so the exchange ends there
    // and the chunk due 10 ms later is never read.
    QTest::newRow("a chunk without the line end at 60000 ms: 519")
        << drip + Chunks{{6, "2"}, {10, "\r\n"}} << 1 << HLE_EXCHANGE_TIMEOUT << ""
        << quint64(60000);
    // The line end is looked for before the limit is checked, so an answer completed exactly at
    // 60000 ms still counts.
    QTest::newRow("the line ends in the chunk at 60000 ms")
        << drip + Chunks{{6, "2\r\n"}} << 0 << 0 << "1111112" << quint64(60000);
    // While nothing arrives, the 60000 ms limit is not looked at. The wait that began at 59994 ms
    // runs its full 10000 ms and ends at 69994 with the ordinary response time-out.
    QTest::newRow("silence after 59994 ms: 517 comes first")
        << drip << 1 << HLE_RESPONSE_TIMEOUT << "" << quint64(69994);
}

// Runs SendCommand on a new rig for each row, so a code of 0 after a success really means that
// nothing stored one.
void TestHostLink::exchange()
{
    QFETCH(QList<FakePeer::Chunk>, chunks);
    QFETCH(int, result);
    QFETCH(int, code);
    QFETCH(QString, response);
    QFETCH(quint64, elapsed);

    HostLinkRig rig;
    rig.peer.answer(chunks);
    quint64 requestAt = 0;
    // Taken after answer() has set the hook, because the wrapper below has to call it. Taken
    // earlier, the peer would never send its chunks.
    const auto answer = rig.socket.onSend;
    rig.socket.onSend = [&](const QByteArray &bytes) {
        // The connect takes time of its own. Noting the moment of the request lets the table count
        // from there and leave the connect out.
        requestAt = rig.clock.elapsed();
        answer(bytes);
    };

    // Old content shows that a failure empties the response and does not leave the previous answer
    // in it.
    QString got = QStringLiteral("old");
    QCOMPARE(rig.link.SendCommand(QStringLiteral("RD DM0"), got), result);
    QCOMPARE(got, response);
    QCOMPARE(rig.link.linkLastError(), code);
    QCOMPARE(rig.clock.elapsed() - requestAt, elapsed);
    // The caller passes the command without its terminator, and SendCommand adds the single CR.
    QCOMPARE(rig.socket.sent, QList<QByteArray>{"RD DM0\r"});
    QVERIFY(!rig.link.linkBusy());
    // A successful exchange leaves its connection open; every failure closes it.
    QCOMPARE(rig.socket.isOpen(), result == 0);
    QCOMPARE(rig.debug.callDepth(), 0);
    if (code == HLE_RESPONSE_TOO_LONG)
        QVERIFY(rig.trace.messages.contains(QStringLiteral("応答が長すぎます")));
    if (code == HLE_EXCHANGE_TIMEOUT)
        QCOMPARE(rig.trace.messages.mid(rig.trace.messages.size() - 2),
                 (QStringList{QStringLiteral("応答全体の受信がタイムアウトしました"), kClosed}));
}

namespace {

// Everything a caller can observe of one read, in comparable form. The defaulted comparison covers
// each field, so a field added here is compared as well.
struct ReadOutcome {
    qint32 result = -1;
    qint32 code = -1;
    qint32 value = -1;
    QStringList trace; // without the lines that depend on how the bytes were split
    bool operator==(const ReadOutcome &) const = default;
};

// Cuts the trace to 200 characters, because a read near the real bound can put a response of some
// 65000 characters into one trace line.
QString describe(const ReadOutcome &o)
{
    return QStringLiteral("result %1 code %2 value %3 trace %4")
        .arg(o.result)
        .arg(o.code)
        .arg(o.value)
        .arg(o.trace.join(u" | ").left(200));
}

// Runs one device read with the stream cut at the given positions, which have to be ascending and
// inside the stream. An empty list sends it as one chunk.
ReadOutcome readInChunks(HostLinkRig &rig, const QByteArray &stream, QList<qsizetype> cuts)
{
    QList<FakePeer::Chunk> chunks;
    qsizetype from = 0;
    // The end of the stream acts as the last cut. With cuts {2} and a stream of 4 bytes the loop
    // sends bytes 0-1 and then 2-3.
    cuts.append(stream.size());
    for (const qsizetype cut : cuts) {
        // The first piece comes after 5 ms and the others with no further delay, so no split can
        // run into a time limit that the whole stream would not also meet.
        chunks.append({chunks.isEmpty() ? 5u : 0u, stream.mid(from, cut - from)});
        from = cut;
    }
    rig.peer.answer(chunks);
    rig.trace.clear();
    ReadOutcome outcome;
    // A value that no row expects shows that hlReadDevice sets its output on failure too, where
    // the table expects 0.
    outcome.value = 99;
    outcome.result = rig.link.hlReadDevice(QStringLiteral("DM0"), outcome.value);
    outcome.code = rig.link.linkLastError();
    // A success does not reset the stored code, so without this a failed read would leak its code
    // into the outcome of the next one on the same rig.
    rig.link.SetLinkError(0);
    for (const QString &m : std::as_const(rig.trace.messages)) {
        // A cut adds one waiting line and one received line for each extra chunk. These are left
        // out; the connect, send, failure and verdict lines have to match exactly.
        if (m != kWaiting && !m.startsWith(QStringLiteral("データを受信(")))
            outcome.trace.append(m);
    }
    return outcome;
}

} // namespace

// The code and value are those for the stream in one piece, which the test checks first. All the
// splits are then compared with that result and not with the table.
void TestHostLink::splitsGiveTheSameResult_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("bound"); // maxResponseChars
    QTest::addColumn<int>("code");  // as one chunk
    QTest::addColumn<int>("value");

    QTest::newRow("short value") << QByteArray("12\r\n") << 65536 << 0 << 12;
    QTest::newRow("negative value") << QByteArray("-00042\r\n") << 65536 << 0 << -42;
    // The digit of the error response is added to a base code, so E1 gives the base plus 1.
    QTest::newRow("error response") << QByteArray("E1\r\n") << 65536 << HLE_ERROR_RESPONSE + 1 << 0;
    QTest::newRow("several values") << QByteArray("1 2\r\n") << 65536 << HLE_RESPONSE_MISMATCH << 0;
    QTest::newRow("unrecognised") << QByteArray("JUNK\r\n") << 65536 << HLE_BAD_RESPONSE << 0;
    QTest::newRow("empty line") << QByteArray("\r\n") << 65536 << HLE_BAD_RESPONSE << 0;
    QTest::newRow("two lines: the first") << QByteArray("1\r\n2\r\n") << 65536 << 0 << 1;
    // The exchange keeps the lone CR inside the line, and the reader then takes it for a
    // separator. The answer holds two values where one was asked for.
    QTest::newRow("a lone CR inside the line separates values")
        << QByteArray("1\r2\r\n") << 65536 << HLE_RESPONSE_MISMATCH << 0;
    // The line is "1" followed by a CR. With nothing after the separator it is not a list of two
    // values but a malformed one.
    QTest::newRow("CR CR LF") << QByteArray("1\r\r\n") << 65536 << HLE_BAD_RESPONSE << 0;
    // A final CR may be half of a terminator, so the client goes on waiting and ends in a
    // time-out. It must not treat the line as complete.
    QTest::newRow("no terminator, then silence")
        << QByteArray("12\r") << 65536 << HLE_RESPONSE_TIMEOUT << 0;

    // The same boundary cases at a small bound, where every split is cheap, and at the real one.
    for (const int bound : {16, 65536}) {
        // For a bound of 16 this is 13 zeros and "12", 15 characters that still read as 12. One
        // more digit reaches the bound.
        const QByteArray longest = QByteArray(bound - 3, '0') + "12"; // bound - 1 characters
        const auto row = [bound](const char *name) -> QTestData & {
            return QTest::addRow("%s, bound %d", name, bound);
        };
        row("longest line") << longest + "\r\n" << bound << 0 << 12;
        // In all bound + 4 characters arrive here. The bound applies to the line up to its CR LF,
        // not to everything received, so the read succeeds even if it comes as one chunk.
        row("longest line, then a second line") << longest + "\r\n7\r\n" << bound << 0 << 12;
        // With the CR the text is exactly as long as the bound, but that CR may belong to the line
        // end and must not count yet. The outcome is therefore a time-out and not a line too long.
        row("longest line and CR, then silence")
            << longest + "\r" << bound << HLE_RESPONSE_TIMEOUT << 0;
        // The "3" shows that the CR was not a line end, so it now counts as part of the line and
        // takes it past the bound.
        row("longest line, a lone CR, then more") << longest + "\r3\r\n"
                                                  << bound << HLE_RESPONSE_TOO_LONG << 0;
        // With the extra digit the line is as long as the bound. It has to be refused even if its
        // CR LF arrives in the same chunk, or the verdict would depend on the split.
        row("one character over") << longest + "3\r\n" << bound << HLE_RESPONSE_TOO_LONG << 0;
        row("one character over, no terminator")
            << longest + "3" << bound << HLE_RESPONSE_TOO_LONG << 0;
    }
}

// Where TCP splits the bytes must not change the verdict: splits into two chunks, one byte at
// a time and a few seeded random splits all give what one chunk gives. Streams of up to 64
// bytes are split at every position; the long ones (0.5 ms an exchange) at every position
// within 32 bytes of the start, of the bound and of the end.
void TestHostLink::splitsGiveTheSameResult()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, bound);
    QFETCH(int, code);
    QFETCH(int, value);

    HostLinkLimits limits;
    limits.maxResponseChars = bound;
    // One rig serves every split of the row, so a read that left bytes or state behind would also
    // show up as a difference in the next one.
    HostLinkRig rig(1000, HostLinkRig::Init::Yes, limits);
    // The uncut stream is the reference. It is checked against the table first, because otherwise
    // all the splits could agree on a wrong result.
    const ReadOutcome whole = readInChunks(rig, stream, {});
    QCOMPARE(whole.code, code);
    QCOMPARE(whole.value, value);
    QCOMPARE(whole.result, code == 0 ? HL_OK : HL_FAILED);

    // Returns a bool and does not use QVERIFY itself, since that would only leave the lambda. The
    // QVERIFY around each call then ends the test at the first split that differs.
    const auto same = [&](const QList<qsizetype> &cuts, const char *how) {
        const ReadOutcome split = readInChunks(rig, stream, cuts);
        if (split == whole)
            return true;
        // Only the first cut is printed. That identifies a split in two fully; for the others the
        // label tells which kind it was, and a random split can be repeated from its seed.
        qWarning("%s, cuts from %lld: %s; as one chunk: %s", how, qlonglong(cuts.value(0, -1)),
                 qPrintable(describe(split)), qPrintable(describe(whole)));
        return false;
    };
    // Around the start, the bound and the end the length check, the terminator and the first
    // characters meet. In between, one cut in a long run of digits is like another.
    const auto near = [&](qsizetype cut, qsizetype at) { return qAbs(cut - at) <= 32; };
    for (qsizetype cut = 1; cut < stream.size(); ++cut) {
        if (stream.size() <= 64 || near(cut, 0) || near(cut, bound) || near(cut, stream.size()))
            QVERIFY(same({cut}, "two chunks"));
    }
    QList<qsizetype> everyByte;
    for (qsizetype cut = 1; cut < stream.size(); ++cut)
        everyByte.append(cut);
    QVERIFY(same(everyByte, "byte at a time"));
    for (quint32 seed = 1; seed <= 5; ++seed) {
        // Fixed seeds give the same cuts in every run, so a failure can be repeated.
        QRandomGenerator random(seed);
        QList<qsizetype> cuts;
        for (qsizetype at = 0;;) {
            // Steps run from 1 up to a quarter of the length, and the 1 guarantees progress. The
            // minimum of 2 keeps the range valid for short streams: with 4 bytes a quarter would
            // be 1 and every step the same.
            at += 1 + random.bounded(qMax<qsizetype>(2, stream.size() / 4));
            if (at >= stream.size())
                break;
            cuts.append(at);
        }
        QVERIFY(same(cuts, "random"));
    }
    QCOMPARE(rig.debug.callDepth(), 0);
}

// Sorts response lines into four groups: one value in the signed 32-bit range, a well-formed
// answer of the wrong kind, an error response, and anything else.
void TestHostLink::readDevice_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("code"); // 0: success
    QTest::addColumn<int>("value");

    QTest::newRow("+00012") << "+00012" << 0 << 12;
    QTest::newRow("04662") << "04662" << 0 << 4662;
    QTest::newRow("-00001") << "-00001" << 0 << -1;
    QTest::newRow("bit 1") << "1" << 0 << 1;
    QTest::newRow("largest") << "2147483647" << 0 << 2147483647;
    QTest::newRow("smallest") << "-2147483648" << 0 << int(-2147483648LL);
    // The length of the digit string does not matter, only its value: 22 digits with leading zeros
    // are fine, while ten digits may be too many.
    QTest::newRow("many leading zeros") << "0000000000000000000012" << 0 << 12;
    // A list of values is valid as such but does not fit a read of one device, so it is a
    // mismatch. With two spaces, as further down, it is not a valid list at all.
    QTest::newRow("1 2") << "1 2" << HLE_RESPONSE_MISMATCH << 0;
    QTest::newRow("OK") << "OK" << HLE_RESPONSE_MISMATCH << 0;
    QTest::newRow("1\\t2") << "1\t2" << HLE_RESPONSE_MISMATCH << 0;
    // Several values are a mismatch before their size is looked at, so the second value being out
    // of range does not turn this into a bad response.
    QTest::newRow("tab with a value too large") << "1\t99999999999" << HLE_RESPONSE_MISMATCH << 0;
    QTest::newRow("E0") << "E0" << 771 << 0;
    QTest::newRow("E1") << "E1" << 772 << 0;
    QTest::newRow("E2") << "E2" << 773 << 0;
    QTest::newRow("E4") << "E4" << 775 << 0;
    QTest::newRow("E5") << "E5" << 776 << 0;
    QTest::newRow("E6") << "E6" << 777 << 0;
    // There is no error code for E3, so it must fall through to the malformed responses and not
    // become 771 + 3.
    QTest::newRow("E3") << "E3" << HLE_BAD_RESPONSE << 0;
    QTest::newRow("leading space") << " 1" << HLE_BAD_RESPONSE << 0;
    QTest::newRow("two spaces") << "1  2" << HLE_BAD_RESPONSE << 0;
    QTest::newRow("empty") << "" << HLE_BAD_RESPONSE << 0;
    // One above the largest signed 32-bit value. It has to be refused and not wrapped to a
    // negative number.
    QTest::newRow("2147483648") << "2147483648" << HLE_BAD_RESPONSE << 0;
    QTest::newRow("-2147483649") << "-2147483649" << HLE_BAD_RESPONSE << 0;
    QTest::newRow("twenty nines") << "99999999999999999999" << HLE_BAD_RESPONSE << 0;
    QTest::newRow("garbage") << QString::fromLatin1("\xff\x01?") << HLE_BAD_RESPONSE << 0;
}

// Checks one read from end to end: the value, the code, the request on the wire, the call history
// entry and the wording of the last trace line.
void TestHostLink::readDevice()
{
    QFETCH(QString, line);
    QFETCH(int, code);
    QFETCH(int, value);

    HostLinkRig rig;
    rig.peer.answer(line.toLatin1() + "\r\n");
    // Must differ from every expected value, so that a read which never touched its output is
    // noticed. It also appears in the call history entry checked below.
    qint32 got = 99;
    QCOMPARE(rig.link.hlReadDevice(QStringLiteral("DM1000"), got), code == 0 ? 0 : 1);
    QCOMPARE(got, value);
    QCOMPARE(rig.link.linkLastError(), code);
    QCOMPARE(rig.debug.callDepth(), 0);
    QCOMPARE(rig.socket.sent, QList<QByteArray>{"RD DM1000\r"});
    QVERIFY(rig.socket.isOpen()); // the exchange itself succeeded
    // The entry is written on entering the call, so it shows the 99 passed in and not the value
    // read. It stays in the list after the call has returned and the depth is back at 0.
    QCOMPARE(rig.debug.callHistory().value(0), QStringLiteral("hlReadDevice(DM1000,99)"));

    // The line as the socket decodes the wire bytes (the system's 8-bit code page).
    line = QString::fromLocal8Bit(line.toLatin1());
    // Each group of codes has its own wording for the verdict, and the verdict is the last line of
    // a read. The branches have to cover every code used in the table.
    QString last;
    if (code == 0)
        last = QStringLiteral("デバイス値を取得 DM1000->") + line;
    else if (code == HLE_RESPONSE_MISMATCH)
        last =
            QStringLiteral("レスポンスがコマンドに対応していません(hlReadDevice, ") + line + u')';
    else if (code == HLE_BAD_RESPONSE)
        last = QStringLiteral("レスポンスが不正です(hlReadDevice, ") + line + u')';
    else
        last = QStringLiteral("エラーレスポンスが返されました(hlReadDeice, ") + line + u')';
    QCOMPARE(rig.trace.messages.value(rig.trace.messages.size() - 1), escaped(last));
}

namespace {

// The numeric order is used: the tables store these as int, and the arrays of command and function
// names in the tests below are indexed with them.
enum class WriteOp { Write, Set, Reset };

// One write operation of the client, and the request it must put on the wire.
qint32 runWrite(PLCHostLink &link, WriteOp op)
{
    switch (op) {
    case WriteOp::Write:
        return link.hlWriteDevice(QStringLiteral("DM1001"), 12);
    case WriteOp::Set:
        return link.hlSetBit(QStringLiteral("MR10001"));
    case WriteOp::Reset:
        // Reset is handled after the switch, so that every path through the function returns a
        // value.
        break;
    }
    return link.hlResetBit(QStringLiteral("MR10001"));
}

} // namespace

void TestHostLink::writes_data()
{
    QTest::addColumn<ConnectionMode>("mode");
    QTest::addColumn<int>("op");
    QTest::addColumn<QByteArray>("answer"); // empty: the PLC refuses the connection
    QTest::addColumn<int>("code");

    // One list of answers is crossed with three modes and three operations, so a new answer here
    // adds nine rows.
    const struct {
        const char *name;
        QByteArray answer;
        // The code is the same for all operations and modes, because the verdict depends only on
        // the answer.
        qint32 code;
    } answers[] = {
        {"OK", "OK", 0},
        {"E0", "E0", 771},
        {"E1", "E1", 772},
        {"E4", "E4", 775},
        {"E6", "E6", 777},
        {"a value", "12", HLE_RESPONSE_MISMATCH},
        {"two values", "1 2", HLE_RESPONSE_MISMATCH},
        {"E3 (no such error)", "E3", HLE_BAD_RESPONSE},
        {"ok in lower case", "ok", HLE_BAD_RESPONSE},
        {"OK with a space", "OK ", HLE_BAD_RESPONSE},
        {"empty line", "", HLE_BAD_RESPONSE},
        {"refused connection", QByteArray(), HLE_CONNECT},
    };
    // Indexed by the value of ConnectionMode, so the names have to stay in the order of the enum.
    // The operation names below depend on WriteOp in the same way.
    const char *const modes[] = {"per-read", "close", "keep"};
    const char *const ops[] = {"WR", "ST", "RS"};
    for (ConnectionMode mode :
         {ConnectionMode::PerRead, ConnectionMode::Close, ConnectionMode::Keep})
        for (int op = 0; op < 3; ++op)
            for (const auto &a : answers)
                QTest::addRow("%s %s: %s", modes[int(mode)], ops[op], a.name)
                    << mode << op << (a.answer.isNull() ? QByteArray() : a.answer + "\r\n")
                    << int(a.code);
}

// Each write operation against each answer, in each connection mode: the result and code, the
// request on the wire, the trace lines a read also writes and the line of the verdict, the call
// history balanced, and the connection left as the mode leaves a read's. A second write over a
// kept connection reuses it.
void TestHostLink::writes()
{
    QFETCH(ConnectionMode, mode);
    QFETCH(int, op);
    QFETCH(QByteArray, answer);
    QFETCH(int, code);

    HostLinkRig rig;
    // Set before the first exchange, as the mode decides what happens to the connection after it.
    rig.link.setConnectionMode(mode);
    if (answer.isNull())
        rig.peer.refuseAfter(5);
    else
        rig.peer.answer(answer);
    const WriteOp operation = WriteOp(op);
    QCOMPARE(runWrite(rig.link, operation), code == 0 ? HL_OK : HL_FAILED);
    QCOMPARE(rig.link.linkLastError(), code);
    QCOMPARE(rig.debug.callDepth(), 0);
    QVERIFY(!rig.link.linkBusy());

    // Only WR carries a value. ST and RS name the bit and nothing else.
    const QByteArray request = operation == WriteOp::Write ? "WR DM1001 12"
                               : operation == WriteOp::Set ? "ST MR10001"
                                                           : "RS MR10001";
    // Failed verdicts name the client function in the trace, while the request uses the two-letter
    // command, so a second list of names is needed.
    const char *const names[] = {"hlWriteDevice", "hlSetBit", "hlResetBit"};
    const QString name = QLatin1String(names[op]);
    // Null and empty differ here: null means the peer refuses the connection, while the empty line
    // arrives as a CR LF and is a real answer. Testing with isEmpty() would be true for null as
    // well, so isNull() states the case exactly.
    if (answer.isNull()) {
        QCOMPARE(rig.socket.sent, QList<QByteArray>{});
        // The closing line appears twice: Connect closes the socket when it fails, and the
        // exchange closes it again on its way out.
        QCOMPARE(rig.trace.messages,
                 (QStringList{kConnectStart, kConnectFailed, kClosed, kClosed}));
        QVERIFY(!rig.socket.isOpen());
        return;
    }
    QCOMPARE(rig.socket.sent, QList<QByteArray>{request + '\r'});
    QStringList trace{
        kConnectStart, kConnected,
        QStringLiteral("データを送信(%1\\r)").arg(QLatin1String(request)), kWaiting,
        escaped(QStringLiteral("データを受信(") + QString::fromLatin1(answer) + u')')};
    // The connection is closed when the exchange ends, before the answer is judged, so this line
    // comes ahead of the verdict.
    if (mode == ConnectionMode::Close)
        trace << kClosed;
    // Removes the CR LF that the table added, because the verdict quotes the line without its
    // terminator.
    const QString line = QString::fromLatin1(answer.chopped(2));
    if (code == 0)
        trace << (operation == WriteOp::Write ? QStringLiteral("デバイス値を書込 DM1001<-12")
                  : operation == WriteOp::Set ? QStringLiteral("デバイスをセット MR10001")
                                              : QStringLiteral("デバイスをリセット MR10001"));
    else if (code == HLE_RESPONSE_MISMATCH)
        trace << QStringLiteral("レスポンスがコマンドに対応していません(%1, %2)").arg(name, line);
    else if (code == HLE_BAD_RESPONSE)
        trace << QStringLiteral("レスポンスが不正です(%1, %2)").arg(name, line);
    else
        trace << QStringLiteral("エラーレスポンスが返されました(%1, %2)").arg(name, line);
    QCOMPARE(rig.trace.messages, trace);
    // An answer of the wrong kind is the PLC's verdict, not a broken link: as for a read, only
    // close mode closes the connection.
    QCOMPARE(rig.socket.isOpen(), mode != ConnectionMode::Close);

    // The second write also shows that an answer which was refused leaves the client usable,
    // whatever the first verdict was.
    rig.peer.answer("OK\r\n");
    QCOMPARE(runWrite(rig.link, operation), HL_OK);
    // Keep mode still has its first connection, even after an error or a malformed answer. The
    // other two modes connect for every exchange.
    QCOMPARE(rig.socket.connects, mode == ConnectionMode::Keep ? 1 : 2);
    QCOMPARE(rig.socket.sent.size(), 2);
}

// Which names are allowed depends on the operation: DM1001 may be written as a word but not set as
// a bit.
void TestHostLink::writeDeviceNames_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QByteArray>("request"); // empty: refused, nothing sent

    const int wr = int(WriteOp::Write), st = int(WriteOp::Set), rs = int(WriteOp::Reset);
    QTest::newRow("WR a word") << wr << "DM1001" << QByteArray("WR DM1001 70000");
    // The test writes 70000, which is 11170 in hexadecimal (65536 + 4096 + 256 + 112). The suffix
    // of the name selects the notation, and no prefix is sent.
    QTest::newRow("WR .H in hexadecimal") << wr << "DM1001.H" << QByteArray("WR DM1001.H 11170");
    QTest::newRow("WR outside the grammar") << wr << "QQ1" << QByteArray();
    QTest::newRow("WR an empty name") << wr << "" << QByteArray();
    // A bare number is accepted as a relay and goes out as it was given, with no device type put
    // in front.
    QTest::newRow("ST a relay without its type") << st << "100" << QByteArray("ST 100");
    QTest::newRow("ST MR") << st << "MR10001" << QByteArray("ST MR10001");
    QTest::newRow("RS VB") << rs << "VB0" << QByteArray("RS VB0");
    QTest::newRow("ST a word device") << st << "DM1001" << QByteArray();
    QTest::newRow("RS a timer") << rs << "TC1" << QByteArray();
    // The same bit without a suffix is accepted above. A format only makes sense for a value, and
    // ST sends none.
    QTest::newRow("ST a bit with a format") << st << "MR10001.U" << QByteArray();
}

// What the write operations send for a name, and the names they refuse with 768 before
// anything is sent (a value's notation follows the device's format).
void TestHostLink::writeDeviceNames()
{
    QFETCH(int, op);
    QFETCH(QString, device);
    QFETCH(QByteArray, request);

    HostLinkRig rig;
    // The peer would answer OK to anything, so a refused name can only have been refused by the
    // client itself.
    rig.peer.answer("OK\r\n");
    const qint32 result = op == int(WriteOp::Write) ? rig.link.hlWriteDevice(device, 70000)
                          : op == int(WriteOp::Set) ? rig.link.hlSetBit(device)
                                                    : rig.link.hlResetBit(device);
    QCOMPARE(rig.debug.callDepth(), 0);
    if (request.isEmpty()) {
        QCOMPARE(result, HL_FAILED);
        QCOMPARE(rig.link.linkLastError(), HLE_DEVICE_NAME);
        // The name is checked before the connection is touched, so a wrong name costs no connect
        // and cannot disturb a connection that is already open.
        QCOMPARE(rig.socket.connects, 0);
        QVERIFY(rig.trace.messages.value(0).startsWith(
            QStringLiteral("指定されたデバイス名が不正です(")));
        return;
    }
    QCOMPARE(result, HL_OK);
    QCOMPARE(rig.socket.sent, QList<QByteArray>{request + '\r'});
}

// A write asked for while a read waits for its answer never goes between the request and the
// answer: it is refused as busy, nothing is sent, and the read ends as it would have.
void TestHostLink::writeWhileAReadWaitsIsRefused()
{
    HostLinkRig rig;
    // The answer comes 50 ms after the request, which leaves the event at 20 ms well inside the
    // wait.
    rig.peer.answer({{50, "7\r\n"}});
    qint32 inner = -1;
    rig.pump.after(20, [&] {
        // Runs from the pump while the outer read is blocked in it, the way a timer or a button
        // would call the client in the program.
        inner = rig.link.hlSetBit(QStringLiteral("MR10001"));
        QCOMPARE(rig.link.linkLastError(), HLE_BUSY);
    });
    qint32 value = 0;
    QCOMPARE(rig.link.hlReadDevice(QStringLiteral("DM1000"), value), HL_OK);
    // Had the inner write gone out, its answer and the read's could not be told apart. The value 7
    // shows that the read got its own.
    QCOMPARE(value, 7);
    QCOMPARE(inner, HL_FAILED);
    QCOMPARE(rig.socket.sent, QList<QByteArray>{"RD DM1000\r"});
    QCOMPARE(rig.debug.callDepth(), 0);
}

// The same rule one level lower, for SendCommand: the second call is refused without closing,
// sending or pumping, and it still empties its own response.
void TestHostLink::nestedWhileWaitingIsRefused()
{
    HostLinkRig rig;
    rig.peer.answer({{50, "1\r\n"}});
    int innerResult = -1;
    QString innerResponse = QStringLiteral("old");
    int closesBeforeInner = -1;
    rig.pump.after(20, [&] {
        QVERIFY(rig.link.linkBusy());
        // Counted at this moment, after the outer exchange has done the closing that belongs to
        // its connect, so any close added by the refused call shows.
        closesBeforeInner = rig.socket.closes;
        innerResult = rig.link.SendCommand(QStringLiteral("RD MR0"), innerResponse);
        QCOMPARE(rig.link.linkLastError(), HLE_BUSY);
        QCOMPARE(rig.debug.callDepth(), 2); // the outer SendCommand and WaitData only
    });

    QString response;
    QCOMPARE(rig.link.SendCommand(QStringLiteral("RD DM0"), response), HL_OK);
    QCOMPARE(response, QStringLiteral("1"));
    QCOMPARE(innerResult, HL_FAILED);
    QCOMPARE(innerResponse, QString());
    QCOMPARE(rig.socket.closes, closesBeforeInner); // the waiting exchange's connection untouched
    QCOMPARE(rig.socket.sent, QList<QByteArray>{"RD DM0\r"});
    QCOMPARE(rig.link.linkLastError(), HLE_BUSY); // a success does not reset it
    QVERIFY(rig.socket.isOpen());
    QCOMPARE(rig.debug.callDepth(), 0);
}

namespace {
// How the inner exchange's PLC treats its connect.
enum InnerConnect { InnerAccepted, InnerRefused, InnerNeverAccepted };
} // namespace

// The inner call starts at 2 ms, before the outer connect is accepted at 5 ms. Each end time
// follows from that start, the inner's own duration and the outer limit of 1000 ms, which runs
// from 0.
void TestHostLink::nestedWhileConnectingRunsToItsEnd_data()
{
    QTest::addColumn<int>("innerConnect");
    QTest::addColumn<quint64>("innerAnswerDelay");
    QTest::addColumn<int>("innerCode");
    QTest::addColumn<int>("outerResult");
    QTest::addColumn<int>("outerCode");
    QTest::addColumn<quint64>("outerEndsAt");
    // The inner connects from 2 to 7 ms and has its answer at 12. The outer then finds a connected
    // socket, sends, and is answered 5 ms later, at 17.
    QTest::newRow("outer goes on over the inner's connection")
        << int(InnerAccepted) << quint64(5) << 0 << 0 << 0 << quint64(17);
    // The inner ends at 2 + 5 + 2000 = 2007 ms. The outer can look at its own limit only when the
    // inner returns, so it fails then and not at 1000 ms.
    QTest::newRow("outer's 1000 ms passed meanwhile")
        << int(InnerAccepted) << quint64(2000) << 0 << 1 << HLE_CONNECT_TIMEOUT << quint64(2007);
    // The inner read closed the socket the outer attempt waits on: the outer attempt was not
    // refused, it waits out its own limit.
    QTest::newRow("inner refused: outer waits out its limit")
        << int(InnerRefused) << quint64(0) << HLE_CONNECT << 1 << HLE_CONNECT_TIMEOUT
        << quint64(1000);
    // The inner gives up at 2 + 1000 = 1002 ms, and by then the outer's limit has passed as well.
    QTest::newRow("inner timed out: outer's limit passed too")
        << int(InnerNeverAccepted) << quint64(0) << HLE_CONNECT_TIMEOUT << 1 << HLE_CONNECT_TIMEOUT
        << quint64(1002);
}

// While connecting, no request is on the wire yet, so a nested exchange may use the socket and
// complete. Only a wait for an answer makes the link busy.
void TestHostLink::nestedWhileConnectingRunsToItsEnd()
{
    QFETCH(int, innerConnect);
    QFETCH(quint64, innerAnswerDelay);
    QFETCH(int, innerCode);
    QFETCH(int, outerResult);
    QFETCH(int, outerCode);
    QFETCH(quint64, outerEndsAt);

    HostLinkRig rig;
    rig.peer.answer({{innerAnswerDelay, "7\r\n"}});
    int innerResult = -1;
    QString innerResponse;
    rig.pump.after(2, [&] {
        QVERIFY(!rig.link.linkBusy()); // still connecting: not refused
        if (innerConnect == InnerRefused)
            rig.peer.refuseAfter(5);
        else if (innerConnect == InnerNeverAccepted)
            rig.socket.onConnect = nullptr;
        innerResult = rig.link.SendCommand(QStringLiteral("RD MR0"), innerResponse);
        QCOMPARE(rig.link.linkLastError(), innerCode);
        // Changed after the inner call has ended, so that the outer's answer is 8 and the two
        // responses cannot be confused.
        rig.peer.answer("8\r\n");
    });

    QString response;
    QCOMPARE(rig.link.SendCommand(QStringLiteral("RD DM0"), response), outerResult);
    QCOMPARE(innerResult, innerCode == 0 ? HL_OK : HL_FAILED);
    QCOMPARE(innerResponse, innerCode == 0 ? QStringLiteral("7") : QString());
    QCOMPARE(rig.link.linkLastError(), outerCode);
    QCOMPARE(rig.clock.elapsed(), outerEndsAt);
    QCOMPARE(response, outerResult == 0 ? QStringLiteral("8") : QString());
    // An exchange whose connect failed never reaches its send. When both succeed, the inner
    // request is on the wire first.
    QList<QByteArray> sent;
    if (innerCode == 0)
        sent.append("RD MR0\r");
    if (outerResult == 0)
        sent.append("RD DM0\r");
    QCOMPARE(rig.socket.sent, sent);
    QCOMPARE(rig.socket.connects, 2); // the inner one replaced the outer's attempt
    QCOMPARE(rig.debug.callDepth(), 0);
}

// Every fallible socket member refuses once in turn; each path must report a failure with a
// code, leave nothing open or busy, and balance the call history.
void TestHostLink::failAtEveryStep()
{
    // There is no fixed end: the step number grows until a run meets no failure, which happens
    // once it exceeds the number of fallible calls. Everything is built anew in each round, so a
    // failure cannot influence the next.
    for (int step = 0;; ++step) {
        FakeClock clock;
        FakePump pump(clock);
        FakeSocket socket;
        socket.failStep = step;
        FakePeer peer(socket, pump);
        peer.acceptAfter(5);
        peer.answer("12\r\n");
        DebugTools debug;
        TraceCapture trace(debug);
        PLCHostLink link(debug, pump, clock);

        qint32 value = -5;
        const qint32 init = link.hlInit(&socket);
        // When the set-up has failed there is nothing to read with, so a plain failure takes the
        // place of the result.
        const qint32 read = init == HL_OK ? link.hlReadDevice(QStringLiteral("DM1"), value) : 1;
        QCOMPARE(debug.callDepth(), 0);
        QVERIFY(!link.linkBusy());
        if (init == HL_OK && read == HL_OK) {
            QCOMPARE(value, 12);
            // Ending too early would mean that hardly any step was tried. At least the four steps
            // 0 to 3 have to have failed before a run succeeds.
            QVERIFY2(step >= 4, "every failure point was reached");
            break;
        }
        if (init != HL_OK) {
            QCOMPARE(link.linkLastError(), HLE_INIT);
        } else {
            QCOMPARE(value, 0);
            QVERIFY(link.linkLastError() == HLE_CONNECT ||
                    link.linkLastError() == HLE_NOT_CONNECTED);
            QVERIFY(!socket.isOpen());
        }
    }
}

// Each list is the call history as seen at one moment, outermost call first. The entries show what
// a diagnosis would find if the program stopped at that point.
void TestHostLink::callHistoryEntries_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QList<QStringList>>("stacks"); // the live entries at each socket call

    // The 7 is what the output variable held when the read was called.
    const QStringList read{"hlReadDevice(DM1000,7)", "SendCommand(RD DM1000)"};
    // Connect appears twice because it first closes the old connection and then opens the new one,
    // and both calls reach the socket. The request is kept with a raw CR here, unlike in the
    // trace, where it is escaped.
    QTest::newRow("successful read")
        << false
        << QList<QStringList>{read + QStringList{"Connect"}, read + QStringList{"Connect"},
                              read + QStringList{"SendData(RD DM1000\r)"},
                              read + QStringList{"WaitData"}};
    // Two closes follow the refusal: one made through Disconnect inside Connect, the other by
    // SendCommand after Connect has returned.
    QTest::newRow("refused connection")
        << true
        << QList<QStringList>{read + QStringList{"Connect"}, read + QStringList{"Connect"},
                              read + QStringList{"Connect", "Disconnect"},
                              read + QStringList{"Disconnect"}};
}

void TestHostLink::callHistoryEntries()
{
    QFETCH(bool, refused);
    QFETCH(QList<QStringList>, stacks);
    HostLinkRig rig;
    QList<QStringList> seen;
    // The list also keeps calls that have returned; only the first callDepth() entries are still
    // running.
    const auto snapshot = [&] {
        seen.append(rig.debug.callHistory().mid(0, rig.debug.callDepth()));
    };
    if (refused)
        rig.peer.refuseAfter(5);
    rig.peer.answer("1\r\n");
    // The hooks are taken after the peer has been set up, and the wrappers call them after the
    // snapshot. Without that call the peer would neither refuse, accept nor answer.
    const auto connect = rig.socket.onConnect;
    const auto send = rig.socket.onSend;
    rig.socket.onConnect = [&] {
        snapshot();
        connect();
    };
    rig.socket.onSend = [&](const QByteArray &bytes) {
        snapshot();
        send(bytes);
        // WaitData makes no call on the socket that has a hook here, so its entry is caught by an
        // event 1 ms into the wait, before the answer arrives.
        rig.pump.after(1, snapshot); // inside WaitData's pump
    };
    rig.socket.onClose = snapshot;

    qint32 value = 7;
    rig.link.hlReadDevice(QStringLiteral("DM1000"), value);
    QCOMPARE(seen, stacks);
    QCOMPARE(rig.debug.callDepth(), 0);
}

void TestHostLink::unrelatedWakeKeepsTheLimit_data()
{
    QTest::addColumn<bool>("connecting");
    QTest::addColumn<int>("code");
    QTest::addColumn<quint64>("failsAt");
    QTest::newRow("connect") << true << HLE_CONNECT_TIMEOUT << quint64(1000);
    // The 5 ms are the connect, after which the 10000 ms of the response limit begin.
    QTest::newRow("response") << false << HLE_RESPONSE_TIMEOUT << quint64(5 + 10000);
}

// An event that has nothing to do with the socket wakes the pump in the middle of a wait; the
// wait must then block only for what is left of its limit, not for the whole limit again.
void TestHostLink::unrelatedWakeKeepsTheLimit()
{
    QFETCH(bool, connecting);
    QFETCH(int, code);
    QFETCH(quint64, failsAt);
    HostLinkRig rig;
    if (connecting)
        rig.socket.onConnect = nullptr; // never accepted
    // Starting the whole limit again after this wake would end the connect at 1300 ms and the
    // response wait at 13000 ms, in place of 1000 and 10005.
    rig.pump.after(connecting ? 300 : 3000, [] {});
    QString response;
    QCOMPARE(rig.link.SendCommand(QStringLiteral("RD DM0"), response), HL_FAILED);
    QCOMPARE(rig.link.linkLastError(), code);
    QCOMPARE(rig.clock.elapsed(), failsAt);
}

namespace {

// What the PLC does in the first of two reads; the second is always answered with 1.
enum FirstRead { Answers, AnswersE1, Refuses513, Refuses512, ClosesAfterRequest, Silent, Drops };

// Sets the peer up for one read. It first installs the normal accept and answer, so that a call
// with Answers also undoes whatever hooks an earlier call replaced.
void behave(HostLinkRig &rig, FirstRead first)
{
    rig.peer.acceptAfter(5);
    rig.peer.answer("1\r\n");
    switch (first) {
    case Answers:
    // Drops is an ordinary answer as far as this read goes. The connection is cut afterwards by
    // the test itself.
    case Drops:
        break;
    case AnswersE1:
        rig.peer.answer("E1\r\n");
        break;
    case Refuses513:
        rig.socket.onConnect = nullptr;
        break;
    case Refuses512:
        rig.peer.refuseAfter(5);
        break;
    case ClosesAfterRequest:
        // The request is taken and not answered, and the connection goes 5 ms later, in the middle
        // of the wait.
        rig.socket.onSend = [&rig](const QByteArray &) {
            rig.pump.after(5, [&rig] { rig.socket.setState(SocketControl::StateClosing); });
        };
        break;
    case Silent:
        rig.peer.answer(QList<FakePeer::Chunk>{});
        break;
    }
}

} // namespace

// The expected traces are put together from pieces, so a difference between modes is visible as a
// piece added or left out.
void TestHostLink::connectionModes_data()
{
    QTest::addColumn<ConnectionMode>("mode");
    QTest::addColumn<int>("first");
    QTest::addColumn<QStringList>("firstTrace");
    QTest::addColumn<QStringList>("secondTrace");
    QTest::addColumn<int>("connects");
    QTest::addColumn<bool>("openAfter");

    const QStringList connect{kConnectStart, kConnected};
    const QStringList send{QStringLiteral("データを送信(RD DM0\\r)"), kWaiting};
    const QStringList one{QStringLiteral("データを受信(1\\r\\n)")};
    const QString value = QStringLiteral("デバイス値を取得 DM0->1");
    const QStringList ok = connect + send + one + QStringList{value};
    // In close mode the closing line stands between the received bytes and the value: the exchange
    // closes first, and the value is read out of the line afterwards.
    const QStringList okClosed = connect + send + one + QStringList{kClosed, value};
    // No connect lines: the request goes straight out over the connection left by the read before.
    const QStringList okKept = send + one + QStringList{value};
    const QStringList e1 =
        connect + send +
        QStringList{QStringLiteral("データを受信(E1\\r\\n)"),
                    QStringLiteral("エラーレスポンスが返されました(hlReadDeice, E1)")};
    // A failing step closes the connection, and the exchange closes it once more.
    const QStringList refused{kConnectStart, kConnectFailed, kClosed, kClosed};
    const QStringList timedOut{kConnectStart, kConnectTimeout, kClosed, kClosed};
    const QStringList lost = connect + send + QStringList{kLost, kClosed, kClosed};
    // Only one closing line, because a response time-out does not close the socket inside the
    // wait. Just the exchange does.
    const QStringList silent = connect + send + QStringList{kResponseTimeout, kClosed};

    const auto row = [](ConnectionMode mode, const char *name, FirstRead first,
                        QStringList firstTrace, QStringList secondTrace, int connects,
                        bool openAfter) {
        const char *const modes[] = {"per-read", "close", "keep"};
        QTest::addRow("%s: %s", modes[int(mode)], name)
            << mode << int(first) << firstTrace << secondTrace << connects << openAfter;
    };
    using enum ConnectionMode;
    // The second read has no closing line although it replaces an open connection: the close that
    // Connect makes at its start is not traced.
    row(PerRead, "two answers", Answers, ok, ok, 2, true);
    row(PerRead, "error response", AnswersE1, e1, ok, 2, true);
    row(PerRead, "refused", Refuses512, refused, ok, 2, true);
    row(PerRead, "connect time-out", Refuses513, timedOut, ok, 2, true);
    row(PerRead, "closed after the request", ClosesAfterRequest, lost, ok, 2, true);
    row(PerRead, "silent", Silent, silent, ok, 2, true);

    row(Close, "two answers", Answers, okClosed, okClosed, 2, false);
    // The first five lines run up to the received bytes. The closing line is inserted there, ahead
    // of the verdict, which is the sixth.
    row(Close, "error response", AnswersE1, e1.mid(0, 5) + QStringList{kClosed, e1.last()},
        okClosed, 2, false);
    row(Close, "refused", Refuses512, refused, okClosed, 2, false);
    row(Close, "connect time-out", Refuses513, timedOut, okClosed, 2, false);
    row(Close, "closed after the request", ClosesAfterRequest, lost, okClosed, 2, false);
    row(Close, "silent", Silent, silent, okClosed, 2, false);

    row(Keep, "two answers over one connection", Answers, ok, okKept, 1, true);
    // An error response is a complete answer, so keep mode goes on with the connection. The
    // failures in the rows below leave it unusable or its state unknown, and those reconnect.
    row(Keep, "an error response keeps it", AnswersE1, e1, okKept, 1, true);
    row(Keep, "reconnects after a refusal", Refuses512, refused, ok, 2, true);
    row(Keep, "reconnects after a connect time-out", Refuses513, timedOut, ok, 2, true);
    row(Keep, "reconnects after the PLC closed it", ClosesAfterRequest, lost, ok, 2, true);
    row(Keep, "reconnects after a response time-out", Silent, silent, ok, 2, true);
    // Here the loss is noticed before the request is sent, so the second read is an ordinary
    // connect and send, with no sign of a lost connection in its trace.
    row(Keep, "reconnects when the PLC dropped it between reads", Drops, ok, ok, 2, true);
}

// Two reads in a row: the connects, closes and trace lines of each mode, for a success and each
// failure before the second read.
void TestHostLink::connectionModes()
{
    QFETCH(ConnectionMode, mode);
    QFETCH(int, first);
    QFETCH(QStringList, firstTrace);
    QFETCH(QStringList, secondTrace);
    QFETCH(int, connects);
    QFETCH(bool, openAfter);

    HostLinkRig rig;
    rig.link.setConnectionMode(mode);
    behave(rig, FirstRead(first));
    qint32 value = 0;
    // The result is not checked, since several rows are meant to fail. The trace that follows
    // tells the outcomes apart.
    rig.link.hlReadDevice(QStringLiteral("DM0"), value);
    QCOMPARE(rig.trace.messages, firstTrace);
    QCOMPARE(rig.debug.callDepth(), 0);
    if (first == Drops) // an idle limit, a reboot: the PLC closes the connection between reads
        rig.socket.setState(SocketControl::StateClosing);

    rig.trace.clear();
    // The second read always meets a normal peer, so its trace shows only what the first read and
    // the mode left behind.
    behave(rig, Answers);
    QCOMPARE(rig.link.hlReadDevice(QStringLiteral("DM0"), value), HL_OK);
    QCOMPARE(value, 1);
    QCOMPARE(rig.trace.messages, secondTrace);
    QCOMPARE(rig.socket.connects, connects);
    QCOMPARE(rig.socket.sent.last(), QByteArray("RD DM0\r"));
    QCOMPARE(rig.socket.isOpen(), openAfter);
    QCOMPARE(rig.debug.callDepth(), 0);
}

// A read that falls due while a kept connection's exchange waits is refused and touches neither
// the connection nor its wait; the next read still goes over the same connection.
void TestHostLink::keptConnectionIsLeftAloneByARefusedRead()
{
    HostLinkRig rig;
    rig.link.setConnectionMode(ConnectionMode::Keep);
    // Both reads are answered after 50 ms, so the event planted at 20 ms falls inside the wait of
    // the second one.
    rig.peer.answer({{50, "1\r\n"}});
    qint32 value = 0;
    QCOMPARE(rig.link.hlReadDevice(QStringLiteral("DM0"), value), HL_OK);
    // Counted after the first read, so that only closes made during the second read would change
    // it.
    const int closes = rig.socket.closes;
    rig.pump.after(20, [&] {
        qint32 inner = 5;
        QCOMPARE(rig.link.hlReadDevice(QStringLiteral("MR0"), inner), HL_FAILED);
        QCOMPARE(rig.link.linkLastError(), HLE_BUSY);
        rig.link.closeKeptConnection(); // a Stop inside the wait leaves it to the read
    });
    QCOMPARE(rig.link.hlReadDevice(QStringLiteral("DM0"), value), HL_OK);
    QCOMPARE(value, 1);
    QCOMPARE(rig.socket.connects, 1);
    QCOMPARE(rig.socket.closes, closes);
    QCOMPARE(rig.socket.sent, (QList<QByteArray>{"RD DM0\r", "RD DM0\r"}));
    QVERIFY(rig.socket.isOpen());
}

namespace {

// What the PLC does with the second read's request, on the connection the first read left open
// and, when the request goes again, on the next one.
enum SecondRequest {
    ClosesKeptThenAnswers, // closes the kept connection unanswered, answers on a fresh one
    ClosesEvery,           // closes every connection the request arrives on
    ClosesKeptThenRefuses, // closes the kept one; the next connect is refused
    PartThenCloses,        // sends part of the answer, then closes
    SilentOnKept,          // never answers on the kept connection
    DroppedBeforeAndCloses // dropped it between the reads; closes the fresh one too
};

} // namespace

// The request is repeated only if it went out over a connection kept from before, the peer closed
// that connection, and no byte of an answer had come. Each row that fails breaks one of these
// conditions or fails on the second attempt.
void TestHostLink::keptConnectionClosedByThePlc_data()
{
    QTest::addColumn<ConnectionMode>("mode");
    QTest::addColumn<int>("plc");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("connects"); // over both reads
    QTest::addColumn<int>("requests"); // sent by the second read
    QTest::addColumn<QStringList>("trace");

    const QStringList connect{kConnectStart, kConnected};
    const QStringList send{QStringLiteral("データを送信(RD DM0\\r)"), kWaiting};
    const QStringList lost{kLost, kClosed};
    const QStringList value{QStringLiteral("データを受信(1\\r\\n)"),
                            QStringLiteral("デバイス値を取得 DM0->1")};
    using enum ConnectionMode;
    // Between the two attempts there is a single closing line, the one from the wait. The extra
    // close of a failed exchange appears only when the read gives up.
    QTest::newRow("keep: sent again on a fresh connection")
        << Keep << int(ClosesKeptThenAnswers) << 0 << 0 << 2 << 2
        << send + lost + connect + send + value;
    // Two requests and no third: the second connection is fresh, and a loss there is final.
    QTest::newRow("keep: closed again there is the read's failure")
        << Keep << int(ClosesEvery) << 1 << HLE_CONNECTION_LOST << 2 << 2
        << send + lost + connect + send + lost + QStringList{kClosed};
    // One request only, because the repeat never gets past its connect. The code is that of the
    // refused connect and not of the lost connection that led to it.
    QTest::newRow("keep: the fresh connect refused")
        << Keep << int(ClosesKeptThenRefuses) << 1 << HLE_CONNECT << 2 << 1
        << send + lost + QStringList{kConnectStart, kConnectFailed, kClosed, kClosed};
    // The PLC had begun to answer, so it did act on this request. Its loss is reported as it is,
    // after one connect and one request.
    QTest::newRow("keep: part of the answer came first, not sent again")
        << Keep << int(PartThenCloses) << 1 << HLE_CONNECTION_LOST << 1 << 1
        << send + QStringList{QStringLiteral("データを受信(1)"), kWaiting} + lost +
               QStringList{kClosed};
    // Silence says nothing about whether the request was taken, and the connection was not closed
    // by the PLC, so the read fails after its full wait.
    QTest::newRow("keep: a silent PLC is not asked again")
        << Keep << int(SilentOnKept) << 1 << HLE_RESPONSE_TIMEOUT << 1 << 1
        << send + QStringList{kResponseTimeout, kClosed};
    // The drop is seen before sending, so the request already goes out on a new connection and has
    // no second attempt left.
    QTest::newRow("keep: a fresh connection closed fails at once")
        << Keep << int(DroppedBeforeAndCloses) << 1 << HLE_CONNECTION_LOST << 2 << 1
        << connect + send + lost + QStringList{kClosed};
    QTest::newRow("per-read: a fresh connection closed fails at once")
        << PerRead << int(ClosesEvery) << 1 << HLE_CONNECTION_LOST << 2 << 1
        << connect + send + lost + QStringList{kClosed};
}

// The same PLC before a write: the write that follows a read on the kept connection goes once
// more on a fresh one, as the read does, so keep mode writes to such a PLC too.
void TestHostLink::keptConnectionClosedBeforeAWrite_data()
{
    QTest::addColumn<bool>("setBit");
    QTest::addColumn<QString>("request");
    QTest::newRow("WR") << false << QStringLiteral("WR DM1001 12\r");
    QTest::newRow("ST") << true << QStringLiteral("ST MR10001\r");
}

// After the first read the peer's hook is replaced by one that tells the connections apart by the
// connect count: the kept one is closed, the next one answers OK.
void TestHostLink::keptConnectionClosedBeforeAWrite()
{
    QFETCH(bool, setBit);
    QFETCH(QString, request);
    HostLinkRig rig;
    rig.link.setConnectionMode(ConnectionMode::Keep);
    rig.peer.answer("1\r\n");
    qint32 value = 0;
    QCOMPARE(rig.link.hlReadDevice(QStringLiteral("DM0"), value), HL_OK);
    // The number of connects so far serves as the name of the kept connection. It is compared
    // again each time a request arrives.
    const int kept = rig.socket.connects;
    rig.socket.onSend = [&](const QByteArray &) {
        if (rig.socket.connects == kept)
            rig.pump.after(1, [&rig] { rig.socket.setState(SocketControl::StateClosing); });
        else
            rig.peer.receiveLater(5, "OK\r\n");
    };
    // The read has already sent its own request, so only the growth is compared: the write has to
    // appear twice, once on each connection.
    const int sentBefore = int(rig.socket.sent.size());
    const qint32 result = setBit ? rig.link.hlSetBit(QStringLiteral("MR10001"))
                                 : rig.link.hlWriteDevice(QStringLiteral("DM1001"), 12);
    QCOMPARE(result, HL_OK);
    QCOMPARE(rig.socket.connects, kept + 1);
    QCOMPARE(int(rig.socket.sent.size()) - sentBefore, 2);
    QCOMPARE(QString::fromLatin1(rig.socket.sent.last()), request);
    QCOMPARE(rig.debug.callDepth(), 0);
}

// A PLC that closes the connection after each answer: keep mode sees the close only once the
// next request has gone out over the kept connection. That request goes once more on a fresh
// connection; only a fresh connection's failure, or a second one, fails the read.
void TestHostLink::keptConnectionClosedByThePlc()
{
    QFETCH(ConnectionMode, mode);
    QFETCH(int, plc);
    QFETCH(int, result);
    QFETCH(int, code);
    QFETCH(int, connects);
    QFETCH(int, requests);
    QFETCH(QStringList, trace);

    HostLinkRig rig;
    rig.link.setConnectionMode(mode);
    rig.peer.answer("1\r\n");
    qint32 value = 0;
    QCOMPARE(rig.link.hlReadDevice(QStringLiteral("DM0"), value), HL_OK);
    // As long as the connect count has this value, a request has arrived on the connection that
    // the first read opened.
    const int kept = rig.socket.connects;
    if (plc == DroppedBeforeAndCloses)
        rig.socket.setState(SocketControl::StateClosing);
    // The close comes 1 ms after the request and not inside the send, so that the send itself
    // succeeds and the loss is found while waiting.
    const auto closeSoon = [&rig] {
        rig.pump.after(1, [&rig] { rig.socket.setState(SocketControl::StateClosing); });
    };
    rig.socket.onSend = [&](const QByteArray &) {
        const bool onKept = rig.socket.connects == kept && plc != DroppedBeforeAndCloses;
        switch (SecondRequest(plc)) {
        case ClosesKeptThenAnswers:
            if (onKept)
                closeSoon();
            else
                rig.peer.receiveLater(5, "1\r\n");
            break;
        case ClosesKeptThenRefuses:
            // Set before the connection is closed, so that the repeat that follows meets a
            // refusal.
            rig.peer.refuseAfter(5);
            closeSoon();
            break;
        case ClosesEvery:
        case DroppedBeforeAndCloses:
            closeSoon();
            break;
        case PartThenCloses:
            // One character at 1 ms, then the close at 2 ms. The order matters, as the read may be
            // repeated only while nothing has arrived.
            rig.peer.receiveLater(1, "1");
            rig.pump.after(2, [&rig] { rig.socket.setState(SocketControl::StateClosing); });
            break;
        case SilentOnKept:
            break;
        }
    };
    rig.trace.clear();
    const int sentBefore = int(rig.socket.sent.size());

    QCOMPARE(rig.link.hlReadDevice(QStringLiteral("DM0"), value), result);
    // After a success the repeated attempt's code stays, as any failure's code does.
    QCOMPARE(rig.link.linkLastError(), result == HL_OK ? HLE_CONNECTION_LOST : code);
    // A failed read sets the value to 0 and does not leave the 1 from the first read in place.
    QCOMPARE(value, result == HL_OK ? 1 : 0);
    QCOMPARE(rig.trace.messages, trace);
    QCOMPARE(rig.socket.connects, connects);
    QCOMPARE(int(rig.socket.sent.size()) - sentBefore, requests);
    QCOMPARE(rig.socket.isOpen(), result == HL_OK);
    QVERIFY(!rig.link.linkBusy());
    QCOMPARE(rig.debug.callDepth(), 0);
}

// Only keep mode owns a connection between reads. In per-read mode the open socket is simply what
// the last exchange left, and the next connect replaces it.
void TestHostLink::closeKeptConnection_data()
{
    QTest::addColumn<ConnectionMode>("mode");
    QTest::addColumn<bool>("closed");
    QTest::newRow("per-read: stays open until the next read") << ConnectionMode::PerRead << false;
    QTest::newRow("keep: closed") << ConnectionMode::Keep << true;
}

// Calls it twice, because it has to be harmless when the connection has already gone: no second
// close line and no unbalanced call history.
void TestHostLink::closeKeptConnection()
{
    QFETCH(ConnectionMode, mode);
    QFETCH(bool, closed);
    HostLinkRig rig;
    rig.link.setConnectionMode(mode);
    rig.peer.answer("1\r\n");
    qint32 value = 0;
    QCOMPARE(rig.link.hlReadDevice(QStringLiteral("DM0"), value), HL_OK);
    rig.trace.clear();
    rig.link.closeKeptConnection();
    QCOMPARE(rig.socket.isOpen(), !closed);
    QCOMPARE(rig.trace.messages, closed ? QStringList{kClosed} : QStringList{});
    rig.trace.clear();
    rig.link.closeKeptConnection(); // nothing left to close: no second line
    QCOMPARE(rig.trace.messages, QStringList{});
    QCOMPARE(rig.debug.callDepth(), 0);
}

void TestHostLink::exitEndsTheWaitSilently_data()
{
    QTest::addColumn<ConnectionMode>("mode");
    QTest::addColumn<bool>("connecting"); // else waiting for the answer
    QTest::addColumn<QStringList>("trace");
    const QStringList send{QStringLiteral("データを送信(RD DM0\\r)"), kWaiting};
    using enum ConnectionMode;
    // Neither the connect failure line nor the time-out line appears, only the close. The exit is
    // not to look like a fault of the PLC.
    QTest::newRow("connecting") << PerRead << true << QStringList{kConnectStart, kClosed};
    QTest::newRow("waiting") << PerRead << false
                             << QStringList{kConnectStart, kConnected} + send +
                                    QStringList{kClosed};
    // A kept connection cut by the exit is not taken for one the PLC closed: no new connect.
    QTest::newRow("keep: waiting on the kept connection")
        << Keep << false << send + QStringList{kClosed};
}

// The exit cuts a read short while it connects or waits: the wait ends at once (not at its
// limit), with no failure line and no code, and nothing is tried again.
void TestHostLink::exitEndsTheWaitSilently()
{
    QFETCH(ConnectionMode, mode);
    QFETCH(bool, connecting);
    QFETCH(QStringList, trace);
    HostLinkRig rig;
    rig.link.setConnectionMode(mode);
    qint32 value = 0;
    if (mode == ConnectionMode::Keep) {
        rig.peer.answer("1\r\n");
        QCOMPARE(rig.link.hlReadDevice(QStringLiteral("DM0"), value), HL_OK);
    }
    // In keep mode the first read has already connected and used some time, so both the connects
    // and the clock are compared with their values from here.
    const int connects = rig.socket.connects;
    const quint64 start = rig.clock.elapsed();
    if (connecting)
        rig.socket.onConnect = nullptr;        // never accepted
    rig.peer.answer(QList<FakePeer::Chunk>{}); // never answered
    // Cuts in at 300 ms, well before the connect limit of 1000 ms and the response limit of 10000
    // ms, so ending at exactly 300 shows that neither was waited out.
    rig.pump.after(300, [&] { rig.link.endForExit(); });
    // An earlier read's code, which the cut read leaves as it is (it would look like the
    // kept connection's close).
    rig.link.SetLinkError(HLE_CONNECTION_LOST);
    rig.trace.clear();

    QCOMPARE(rig.link.hlReadDevice(QStringLiteral("DM0"), value), HL_FAILED);
    QCOMPARE(rig.clock.elapsed() - start, quint64(300));
    QCOMPARE(rig.link.linkLastError(), HLE_CONNECTION_LOST);
    QCOMPARE(rig.trace.messages, trace);
    QCOMPARE(rig.socket.connects, connects + (mode == ConnectionMode::Keep ? 0 : 1));
    QVERIFY(!rig.socket.isOpen());
    QVERIFY(!rig.link.linkBusy());
    QCOMPARE(rig.debug.callDepth(), 0);
}

// The cause column differs from the socket's error where the socket has none to give: a failed
// connect always has some cause, and Other is used when no better one is known.
void TestHostLink::connectFailureCauses_data()
{
    QTest::addColumn<int>("peer");
    QTest::addColumn<ConnectCause>("socketError"); // for a refusing peer
    QTest::addColumn<int>("code");
    QTest::addColumn<ConnectCause>("cause");
    using enum ConnectCause;
    QTest::newRow("refused") << int(Refuses) << ConnectionRefused << HLE_CONNECT
                             << ConnectionRefused;
    QTest::newRow("host not found") << int(Refuses) << HostNotFound << HLE_CONNECT << HostNotFound;
    QTest::newRow("network unreachable")
        << int(Refuses) << NetworkUnreachable << HLE_CONNECT << NetworkUnreachable;
    QTest::newRow("another error") << int(Refuses) << Other << HLE_CONNECT << Other;
    // The socket reports a refusal but no reason for it, so the client must fill in Other and not
    // pass None on, which would mean that no connect had failed.
    QTest::newRow("an error the socket does not name")
        << int(Refuses) << None << HLE_CONNECT << Other;
    QTest::newRow("the peer closed while connecting")
        << int(ClosesWhileConnecting) << None << HLE_CONNECT << Other;
    QTest::newRow("the socket refuses to start")
        << int(ConnectRefusedBySocket) << None << HLE_CONNECT << Other;
    // The socket knows nothing of this failure: the limit belongs to the client, which therefore
    // supplies TimedOut itself.
    QTest::newRow("our limit passed")
        << int(NeverAnswers) << None << HLE_CONNECT_TIMEOUT << TimedOut;
}

// Every failed connect writes the same trace line; the cause, from the socket's own error, is
// kept beside the code for the station's screen and the metrics.
void TestHostLink::connectFailureCauses()
{
    QFETCH(int, peer);
    QFETCH(ConnectCause, socketError);
    QFETCH(int, code);
    QFETCH(ConnectCause, cause);
    HostLinkRig rig;
    switch (ConnectPeer(peer)) {
    case Refuses:
        rig.peer.refuseAfter(5, socketError);
        break;
    case ClosesWhileConnecting:
        rig.socket.onConnect = [&] {
            rig.pump.after(5, [&] { rig.socket.setState(SocketControl::StateClosing); });
        };
        break;
    case ConnectRefusedBySocket:
        rig.socket.failStep = rig.socket.steps;
        break;
    // Any other script is treated as a peer that never accepts, NeverAnswers being the one the
    // table uses. A new row with a different script needs a case of its own here.
    default:
        rig.socket.onConnect = nullptr;
        break;
    }
    qint32 value = 0;
    QCOMPARE(rig.link.hlReadDevice(QStringLiteral("DM0"), value), HL_FAILED);
    QCOMPARE(rig.link.linkLastError(), code);
    QCOMPARE(rig.link.connectCause(), cause);
    // The second line, after the one for the start of the connect. It stays the same for every
    // cause, so the cause is available only through connectCause().
    QCOMPARE(rig.trace.messages.value(1),
             code == HLE_CONNECT ? kConnectFailed : kConnectTimeout); // as it always was

    // The cause belongs to the connect's code: a later failure of another kind has none.
    rig.peer.acceptAfter(5);
    // The peer now accepts but stays silent, which makes the next read fail after its connect. The
    // cause of the earlier failure must not be shown beside this new code.
    rig.peer.answer(QList<FakePeer::Chunk>{});
    QCOMPARE(rig.link.hlReadDevice(QStringLiteral("DM0"), value), HL_FAILED);
    QCOMPARE(rig.link.linkLastError(), HLE_RESPONSE_TIMEOUT);
    QCOMPARE(rig.link.connectCause(), ConnectCause::None);
}

// Runs on a QCoreApplication without any window system. The moc output has to be included below
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestHostLink)
#include "tst_hostlink.moc"
