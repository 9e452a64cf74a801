/*
 * Fakes that let tests run the host link on a simulated clock. FakePump keeps timed actions and
 * moves the clock to them, FakeSocket calls a hook on connect, send and close, and FakePeer sets
 * the connect and send hooks to queue its replies in the pump. HostLinkRig initialises a link on
 * the fake socket.
 */
#include "Fakes.h"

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
    // An event due exactly at the deadline still runs: from 100 with a wait of 10, one at 110
    // runs, while one at 111 stays queued and the clock stops at 110.
    if (m_events.empty() || m_events.begin()->first > deadline) {
        m_clock.advanceTo(deadline);
        return;
    }
    auto next = m_events.begin();
    m_clock.advanceTo(next->first);
    // Taken out of the queue before it runs, because the action may itself pump; left in, it would
    // be found and run again. One pass runs at most one event.
    auto action = std::move(next->second);
    m_events.erase(next);
    action();
}

bool FakeSocket::step()
{
    // Compares the count before raising it: with steps at 0, a failStep of 0 fails the next call.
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
    // Called last, so the hook sees the new count and the connecting state.
    if (onConnect)
        onConnect();
    return true;
}

QString FakeSocket::getData()
{
    const QString text = QString::fromLatin1(m_received);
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
        // Kept by value, to tell this attempt from a later one when the delay is over.
        const int attempt = socket.connects;
        pump.after(delayMs, [this, attempt] {
            // A connection replaced in the meantime does not come up.
            if (socket.connects == attempt && socket.state() == SocketControl::StateConnecting)
                socket.setState(SocketControl::StateConnected);
        });
    };
}

void FakePeer::refuseAfter(quint64 delayMs)
{
    socket.onConnect = [this, delayMs] {
        pump.after(delayMs, [this] { socket.setState(SocketControl::StateError); });
    };
}

void FakePeer::answer(QList<Chunk> chunks)
{
    socket.onSend = [this, chunks](const QByteArray &) {
        const int connection = socket.connects;
        quint64 at = 0;
        for (const Chunk &chunk : chunks) {
            // Delays add up: chunks of 5 and 10 ms arrive 5 and 15 ms after the send.
            at += chunk.delayMs;
            pump.after(at, [this, connection, bytes = chunk.bytes] {
                // Bytes meant for an earlier or closed connection are dropped.
                if (socket.connects == connection && socket.isOpen())
                    socket.receive(bytes);
            });
        }
    };
}

TraceCapture::TraceCapture(DebugTools &debug)
{
    // Cuts off "hh:mm:ss " (nine characters), so tests compare messages without the time.
    debug.setSink([this](const QString &line) { messages.append(line.mid(9)); });
}

void RecordingMessages::critical(const QString &text)
{
    // Stored before the hook runs, so whileOpen already finds this box in the list.
    boxes.append({QStringLiteral("critical"), text});
    if (whileOpen)
        whileOpen();
}

void RecordingMessages::exclamation(const QString &text)
{
    boxes.append({QStringLiteral("exclamation"), text});
    if (whileOpen)
        whileOpen();
}

HostLinkRig::HostLinkRig(quint32 clockStart) : clock(clockStart)
{
    if (link.hlInit(&socket) != HL_OK)
        qFatal("HostLinkRig: hlInit failed");
    // Drops the lines traced during initialisation, so a test sees only its own.
    trace.messages.clear();
    peer.acceptAfter(5);
}

WindowRig::WindowRig()
{
    form.show();
}
