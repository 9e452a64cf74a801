// Whole reads over the fake socket: the input decides the device names, how the PLC accepts or
// refuses, what it sends in which chunks after which delays, when the connection drops, where the
// tick counter starts, whether a second read is attempted while one waits, and the connection
// mode.
#include "FuzzChecks.h"
#include "HostLinkFakes.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

namespace {

const char *const knownNames[] = {"DM100", "R0",  "0",   "MR10015", "CR2000.U", "EM9.H",
                                  "VM0",   "B1F", "ZF9", "TM0.L",   "AT1",      "W0FF.D"};
const char *const prefixes[] = {"",  "R",  "B", "MR", "LR", "CR", "VB", "DM", "EM", "FM", "ZF",
                                "W", "TM", "Z", "TC", "TS", "CC", "CS", "AT", "CM", "VM", "X"};

QString deviceName(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return QString::fromLatin1(in.PickValueInArray(knownNames));
    case 1: {
        // Mostly valid names, with near misses: lower-case hex, a bad suffix, no digits.
        QString name = QString::fromLatin1(in.PickValueInArray(prefixes));
        name +=
            QString::fromLatin1(in.ConsumeBytesAsString(in.ConsumeIntegralInRange(0, 6))).toUpper();
        if (in.ConsumeBool())
            name += u'.' + QChar(in.ConsumeIntegralInRange<char16_t>(u'A', u'Z'));
        return name;
    }
    case 2:
        return QString::fromLatin1(in.ConsumeRandomLengthString(16));
    default:
        return QString::fromUtf8(in.ConsumeRandomLengthString(16));
    }
}

quint64 delay(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return 0;
    case 1:
        return in.ConsumeIntegralInRange(1, 100);
    case 2: // either side of the 10000 ms response limit
        return in.ConsumeIntegralInRange(9990, 10010);
    default:
        return in.ConsumeIntegralInRange(0, 12000);
    }
}

QByteArray chunkBytes(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
        return QByteArray::fromStdString(in.ConsumeRandomLengthString(24)) + "\r\n";
    case 1:
        return "\r";
    case 2:
        return "\n";
    case 3: // lines around the 65536-character response bound
        return QByteArray(in.ConsumeIntegralInRange(65530, 65540), '7');
    default:
        return QByteArray::fromStdString(in.ConsumeRandomLengthString(24));
    }
}

struct Exchange {
    HostLinkRig &rig;
    FuzzedDataProvider &in;
    int connection = 0;
    bool wasOpen = false;

    // Runs the action only while the connection it was scheduled for is still the current one.
    void at(quint64 when, std::function<void()> action)
    {
        rig.pump.after(when, [this, c = connection, action = std::move(action)] {
            if (rig.socket.connects == c)
                action();
        });
    }

    void nestedRead()
    {
        const int depth = rig.debug.callDepth();
        qint32 value = 99;
        const qint32 result = rig.link.hlReadDevice(QStringLiteral("DM1"), value);
        check(result == HL_FAILED && rig.link.linkLastError() == HLE_BUSY,
              "a read during a wait was not refused as busy");
        check(value == 0, "value not 0 after a refused read");
        check(rig.debug.callDepth() == depth, "refused read left the call history deeper");
    }

    // What the PLC does after the request: chunks, a close, an error, a nested read.
    void scheduleResponse()
    {
        quint64 when = 0;
        const int events = in.ConsumeIntegralInRange(0, 8);
        for (int i = 0; i < events; ++i) {
            when += delay(in);
            switch (in.ConsumeIntegralInRange(0, 9)) {
            case 0:
                at(when, [this] { rig.socket.setState(SocketControl::StateClosing); });
                break;
            case 1:
                at(when, [this] { rig.socket.setState(SocketControl::StateError); });
                break;
            case 2:
                at(when, [this] { nestedRead(); });
                break;
            default:
                at(when, [this, bytes = chunkBytes(in)] {
                    if (rig.socket.isOpen())
                        rig.socket.receive(bytes);
                });
            }
        }
    }

    void scheduleConnection()
    {
        const quint64 after = in.ConsumeIntegralInRange(0, 1200);
        const QByteArray stray = in.ConsumeBool() ? QByteArray("JUNK\r\n") : QByteArray();
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0:
            rig.socket.onConnect = [this, after] {
                connection = rig.socket.connects;
                at(after, [this] { rig.socket.setState(SocketControl::StateError); });
            };
            break;
        case 1:
            rig.socket.onConnect = [this, after] {
                connection = rig.socket.connects;
                at(after, [this] { rig.socket.setState(SocketControl::StateClosing); });
            };
            break;
        case 2: // never answers the connection attempt
            rig.socket.onConnect = [this] { connection = rig.socket.connects; };
            break;
        case 3: // connect() itself refuses
            rig.socket.failStep = rig.socket.steps;
            break;
        case 4: // sendData() refuses
            rig.socket.failStep = rig.socket.steps + 1;
            [[fallthrough]];
        default:
            rig.socket.onConnect = [this, after, stray] {
                connection = rig.socket.connects;
                at(after, [this, stray] {
                    if (rig.socket.state() != SocketControl::StateConnecting)
                        return;
                    rig.socket.setState(SocketControl::StateConnected);
                    rig.socket.receive(stray);
                });
            };
        }
    }

    void read()
    {
        const QString device = deviceName(in);
        rig.socket.failStep = -1;
        rig.socket.onConnect = nullptr;
        scheduleConnection();
        wasOpen = rig.socket.isOpen();
        rig.socket.onSend = [this](const QByteArray &) { scheduleResponse(); };

        const qsizetype sentBefore = rig.socket.sent.size();
        const int connectsBefore = rig.socket.connects;
        qint32 value = in.ConsumeIntegral<qint32>();
        const qint32 result = rig.link.hlReadDevice(device, value);
        const qint32 code = rig.link.linkLastError();

        check(result == HL_OK || result == HL_FAILED, "result neither 0 nor 1", device);
        if (result == HL_FAILED) {
            check(isTableCode(code), "error code outside the table",
                  device + u' ' + QString::number(code));
            check(value == 0, "value not 0 after a failed read", device);
        }
        check(rig.debug.callDepth() == 0, "call history not back to its depth", device);
        check(rig.socket.connects - connectsBefore <= 1, "more than one connect in one read",
              device);
        const ConnectionMode mode = rig.link.connectionMode();
        if (mode == ConnectionMode::Close)
            check(rig.socket.state() == SocketControl::StateClosed,
                  "close mode left a connection after the read", device);
        // A kept connection the PLC turned out to have closed: the request went once more, over
        // one new connection.
        const bool repeated = mode == ConnectionMode::Keep && wasOpen &&
                              rig.socket.connects == connectsBefore + 1 &&
                              rig.socket.sent.size() == sentBefore + 2;
        if (mode == ConnectionMode::Keep && result == HL_OK && rig.socket.connects > connectsBefore)
            check(!wasOpen || repeated, "keep mode connected anew over an open connection", device);
        check(!rig.link.linkBusy(), "link left busy", device);
        if (!isDeviceNameByHand(device)) {
            check(result == HL_FAILED && code == HLE_DEVICE_NAME, "bad device name not refused",
                  device);
            check(rig.socket.sent.size() == sentBefore, "request sent for a bad device name",
                  device);
        } else {
            check(result == HL_OK || code != HLE_DEVICE_NAME, "valid device name refused", device);
            check(rig.socket.sent.size() <= sentBefore + (repeated ? 2 : 1),
                  "more than one request in one read", device);
            if (result == HL_OK)
                check(rig.socket.sent.size() > sentBefore, "a value with no request", device);
        }
        for (qsizetype i = sentBefore; i < rig.socket.sent.size(); ++i)
            check(rig.socket.sent[i] == "RD " + device.toLatin1() + '\r',
                  "request is not RD, a space, the device name and CR",
                  QString::fromLatin1(rig.socket.sent[i]));
    }
};

quint32 clockStart(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        return 1000;
    case 1: // the counter wraps during the exchange
        return UINT32_MAX - in.ConsumeIntegralInRange<quint32>(0, 20000);
    default:
        return in.ConsumeIntegral<quint32>();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    HostLinkRig rig(clockStart(in));
    silence(rig.debug);
    rig.link.setConnectionMode(in.PickValueInArray(
        {ConnectionMode::PerRead, ConnectionMode::Close, ConnectionMode::Keep}));
    Exchange exchange{rig, in};
    const int reads = in.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < reads; ++i)
        exchange.read();
    for (const QByteArray &request : rig.socket.sent) {
        check(request.startsWith("RD ") && request.endsWith('\r'),
              "request is not RD, a space, a name and CR", QString::fromLatin1(request));
        check(isDeviceNameByHand(QString::fromLatin1(request.mid(3, request.size() - 4))),
              "request names no valid device", QString::fromLatin1(request));
    }
    return 0;
}
