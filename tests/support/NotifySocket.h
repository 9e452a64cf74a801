#pragma once

// A service manager's notification socket of the test's own: a Unix datagram socket in a
// temporary folder, or in the abstract namespace (its name written with a leading '@', as
// NOTIFY_SOCKET names it), for the process under test.

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTemporaryDir>

class NotifySocket
{
  public:
    struct Message {
        QByteArray text;
        qint64 atMs = 0; // since the socket was opened
    };

    enum class Name { Path, Abstract };
    explicit NotifySocket(Name name = Name::Path);
    ~NotifySocket();
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool isValid() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    // Messages that have arrived, without waiting.
    QList<Message> take();
    // Blocks the calling thread (running no events) for ms, collecting what arrives meanwhile.
    QList<Message> blockAndCollect(int ms);
    // Runs the event loop until a message satisfying `done` has arrived or timeoutMs passed;
    // returns all messages received meanwhile.
    QList<Message> collectUntil(const std::function<bool(const Message &)> &done, int timeoutMs);

  private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
    QElapsedTimer m_clock;
};

QByteArrayList texts(const QList<NotifySocket::Message> &messages);
