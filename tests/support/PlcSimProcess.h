#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// One plcsim process on a free loopback port, for tests that need a real host link peer.
// The test starts and stops it itself; stop() reports whether it ended cleanly, so a crash (or a
// sanitizer report) anywhere in a test shows up as a failure. The destructor kills a process
// that was never stopped.
class PlcSimProcess
{
  public:
    static constexpr int kTimeoutMs = 5000;

    PlcSimProcess() = default;
    ~PlcSimProcess();
    PlcSimProcess(const PlcSimProcess &) = delete;
    PlcSimProcess &operator=(const PlcSimProcess &) = delete;

    // Runs plcsim with "--port 0" followed by `arguments` and waits for its
    // "listening on 127.0.0.1:PORT" line. False (with error() saying why) if it did not start
    // or printed anything else first.
    bool start(const QStringList &arguments);

    // Ends it with SIGTERM as a service manager would (a kill where there are no signals);
    // true when it exited with status 0.
    bool stop();

    // Log lines printed since start, waiting until `done` accepts them or the timeout passes.
    QStringList logUntil(const std::function<bool(const QStringList &)> &done);

    // Writes a device as a second client would (WR DEVICE VALUE); true when it answered OK.
    bool write(const char *device, int value);

    // The port it listens on; 0 until start() has succeeded.
    quint16 port() const { return m_port; }
    QString error() const { return m_error; }
    QProcess &process() { return m_process; }

  private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
    QStringList m_log;
};
