#include "PLCHostLink.h"

#include "DebugTools.h"

namespace {

// Pushes an operation's call-history entry and pops it on whichever path the operation leaves by.
class CallFrame
{
  public:
    CallFrame(DebugTools &debug, const QString &entry) : m_debug(debug) { m_debug.PushCall(entry); }
    ~CallFrame() { m_debug.PopCall(); }
    CallFrame(const CallFrame &) = delete;
    CallFrame &operator=(const CallFrame &) = delete;

  private:
    DebugTools &m_debug;
};

} // namespace

PLCHostLink::PLCHostLink(DebugTools &debug, EventPump &pump, TickCounter &ticks,
                         HostLinkLimits limits)
    : m_debug(debug), m_pump(pump), m_ticks(ticks), m_limits(limits)
{}

qint32 PLCHostLink::fail(qint32 code, const QString &trace, AfterFailure after)
{
    SetLinkError(code);
    if (!trace.isEmpty())
        m_debug.DebugLog(trace);
    if (after == AfterFailure::Close)
        Disconnect();
    return HL_FAILED;
}

qint32 PLCHostLink::hlInit(SocketControl *socket)
{
    CallFrame frame(m_debug, QStringLiteral("hlInit"));
    bool ok = false;
    // Initialisation traps any failure of the socket or of the pattern compiler: whatever goes
    // wrong, the window gets one result and ends the program.
    try {
        m_linkSocket = socket;
        ok = socket && socket->setProtocol(0);
        if (ok) {
            socket->setReadBufferSize(m_limits.readBufferBytes);
            // Placeholders only: the window sets the real host and port at every Start.
            socket->setRemoteHost(QStringLiteral("192.168.0.10"));
            ok = socket->setRemotePort(QStringLiteral("8501").toInt());
        }
        ok = ok && m_patterns.compile();
    } catch (...) {
        ok = false;
    }
    if (!ok)
        return fail(HLE_INIT, QStringLiteral("上位リンクモジュールの初期化に失敗しました"),
                    AfterFailure::KeepOpen);
    m_linkBusy = false;
    m_linkLastError = 0;
    m_debug.DebugLog(QStringLiteral("上位リンクの初期化に成功しました"));
    return HL_OK;
}

quint32 PLCHostLink::remaining(quint32 start, quint32 limit)
{
    const quint32 elapsed = TickSpan(start, m_ticks.now());
    return elapsed >= limit ? 0 : limit - elapsed;
}

qint32 PLCHostLink::Connect()
{
    CallFrame frame(m_debug, QStringLiteral("Connect"));
    SocketControl *socket = m_linkSocket;
    if (!socket)
        return HL_FAILED;
    socket->close();
    socket->setLocalPort(0);
    const quint32 start = m_ticks.now();
    m_debug.DebugLog(QStringLiteral("接続開始..."));
    const auto refused = [this](ConnectCause cause) {
        m_connectCause = cause;
        return fail(HLE_CONNECT, QStringLiteral("接続に失敗"), AfterFailure::Close);
    };
    if (!socket->connect())
        return refused(ConnectCause::Other);
    for (;;) {
        m_pump.pump(remaining(start, m_limits.connectTimeoutMs));
        if (m_exiting)
            return HL_FAILED;
        // One reading of the state serves every test of the pass. Closed under the attempt
        // (not by the exit) means a nested read's Connect took the socket over and its read
        // closed it again: this attempt is not refused, it waits out its limit.
        const qint16 state = socket->state();
        if (state == SocketControl::StateClosing)
            return refused(ConnectCause::Other);
        if (state == SocketControl::StateError) {
            const ConnectCause cause = socket->errorCause();
            return refused(cause == ConnectCause::None ? ConnectCause::Other : cause);
        }
        if (TickSpan(start, m_ticks.now()) >= m_limits.connectTimeoutMs) {
            m_connectCause = ConnectCause::TimedOut;
            return fail(HLE_CONNECT_TIMEOUT, QStringLiteral("接続要求がタイムアウトしました"),
                        AfterFailure::Close);
        }
        if (state == SocketControl::StateConnected) {
            m_debug.DebugLog(QStringLiteral("接続完了(%1:%2)")
                                 .arg(socket->remoteHostIP())
                                 .arg(socket->remotePort()));
            return HL_OK;
        }
    }
}

qint32 PLCHostLink::SendData(const QString &request)
{
    CallFrame frame(m_debug, QStringLiteral("SendData(") + request + u')');
    SocketControl *socket = m_linkSocket;
    if (!socket)
        return HL_FAILED;
    const QByteArray bytes = request.toLocal8Bit();
    if (socket->state() != SocketControl::StateConnected)
        return fail(HLE_NOT_CONNECTED, {}, AfterFailure::Close);
    // Input that arrived before the request cannot be its response; the request follows the
    // discard at once, so only bytes that the peer sent after it can be taken for the answer.
    socket->discardReceived();
    m_debug.DebugLog(QStringLiteral("データを送信(") + request + u')');
    if (!socket->sendData(bytes))
        return fail(HLE_NOT_CONNECTED, QStringLiteral("データの送信に失敗しました"),
                    AfterFailure::Close);
    return HL_OK;
}

qint32 PLCHostLink::WaitData(QString &data)
{
    CallFrame frame(m_debug, QStringLiteral("WaitData"));
    SocketControl *socket = m_linkSocket;
    if (!socket)
        return HL_FAILED;
    const quint32 start = m_ticks.now();
    m_debug.DebugLog(QStringLiteral("応答待機中..."));
    for (;;) {
        m_pump.pump(remaining(start, m_limits.responseTimeoutMs));
        if (m_exiting)
            return HL_FAILED;
        if (socket->state() != SocketControl::StateConnected)
            return fail(HLE_CONNECTION_LOST, QStringLiteral("応答待機中にコネクション異常"),
                        AfterFailure::Close);
        if (TickSpan(start, m_ticks.now()) >= m_limits.responseTimeoutMs)
            return fail(HLE_RESPONSE_TIMEOUT, QStringLiteral("応答がタイムアウトしました"),
                        AfterFailure::KeepOpen); // the caller closes the connection
        if (socket->bytesReceived() > 0) {
            data = socket->getData();
            m_debug.DebugLog(QStringLiteral("データを受信(") + data + u')');
            return HL_OK;
        }
    }
}

qint32 PLCHostLink::Disconnect()
{
    CallFrame frame(m_debug, QStringLiteral("Disconnect"));
    SocketControl *socket = m_linkSocket;
    if (!socket)
        return fail(HLE_NO_SOCKET, {}, AfterFailure::KeepOpen);
    m_debug.DebugLog(QStringLiteral("コネクションを切断"));
    socket->close();
    socket->setLocalPort(0);
    return HL_OK;
}

void PLCHostLink::endForExit()
{
    m_exiting = true;
    if (m_linkSocket)
        m_linkSocket->close();
}

void PLCHostLink::closeKeptConnection()
{
    if (m_mode != ConnectionMode::Keep || !m_linkSocket || m_linkBusy ||
        m_linkSocket->state() == SocketControl::StateClosed)
        return;
    Disconnect();
}

qint32 PLCHostLink::SendCommand(const QString &command, QString &response, Repeat repeat)
{
    CallFrame frame(m_debug, QStringLiteral("SendCommand(") + command + u')');
    response.clear();
    // A refused overlapping exchange must leave the waiting one's connection alone.
    const auto failed = [this] {
        if (!m_linkBusy)
            Disconnect();
        return HL_FAILED;
    };
    if (!m_linkSocket) {
        SetLinkError(HLE_NO_SOCKET);
        return failed();
    }
    if (m_linkBusy) {
        SetLinkError(HLE_BUSY);
        return failed();
    }
    // A kept connection that the PLC dropped, or that a failure closed, is made again first.
    bool reuse =
        m_mode == ConnectionMode::Keep && m_linkSocket->state() == SocketControl::StateConnected;
    quint32 busySince = 0;
    QString accumulated;
    const auto send = [&] {
        if ((!reuse && Connect() != HL_OK) || SendData(command + u'\r') != HL_OK)
            return false;
        m_linkBusy = true;
        busySince = m_ticks.now();
        return true;
    };
    if (!send())
        return failed();
    for (;;) {
        QString chunk;
        if (WaitData(chunk) != HL_OK) {
            m_linkBusy = false;
            // A PLC that closes the connection after each answer: its close is seen only once
            // the next request has gone out on the kept connection. As an HTTP client does, the
            // request goes once more, on a fresh connection; a second failure is the read's.
            const bool staleKept = reuse && accumulated.isEmpty() && !m_exiting &&
                                   m_linkLastError == HLE_CONNECTION_LOST;
            if (staleKept && repeat == Repeat::OnStaleKeptConnection) {
                reuse = false;
                if (send())
                    continue;
            }
            return failed();
        }
        // Start one character back: a CR LF pair may be split across two chunks.
        const qsizetype from = std::max<qsizetype>(0, accumulated.size() - 1);
        accumulated += chunk;
        const qsizetype end = accumulated.indexOf(QStringLiteral("\r\n"), from);
        // A CR at the very end may be the first half of the terminator, not part of the line;
        // counted this way the verdict does not depend on where the chunks were split.
        const qsizetype lineChars =
            end >= 0 ? end : accumulated.size() - (accumulated.endsWith(u'\r') ? 1 : 0);
        if (lineChars >= m_limits.maxResponseChars) {
            m_linkBusy = false;
            return fail(HLE_RESPONSE_TOO_LONG, QStringLiteral("応答が長すぎます"),
                        AfterFailure::Close);
        }
        if (end >= 0) {
            accumulated.truncate(end);
            response = accumulated;
            m_linkBusy = false;
            if (m_mode == ConnectionMode::Close)
                Disconnect();
            return HL_OK;
        }
        if (TickSpan(busySince, m_ticks.now()) >= m_limits.exchangeTimeoutMs) {
            m_linkBusy = false;
            return fail(HLE_EXCHANGE_TIMEOUT,
                        QStringLiteral("応答全体の受信がタイムアウトしました"),
                        AfterFailure::Close);
        }
    }
}

qint32 PLCHostLink::ParseResponse(const QString &line) const
{
    return classifyResponse(m_patterns, line);
}

qint32 PLCHostLink::hlReadDevice(const QString &device, qint32 &value)
{
    CallFrame frame(m_debug,
                    QStringLiteral("hlReadDevice(%1,%2)").arg(device, QString::number(value)));
    value = 0;
    if (!isDeviceName(m_patterns, device))
        return fail(HLE_DEVICE_NAME, invalidDeviceNameTrace(QStringLiteral("hlReadDevice"), device),
                    AfterFailure::KeepOpen);
    QString response;
    if (SendCommand(readRequest(device), response, Repeat::OnStaleKeptConnection) != HL_OK)
        return HL_FAILED;
    const ReadReply reply = interpretReadResponse(m_patterns, device, response);
    if (reply.code != HL_OK)
        return fail(reply.code, reply.trace, AfterFailure::KeepOpen);
    value = reply.value;
    m_debug.DebugLog(reply.trace);
    return HL_OK;
}

qint32 PLCHostLink::commandExpectingOk(const QString &operation, const QString &request,
                                       const QString &success)
{
    QString response;
    // Writing the number again, or setting the bit again, leaves the PLC as one write does; the
    // retry at the next tick would send it again all the same.
    if (SendCommand(request, response, Repeat::OnStaleKeptConnection) != HL_OK)
        return HL_FAILED;
    const WriteReply reply = interpretWriteResponse(m_patterns, operation, success, response);
    if (reply.code != HL_OK)
        return fail(reply.code, reply.trace, AfterFailure::KeepOpen);
    m_debug.DebugLog(reply.trace);
    return HL_OK;
}

qint32 PLCHostLink::hlWriteDevice(const QString &device, qint64 value)
{
    const QString operation = QStringLiteral("hlWriteDevice");
    CallFrame frame(m_debug,
                    QStringLiteral("%1(%2,%3)").arg(operation, device, QString::number(value)));
    if (!isDeviceName(m_patterns, device))
        return fail(HLE_DEVICE_NAME, invalidDeviceNameTrace(operation, device),
                    AfterFailure::KeepOpen);
    const QString request = writeRequest(device, value);
    return commandExpectingOk(operation, request,
                              QStringLiteral("デバイス値を書込 ") + device + QStringLiteral("<-") +
                                  request.mid(request.lastIndexOf(u' ') + 1));
}

qint32 PLCHostLink::forceBit(const QString &operation, const QString &device, bool set)
{
    CallFrame frame(m_debug, QStringLiteral("%1(%2)").arg(operation, device));
    // A bit has no data format: a suffix is no name of a bit.
    if (deviceKind(m_patterns, device) != DeviceKind::Bit || device.contains(u'.'))
        return fail(HLE_DEVICE_NAME, invalidDeviceNameTrace(operation, device),
                    AfterFailure::KeepOpen);
    return commandExpectingOk(
        operation, set ? setBitRequest(device) : resetBitRequest(device),
        (set ? QStringLiteral("デバイスをセット ") : QStringLiteral("デバイスをリセット ")) +
            device);
}

qint32 PLCHostLink::hlSetBit(const QString &device)
{
    return forceBit(QStringLiteral("hlSetBit"), device, true);
}

qint32 PLCHostLink::hlResetBit(const QString &device)
{
    return forceBit(QStringLiteral("hlResetBit"), device, false);
}
