#include "PlcSimProcess.h"

#include "ProcessStop.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#ifdef Q_OS_WIN
#include <string>

#include <windows.h>
#endif

namespace {

// Windows' C library writes "\r\n" for each "\n" on standard output.
QByteArray lineWithoutEnd(QByteArray line)
{
    line.chop(1);
#ifdef Q_OS_WIN
    if (line.endsWith('\r'))
        line.chop(1);
#endif
    return line;
}

} // namespace

PlcSimProcess::~PlcSimProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(kTimeoutMs);
    }
}

bool PlcSimProcess::start(const QStringList &arguments)
{
    // Sanitizer reports go straight to the test's own output.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(PLCSIM_PATH),
                    QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    if (!m_process.waitForStarted(kTimeoutMs)) {
        m_error = QStringLiteral("cannot start: ") + m_process.errorString();
        return false;
    }
    (void)QTest::qWaitFor(
        [this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
        kTimeoutMs);
    const QByteArray line = m_process.readLine().trimmed();
    static const QRegularExpression pattern(
        QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(line));
    m_port = match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
    if (m_port == 0) {
        m_error = QStringLiteral("unexpected first line: ") + QString::fromLatin1(line);
        return false;
    }
    return true;
}

bool PlcSimProcess::stop()
{
#if defined(Q_OS_UNIX)
    m_process.terminate();
#elif defined(Q_OS_WIN)
    // The simulator's Windows counterpart of SIGTERM (tools/plcsim/main.cpp).
    const std::wstring name = L"Local\\plcsim-stop-" + std::to_wstring(m_process.processId());
    if (HANDLE stop = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str())) {
        ::SetEvent(stop);
        ::CloseHandle(stop);
    } else {
        m_process.kill();
    }
#else
    m_process.kill();
#endif
    if (!m_process.waitForFinished(kTimeoutMs))
        return false;
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QStringList PlcSimProcess::logUntil(const std::function<bool(const QStringList &)> &done)
{
    (void)QTest::qWaitFor(
        [&] {
            while (m_process.canReadLine())
                m_log.append(QString::fromLatin1(lineWithoutEnd(m_process.readLine())));
            return done(m_log);
        },
        kTimeoutMs);
    return m_log;
}

bool PlcSimProcess::write(const char *device, int value)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    if (!socket.waitForConnected(2000))
        return false;
    socket.write(QByteArray("WR ") + device + ' ' + QByteArray::number(value) + '\r');
    QByteArray reply;
    (void)QTest::qWaitFor(
        [&] {
            reply += socket.readAll();
            return reply.contains("\r\n");
        },
        2000);
    return reply == "OK\r\n";
}
