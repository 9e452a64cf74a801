#include "StationProcess.h"

#include "ProcessStop.h"

#include "HttpProbe.h"

#include <QTcpServer>
#include <QTest>

StationProcess::~StationProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(kTimeoutMs);
    }
}

bool StationProcess::start(const QStringList &arguments)
{
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_process.setProcessEnvironment(m_env);
    // Sanitizer reports and start-up failures show in the test's own output.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(PICTLINK_PATH), arguments);
    if (!m_process.waitForStarted(kTimeoutMs)) {
        m_error = QStringLiteral("cannot start: ") + m_process.errorString();
        return false;
    }
    return true;
}

bool StationProcess::waitForEndpoint(quint16 port)
{
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/health").arg(port));
    const bool up = QTest::qWaitFor(
        [&] {
            return m_process.state() != QProcess::Running || httpRequest(url, "GET", 500).status;
        },
        kTimeoutMs);
    if (!up || m_process.state() != QProcess::Running) {
        m_error = QStringLiteral("the endpoint did not answer");
        return false;
    }
    return true;
}

bool StationProcess::stop()
{
    return stopAsServiceManager(m_process, kTimeoutMs);
}

quint16 freeLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}
