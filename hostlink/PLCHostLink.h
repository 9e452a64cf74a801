#pragma once

#include "ConnectionMode.h"
#include "EventPump.h"
#include "HostLinkCodes.h"
#include "HostLinkGrammar.h"
#include "SocketControl.h"
#include "TickCounter.h"

#include <QString>

class DebugTools;

// The limits the client holds every exchange to; the window uses the defaults.
struct HostLinkLimits {
    quint32 connectTimeoutMs = 1000;
    quint32 responseTimeoutMs = 10000; // per WaitData call
    // The whole response, from the moment the request was sent (LinkBusy set): checked each
    // time a chunk arrives without the end of the line.
    quint32 exchangeTimeoutMs = 60000;
    // A response line of at most maxResponseChars - 1 characters (65535 by default) before its
    // CR LF is accepted however the bytes are split. HLE_RESPONSE_TOO_LONG comes as soon as
    // maxResponseChars characters (65536) of line have gathered without a CR LF (a CR as the
    // last character gathered may begin the terminator and does not count), and when a CR LF
    // follows a longer line in one chunk.
    qsizetype maxResponseChars = 65536;
    // Received bytes the socket holds unfetched, in every state (the connection stays open
    // between reads): whatever the PLC sends, memory stays bounded.
    qint64 readBufferBytes = 65536;
};

// Milliseconds from start to now, modulo 2^32, so a wrap of the counter between them is harmless.
constexpr quint32 TickSpan(quint32 start, quint32 now)
{
    return now - start;
}

// The host link client: one PLC over the one socket the window owns. Every operation returns
// HL_OK or HL_FAILED, keeps its call-history entry balanced on every path and, on failure,
// leaves the reason in linkLastError() (listed per operation below; "none" means the code is
// left as it was).
class PLCHostLink
{
  public:
    PLCHostLink(DebugTools &debug, EventPump &pump, TickCounter &ticks, HostLinkLimits limits = {});

    // Takes the socket, bounds its read buffer and compiles the grammar. Fails with HLE_INIT.
    qint32 hlInit(SocketControl *socket);
    // Reads one device; value is 0 on failure. Fails with HLE_DEVICE_NAME (nothing sent),
    // HLE_RESPONSE_MISMATCH, HLE_BAD_RESPONSE, HLE_ERROR_RESPONSE + n, or any code of
    // SendCommand. The request is repeated once on a fresh connection when the kept one turns
    // out to be gone (Repeat::OnStaleKeptConnection).
    qint32 hlReadDevice(const QString &device, qint32 &value);
    // Writes one device ("WR <device> <value>"); the PLC must answer "OK". Fails with
    // HLE_DEVICE_NAME (nothing sent), HLE_RESPONSE_MISMATCH (a value), HLE_BAD_RESPONSE,
    // HLE_ERROR_RESPONSE + n, or any code of SendCommand. The value is sent as given: whether the
    // device's format holds it is the caller's to check (formatHolds). Repeated as a read is.
    qint32 hlWriteDevice(const QString &device, qint64 value);
    // Sets ("ST <device>") or resets ("RS <device>") a bit device, with the results of
    // hlWriteDevice; a name that is not a bit device without a suffix is HLE_DEVICE_NAME.
    qint32 hlSetBit(const QString &device);
    qint32 hlResetBit(const QString &device);

    // Whether a request that meets the end of the stream on a kept connection, before any of
    // its answer, goes once more on a fresh connection. Reads and the station's writes do: a read
    // twice changes nothing, and a device written or a bit set twice holds what it holds after
    // one. A command the PLC's program acts on at each arrival would not.
    enum class Repeat { Never, OnStaleKeptConnection };
    // One request/response exchange; response is empty on failure. Fails with HLE_NO_SOCKET,
    // HLE_BUSY (the waiting exchange is left alone), HLE_RESPONSE_TOO_LONG (see
    // HostLinkLimits::maxResponseChars), HLE_EXCHANGE_TIMEOUT, or any code of Connect, SendData
    // and WaitData; the connection is closed after every failure but HLE_BUSY. Keep mode sends
    // over the open connection when there is one; close mode closes it after a success too.
    qint32 SendCommand(const QString &command, QString &response, Repeat repeat = Repeat::Never);
    // Opens a fresh connection. Fails with HLE_CONNECT or HLE_CONNECT_TIMEOUT (closed), or none
    // without a socket. A nested read that takes the socket over during the wait and leaves it
    // closed makes this attempt wait out its limit (HLE_CONNECT_TIMEOUT); one that leaves it
    // connected lets this one go on over its connection.
    qint32 Connect();
    // Discards whatever was received before it, then sends one request. Fails with
    // HLE_NOT_CONNECTED (closed), or none without a socket.
    qint32 SendData(const QString &request);
    // Waits for the next received data. Fails with HLE_CONNECTION_LOST (closed),
    // HLE_RESPONSE_TIMEOUT (left open for the caller), or none without a socket.
    qint32 WaitData(QString &data);
    // Closes the connection. Fails with HLE_NO_SOCKET.
    qint32 Disconnect();
    // Closes the connection that keep mode holds between reads (Stop, the window's close, the
    // signals); does nothing in the other modes, when none is open, or while an exchange waits.
    void closeKeptConnection();
    // The program is ending: the connection closes now, and the operation waiting on it (a
    // connect or a response) ends at its next pass, failing with no trace line and no code of
    // its own, as nothing failed. A later operation ends so at its first wait.
    void endForExit();
    qint32 ParseResponse(const QString &line) const;
    void SetLinkError(qint32 code) { m_linkLastError = code; }

    qint32 linkLastError() const { return m_linkLastError; }
    // Why the connect behind linkLastError() failed: TimedOut for HLE_CONNECT_TIMEOUT, the
    // socket's error for HLE_CONNECT; None when the code is not a connect's.
    ConnectCause connectCause() const
    {
        const bool connect =
            m_linkLastError == HLE_CONNECT || m_linkLastError == HLE_CONNECT_TIMEOUT;
        return connect ? m_connectCause : ConnectCause::None;
    }
    bool linkBusy() const { return m_linkBusy; }
    SocketControl *linkSocket() const { return m_linkSocket; }
    const HostLinkLimits &limits() const { return m_limits; }
    void setConnectionMode(ConnectionMode mode) { m_mode = mode; }
    ConnectionMode connectionMode() const { return m_mode; }

  private:
    enum class AfterFailure { Close, KeepOpen };
    // Records a failure of the operation in progress: code, trace line (none when empty), and a
    // close at that operation's depth in the call history.
    qint32 fail(qint32 code, const QString &trace, AfterFailure after);
    quint32 remaining(quint32 start, quint32 limit);
    // One exchange whose answer must be "OK": the write operations' common part. operation
    // names the caller in the failure's trace line, success is the line for an "OK".
    qint32 commandExpectingOk(const QString &operation, const QString &request,
                              const QString &success);
    qint32 forceBit(const QString &operation, const QString &device, bool set);

    DebugTools &m_debug;
    EventPump &m_pump;
    TickCounter &m_ticks;
    const HostLinkLimits m_limits;

    SocketControl *m_linkSocket = nullptr;
    ConnectionMode m_mode = ConnectionMode::PerRead;
    bool m_linkBusy = false;
    bool m_exiting = false;
    qint32 m_linkLastError = 0;
    ConnectCause m_connectCause = ConnectCause::None;
    HostLinkPatterns m_patterns;
};
