#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

// The real pictlink executable on the offscreen platform, started and stopped by the test.
class StationProcess
{
  public:
    static constexpr int kTimeoutMs = 10000;

    StationProcess() = default;
    ~StationProcess();
    StationProcess(const StationProcess &) = delete;
    StationProcess &operator=(const StationProcess &) = delete;

    // Adds to the environment it starts with.
    void setEnvironment(const QString &name, const QString &value) { m_env.insert(name, value); }
    bool start(const QStringList &arguments);
    // With --metrics, until the endpoint answers.
    bool waitForEndpoint(quint16 port);
    // SIGTERM, as a service manager stops it; true when it ended with status 0.
    bool stop();

    QProcess &process() { return m_process; }
    QString error() const { return m_error; }

  private:
    QProcess m_process;
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
    QString m_error;
};

// A loopback port nothing listens on now (bound and released), for a server started next.
quint16 freeLoopbackPort();
