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

enum class Conversion { Value, SeveralValues, OutOfRange };

// The values form admits separators other than the space (a tab, say) in a line it classes as
// one value; such a line holds several values. Otherwise it is a sign and ASCII digits.
Conversion toDeviceValue(const QString &line, qint32 &value)
{
    constexpr qint64 limit = qint64(1) << 31;
    qsizetype i = 0;
    bool negative = false;
    if (i < line.size() && (line[i] == u'+' || line[i] == u'-')) {
        negative = line[i] == u'-';
        ++i;
    }
    qint64 magnitude = 0;
    for (; i < line.size(); ++i) {
        const char16_t c = line[i].unicode();
        if (c < u'0' || c > u'9')
            return Conversion::SeveralValues;
        if (magnitude <= limit)
            magnitude = magnitude * 10 + (c - u'0');
    }
    if (magnitude > (negative ? limit : limit - 1))
        return Conversion::OutOfRange;
    value = qint32(negative ? -magnitude : magnitude);
    return Conversion::Value;
}

QRegularExpression wholeText(const char *pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)));
}

} // namespace

PLCHostLink::PLCHostLink(DebugTools &debug, EventPump &pump, TickCounter &ticks)
    : m_debug(debug), m_pump(pump), m_ticks(ticks)
{}

bool PLCHostLink::compilePatterns()
{
    m_devicePattern = wholeText(
        R"(^(R?|B|MR|LR|CR|VB|DM|EM|FM|ZF|W|TM|Z|TC|TS|CC|CS|AT|CM|VM)([A-F\d]+)(\.[USDLH])?$)");
    m_errorPattern = wholeText(R"(^E([012456])$)");
    m_okPattern = wholeText(R"(^OK$)");
    m_valuesPattern = wholeText(R"(^([\+\-]?\d+)(\s[\+\-]?\d+)*$)");
    for (QRegularExpression *p :
         {&m_devicePattern, &m_errorPattern, &m_okPattern, &m_valuesPattern}) {
        if (!p->isValid())
            return false;
        p->optimize();
    }
    return true;
}

qint32 PLCHostLink::hlInit(SocketControl *socket)
{
    CallFrame frame(m_debug, QStringLiteral("hlInit"));
    bool ok = false;
    try {
        m_linkSocket = socket;
        ok = socket && socket->setProtocol(0);
        if (ok) {
            socket->setRemoteHost(QStringLiteral("192.168.0.10"));
            ok = socket->setRemotePort(QStringLiteral("8501").toInt());
        }
        ok = ok && compilePatterns();
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        SetLinkError(HLE_INIT);
        m_debug.DebugLog(QStringLiteral("上位リンクモジュールの初期化に失敗しました"));
        return HL_FAILED;
    }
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
    bool failed = !socket->connect();
    while (!failed) {
        m_pump.pump(remaining(start, HL_CONNECT_TIMEOUT_MS));
        // One reading of the state serves every test of the pass.
        const qint16 state = socket->state();
        if (state == SocketControl::StateClosing || state == SocketControl::StateError) {
            failed = true;
            break;
        }
        if (TickSpan(start, m_ticks.now()) >= HL_CONNECT_TIMEOUT_MS) {
            SetLinkError(HLE_CONNECT_TIMEOUT);
            m_debug.DebugLog(QStringLiteral("接続要求がタイムアウトしました"));
            Disconnect();
            return HL_FAILED;
        }
        if (state == SocketControl::StateConnected) {
            m_debug.DebugLog(QStringLiteral("接続完了(%1:%2)")
                                 .arg(socket->remoteHostIP())
                                 .arg(socket->remotePort()));
            return HL_OK;
        }
    }
    SetLinkError(HLE_CONNECT);
    m_debug.DebugLog(QStringLiteral("接続に失敗"));
    Disconnect();
    return HL_FAILED;
}

qint32 PLCHostLink::SendData(const QString &request)
{
    CallFrame frame(m_debug, QStringLiteral("SendData(") + request + u')');
    SocketControl *socket = m_linkSocket;
    if (!socket)
        return HL_FAILED;
    const QByteArray bytes = request.toLocal8Bit();
    if (socket->state() != SocketControl::StateConnected) {
        SetLinkError(HLE_NOT_CONNECTED);
        Disconnect();
        return HL_FAILED;
    }
    // Input that arrived before the request cannot be its response.
    socket->getData();
    m_debug.DebugLog(QStringLiteral("データを送信(") + request + u')');
    if (!socket->sendData(bytes)) {
        SetLinkError(HLE_NOT_CONNECTED);
        m_debug.DebugLog(QStringLiteral("データの送信に失敗しました"));
        Disconnect();
        return HL_FAILED;
    }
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
        m_pump.pump(remaining(start, HL_RESPONSE_TIMEOUT_MS));
        if (socket->state() != SocketControl::StateConnected) {
            SetLinkError(HLE_CONNECTION_LOST);
            m_debug.DebugLog(QStringLiteral("応答待機中にコネクション異常"));
            Disconnect();
            return HL_FAILED;
        }
        if (TickSpan(start, m_ticks.now()) >= HL_RESPONSE_TIMEOUT_MS) {
            SetLinkError(HLE_RESPONSE_TIMEOUT);
            m_debug.DebugLog(QStringLiteral("応答がタイムアウトしました"));
            return HL_FAILED; // the caller closes the connection
        }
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
    if (!socket) {
        SetLinkError(HLE_NO_SOCKET);
        return HL_FAILED;
    }
    m_debug.DebugLog(QStringLiteral("コネクションを切断"));
    socket->close();
    socket->setLocalPort(0);
    return HL_OK;
}

qint32 PLCHostLink::SendCommand(const QString &command, QString &response)
{
    CallFrame frame(m_debug, QStringLiteral("SendCommand(") + command + u')');
    const auto fail = [&] {
        // A refused overlapping exchange must leave the waiting one's connection alone.
        if (!m_linkBusy)
            Disconnect();
        response.clear();
        return HL_FAILED;
    };
    if (!m_linkSocket) {
        SetLinkError(HLE_NO_SOCKET);
        return fail();
    }
    if (m_linkBusy) {
        SetLinkError(HLE_BUSY);
        return fail();
    }
    if (Connect() != HL_OK || SendData(command + u'\r') != HL_OK)
        return fail();

    m_linkBusy = true;
    QString accumulated;
    for (;;) {
        QString chunk;
        if (WaitData(chunk) != HL_OK) {
            m_linkBusy = false;
            return fail();
        }
        // Start one character back: a CR LF pair may be split across two chunks.
        const qsizetype from = std::max<qsizetype>(0, accumulated.size() - 1);
        accumulated += chunk;
        const qsizetype end = accumulated.indexOf(QStringLiteral("\r\n"), from);
        if (end >= 0) {
            accumulated.truncate(end);
            response = accumulated;
            m_linkBusy = false;
            return HL_OK;
        }
        if (accumulated.size() >= HL_MAX_RESPONSE_CHARS) {
            SetLinkError(HLE_RESPONSE_TOO_LONG);
            m_debug.DebugLog(QStringLiteral("応答が長すぎます"));
            accumulated = QString();
            m_linkBusy = false;
            return fail();
        }
    }
}

qint32 PLCHostLink::ParseResponse(const QString &line) const
{
    if (m_valuesPattern.match(line).hasMatch())
        return line.contains(u' ') ? RESP_VALUES : RESP_VALUE;
    if (m_okPattern.match(line).hasMatch())
        return RESP_OK;
    const QRegularExpressionMatch error = m_errorPattern.match(line);
    if (!error.hasMatch())
        return RESP_INVALID;
    return error.captured(1).toInt();
}

qint32 PLCHostLink::hlReadDevice(const QString &device, qint32 &value)
{
    CallFrame frame(m_debug,
                    QStringLiteral("hlReadDevice(%1,%2)").arg(device, QString::number(value)));
    value = 0;
    if (!m_devicePattern.match(device).hasMatch()) {
        SetLinkError(HLE_DEVICE_NAME);
        m_debug.DebugLog(QStringLiteral("指定されたデバイス名が不正です(hlReadDevice, ") + device +
                         u')');
        return HL_FAILED;
    }
    QString response;
    if (SendCommand(QStringLiteral("RD ") + device, response) != HL_OK)
        return HL_FAILED;

    qint32 klass = ParseResponse(response);
    qint32 converted = 0;
    if (klass == RESP_VALUE) {
        switch (toDeviceValue(response, converted)) {
        case Conversion::Value:
            value = converted;
            m_debug.DebugLog(QStringLiteral("デバイス値を取得 ") + device + QStringLiteral("->") +
                             response);
            return HL_OK;
        case Conversion::SeveralValues:
            klass = RESP_VALUES;
            break;
        case Conversion::OutOfRange:
            klass = RESP_INVALID;
            break;
        }
    }
    if (klass == RESP_VALUES || klass == RESP_OK) {
        SetLinkError(HLE_RESPONSE_MISMATCH);
        m_debug.DebugLog(QStringLiteral("レスポンスがコマンドに対応していません(hlReadDevice, ") +
                         response + u')');
    } else if (klass == RESP_INVALID) {
        SetLinkError(HLE_BAD_RESPONSE);
        m_debug.DebugLog(QStringLiteral("レスポンスが不正です(hlReadDevice, ") + response + u')');
    } else {
        SetLinkError(HLE_ERROR_RESPONSE + klass);
        m_debug.DebugLog(QStringLiteral("エラーレスポンスが返されました(hlReadDeice, ") + response +
                         u')');
    }
    return HL_FAILED;
}
