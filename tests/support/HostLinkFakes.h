#pragma once

// Fakes for the host link client's seams: the tick counter, the event pump and the socket, plus
// a scripted PLC behind the fake socket. No Widgets: host link tests link only these.

#include "DebugTools.h"
#include "EventPump.h"
#include "PLCHostLink.h"
#include "SocketControl.h"
#include "TickCounter.h"
#include "TraceCapture.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <functional>
#include <map>

// A clock that moves only when the fake pump says so. It may start just below 2^32 to put a
// wrap of the counter inside a wait.
class FakeClock : public TickCounter
{
  public:
    explicit FakeClock(quint32 start = 1000) : m_start(start) {}
    quint32 now() override { return quint32(m_start + m_elapsed); }
    quint64 elapsed() const { return m_elapsed; }
    void advanceTo(quint64 elapsed) { m_elapsed = std::max(m_elapsed, elapsed); }

  private:
    quint32 m_start;
    quint64 m_elapsed = 0;
};

// Stands in for the event loop: each pump delivers the next scheduled event if it falls due
// within the wait, moving the clock to it; otherwise the clock jumps to the end of the wait.
class FakePump : public EventPump
{
  public:
    explicit FakePump(FakeClock &clock) : m_clock(clock) {}

    void after(quint64 delayMs, std::function<void()> action);
    void pump(quint32 maxWaitMs) override;

    int passes() const { return m_passes; }

  private:
    FakeClock &m_clock;
    std::multimap<quint64, std::function<void()>> m_events;
    int m_passes = 0;
};

// A scripted socket. Its fallible members (setProtocol, setRemotePort, connect, sendData) count
// as steps; failStep makes the nth of them (from 0) refuse. Received bytes are decoded as the
// real adapter decodes them.
class FakeSocket : public SocketControl
{
  public:
    bool setProtocol(int protocol) override;
    void setRemoteHost(const QString &host) override { m_remoteHost = host; }
    QString remoteHost() const override { return m_remoteHost; }
    bool setRemotePort(qint32 port) override;
    qint32 remotePort() const override { return m_remotePort; }
    void setLocalPort(quint16 port) override { m_localPort = port; }
    quint16 localPort() const override { return m_localPort; }
    qint16 state() const override { return m_state; }
    ConnectCause errorCause() const override { return m_errorCause; }
    qint32 bytesReceived() const override { return qint32(m_received.size()); }
    QString remoteHostIP() const override { return QStringLiteral("127.0.0.1"); }
    void close() override;
    bool connect() override;
    QString getData() override;
    void discardReceived() override { m_received.clear(); }
    bool sendData(const QByteArray &bytes) override;
    void setReadBufferSize(qint64 bytes) override { readBufferSize = bytes; }

    // Test side.
    void setState(qint16 state) { m_state = state; }
    // StateError, for this cause, until the next close.
    void fail(ConnectCause cause)
    {
        m_state = StateError;
        m_errorCause = cause;
    }
    void receive(const QByteArray &bytes) { m_received += bytes; }
    bool isOpen() const { return m_state == StateConnected; }

    int failStep = -1;
    int steps = 0;
    int connects = 0;
    int closes = 0;
    int protocol = -1;
    qint64 readBufferSize = 0;
    QList<QByteArray> sent;
    std::function<void()> onConnect;
    std::function<void(const QByteArray &)> onSend;
    std::function<void()> onClose;

  private:
    bool step();

    qint16 m_state = StateClosed;
    ConnectCause m_errorCause = ConnectCause::None;
    QByteArray m_received;
    QString m_remoteHost;
    qint32 m_remotePort = 0;
    quint16 m_localPort = 0;
};

// A PLC behind the fake socket: accepts after a delay and answers requests, either with fixed
// chunks or, per device, from a table of replies.
struct FakePeer {
    struct Chunk {
        quint64 delayMs;
        QByteArray bytes;
    };

    FakePeer(FakeSocket &socket, FakePump &pump) : socket(socket), pump(pump) {}
    void acceptAfter(quint64 delayMs);
    // The connect attempt fails after a delay, with the socket's error for this cause.
    void refuseAfter(quint64 delayMs, ConnectCause cause = ConnectCause::ConnectionRefused);
    // Every request gets these chunks; delays count from the request and then from the
    // previous chunk. Data for a connection that has been replaced is dropped.
    void answer(QList<Chunk> chunks);
    // Answers one request with these bytes 5 ms after it arrives.
    void answer(const QByteArray &bytes) { answer({{5, bytes}}); }
    // Answers each "RD <device>" CR 5 ms later with replies[device] (default "E0") and CR LF, and
    // records the device in requests; a write (WR, ST, RS) with writeAnswer, any other command
    // with E1, and a line without CR not at all, all recorded whole.
    void answerByDevice();
    // Puts bytes on the current connection after a delay, unless it has been replaced or closed.
    void receiveLater(quint64 delayMs, QByteArray bytes);

    FakeSocket &socket;
    FakePump &pump;
    QMap<QByteArray, QByteArray> replies;
    QByteArray writeAnswer = "OK";
    quint64 writeDelayMs = 5;
    QList<QByteArray> requests;
    std::function<void(const QByteArray &device)> onRequest;
};

// A host link client over the fakes with a PLC that accepts after 5 ms; initialised unless told
// otherwise, with the trace of hlInit cleared.
struct HostLinkRig {
    enum class Init { Yes, No };
    explicit HostLinkRig(quint32 clockStart = 1000, Init init = Init::Yes,
                         HostLinkLimits limits = {});
    explicit HostLinkRig(Init init) : HostLinkRig(1000, init) {}

    FakeClock clock;
    FakePump pump{clock};
    FakeSocket socket;
    FakePeer peer{socket, pump};
    DebugTools debug;
    TraceCapture trace{debug};
    PLCHostLink link;
};
