#include "HostLinkFakes.h"

#include <QtGlobal>

void FakePump::after(quint64 delayMs, std::function<void()> action)
{
    m_events.emplace(m_clock.elapsed() + delayMs, std::move(action));
}

void FakePump::pump(quint32 maxWaitMs)
{
    if (++m_passes > 1000000)
        qFatal("FakePump: a wait loop never ends");
    const quint64 deadline = m_clock.elapsed() + maxWaitMs;
    if (m_events.empty() || m_events.begin()->first > deadline) {
        m_clock.advanceTo(deadline);
        return;
    }
    auto next = m_events.begin();
    m_clock.advanceTo(next->first);
    auto action = std::move(next->second);
    m_events.erase(next);
    action();
}

bool FakeSocket::step()
{
    return steps++ != failStep;
}

bool FakeSocket::setProtocol(int value)
{
    if (!step())
        return false;
    protocol = value;
    return true;
}

bool FakeSocket::setRemotePort(qint32 port)
{
    if (!step())
        return false;
    m_remotePort = port;
    return true;
}

void FakeSocket::close()
{
    ++closes;
    m_state = StateClosed;
    m_errorCause = ConnectCause::None;
    m_received.clear();
    if (onClose)
        onClose();
}

bool FakeSocket::connect()
{
    if (!step())
        return false;
    ++connects;
    m_state = StateConnecting;
    if (onConnect)
        onConnect();
    return true;
}

QString FakeSocket::getData()
{
    const QString text = QString::fromLocal8Bit(m_received);
    m_received.clear();
    return text;
}

bool FakeSocket::sendData(const QByteArray &bytes)
{
    if (!step())
        return false;
    sent.append(bytes);
    if (onSend)
        onSend(bytes);
    return true;
}

void FakePeer::acceptAfter(quint64 delayMs)
{
    socket.onConnect = [this, delayMs] {
        const int attempt = socket.connects;
        pump.after(delayMs, [this, attempt] {
            // A connection replaced in the meantime does not come up.
            if (socket.connects == attempt && socket.state() == SocketControl::StateConnecting)
                socket.setState(SocketControl::StateConnected);
        });
    };
}

void FakePeer::refuseAfter(quint64 delayMs, ConnectCause cause)
{
    socket.onConnect = [this, delayMs, cause] {
        pump.after(delayMs, [this, cause] { socket.fail(cause); });
    };
}

void FakePeer::answer(QList<Chunk> chunks)
{
    socket.onSend = [this, chunks](const QByteArray &) {
        quint64 at = 0;
        for (const Chunk &chunk : chunks)
            receiveLater(at += chunk.delayMs, chunk.bytes);
    };
}

void FakePeer::answerByDevice()
{
    socket.onSend = [this](const QByteArray &request) {
        // As the PLC reads it: a line ends at CR; its command word is what comes before the first
        // space. Anything but "RD <device>" CR is recorded whole, so a test comparing requests
        // sees it; an unknown command gets E1, a line without its CR no answer at all.
        if (!request.endsWith('\r')) {
            requests.append(request);
            return;
        }
        const QByteArray line = request.chopped(1);
        const qsizetype space = line.indexOf(' ');
        const QByteArray command = space < 0 ? line : line.left(space);
        if (command == "WR" || command == "ST" || command == "RS") {
            requests.append(line);
            receiveLater(writeDelayMs, writeAnswer + "\r\n");
            return;
        }
        if (command != "RD" || space < 0) {
            requests.append(line);
            receiveLater(5, "E1\r\n");
            return;
        }
        const QByteArray device = line.mid(space + 1);
        requests.append(device);
        receiveLater(5, replies.value(device, "E0") + "\r\n");
        if (onRequest)
            onRequest(device);
    };
}

void FakePeer::receiveLater(quint64 delayMs, QByteArray bytes)
{
    const int connection = socket.connects;
    pump.after(delayMs, [this, connection, bytes = std::move(bytes)] {
        if (socket.connects == connection && socket.isOpen())
            socket.receive(bytes);
    });
}

HostLinkRig::HostLinkRig(quint32 clockStart, Init init, HostLinkLimits limits)
    : clock(clockStart), link(debug, pump, clock, limits)
{
    if (init == Init::Yes && link.hlInit(&socket) != HL_OK)
        qFatal("HostLinkRig: hlInit failed");
    trace.clear();
    peer.acceptAfter(5);
}
