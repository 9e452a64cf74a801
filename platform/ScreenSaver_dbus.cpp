/*
 * Holds the screen saver off through a cookie that the session bus returns and later takes back.
 * inhibit() and release() record the latest wish; the reply, arriving through the event loop,
 * stores the cookie and is checked against that wish. At most one call or cookie exists at a time.
 */
#include "ScreenSaver.h"

#include <optional>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

// Asynchronous, so a slow or stuck session bus never holds the window thread.
class SessionInhibitor : public QObject, public ScreenSaverInhibitor
{
  public:
    explicit SessionInhibitor(QString application) : m_application(std::move(application)) {}

    void inhibit() override
    {
        m_wanted = true;
        // A second cookie would overwrite the first, which could then not be handed back.
        if (m_cookie || m_pending)
            return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
        call << m_application << QStringLiteral("showing pictures for a production line");
        m_pending = true;
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher *w) {
                    const QDBusPendingReply<uint> reply = *w;
                    w->deleteLater();
                    m_pending = false;
                    // With no cookie and nothing pending, a later inhibit() asks again.
                    if (reply.isError())
                        return; // not offered by this session
                    m_cookie = reply.value();
                    // release() ran before the cookie came, so it is handed back now; inhibit,
                    // release, inhibit before the reply keeps it.
                    if (!m_wanted)
                        release();
                });
    }

    void release() override
    {
        m_wanted = false;
        if (!m_cookie)
            return;
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
        call << *m_cookie;
        QDBusConnection::sessionBus().asyncCall(call);
        m_cookie.reset();
    }

  private:
    QString m_application;
    // Empty means none held, so a cookie of 0 still counts.
    std::optional<uint> m_cookie;
    bool m_pending = false;
    bool m_wanted = false;
};

} // namespace

std::unique_ptr<ScreenSaverInhibitor> makeSessionScreenSaverInhibitor(const QString &application)
{
    return std::make_unique<SessionInhibitor>(application);
}
