#include "NotifySocket.h"

#include <QTest>

#ifdef Q_OS_UNIX
#include <cstddef>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

NotifySocket::NotifySocket(Name name)
{
    m_clock.start();
#ifdef Q_OS_UNIX
    if (!m_dir.isValid())
        return;
    // An abstract name unique to the test's folder; its first byte is NUL on the wire.
    m_path = name == Name::Abstract ? u'@' + m_dir.path() + QStringLiteral("/notify")
                                    : m_dir.filePath(QStringLiteral("notify"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = m_path.toLocal8Bit();
    if (size_t(encoded.size()) >= sizeof address.sun_path)
        return;
    std::copy(encoded.cbegin(), encoded.cend(), address.sun_path);
    socklen_t length = sizeof address;
    if (name == Name::Abstract) {
        address.sun_path[0] = '\0';
        length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(encoded.size()));
    }
    m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        close(m_fd);
        m_fd = -1;
    }
#endif
}

NotifySocket::~NotifySocket()
{
#ifdef Q_OS_UNIX
    if (m_fd >= 0)
        close(m_fd);
#endif
}

QList<NotifySocket::Message> NotifySocket::take()
{
    QList<Message> messages;
#ifdef Q_OS_UNIX
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0)
            break;
        messages.append({QByteArray(buffer, n), m_clock.elapsed()});
    }
#endif
    return messages;
}

QList<NotifySocket::Message> NotifySocket::blockAndCollect(int ms)
{
    QList<Message> messages;
#ifdef Q_OS_UNIX
    QElapsedTimer blocked;
    blocked.start();
    for (qint64 left = ms; left > 0; left = ms - blocked.elapsed()) {
        pollfd entry{m_fd, POLLIN, 0};
        if (poll(&entry, 1, int(left)) > 0)
            messages += take();
    }
#endif
    return messages;
}

QList<NotifySocket::Message>
NotifySocket::collectUntil(const std::function<bool(const Message &)> &done, int timeoutMs)
{
    QList<Message> messages;
    (void)QTest::qWaitFor(
        [&] {
            const QList<Message> arrived = take();
            messages += arrived;
            return std::any_of(arrived.cbegin(), arrived.cend(), done);
        },
        timeoutMs);
    return messages;
}

QByteArrayList texts(const QList<NotifySocket::Message> &messages)
{
    QByteArrayList list;
    for (const NotifySocket::Message &m : messages)
        list.append(m.text);
    return list;
}
