// The screen saver held off over D-Bus: the freedesktop Inhibit and UnInhibit calls as a session
// offers them, against a service of our own on a private bus.
#include "ScreenSaver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");

class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
  public slots:
    uint Inhibit(const QString &application, const QString &reason)
    {
        calls.append(QStringLiteral("Inhibit ") + application);
        reasons.append(reason);
        return ++m_cookie;
    }
    void UnInhibit(uint cookie) { calls.append(QStringLiteral("UnInhibit %1").arg(cookie)); }

  public:
    QStringList calls;
    QStringList reasons;

  private:
    uint m_cookie = 40;
};

} // namespace

class TestScreenSaver : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void heldAndReleased();
    void releasedBeforeTheReplyCame();
    void noServiceOnTheBus();

  private:
    QProcess m_bus;
    FakeScreenSaver m_fake;
    QDBusConnection m_serviceSide{QString()};
};

void TestScreenSaver::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        QSKIP("dbus-daemon is not installed (scripts/deps installs it)");
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"),
                 QStringLiteral("--print-address")});
    QVERIFY(m_bus.waitForStarted());
    QTRY_VERIFY(m_bus.canReadLine());
    const QByteArray address = m_bus.readLine().trimmed();
    // Before anything asks for the session bus, which then connects here.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    m_serviceSide =
        QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("service"));
    QVERIFY2(m_serviceSide.isConnected(), qPrintable(m_serviceSide.lastError().message()));
    QVERIFY(m_serviceSide.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &m_fake,
                                         QDBusConnection::ExportAllSlots));
}

void TestScreenSaver::cleanupTestCase()
{
    if (m_bus.state() != QProcess::NotRunning) {
        m_bus.terminate();
        m_bus.waitForFinished();
    }
}

void TestScreenSaver::init()
{
    QVERIFY(m_serviceSide.registerService(kService));
    m_fake.calls.clear();
}

void TestScreenSaver::heldAndReleased()
{
    const auto inhibitor = makeSessionScreenSaverInhibitor(QStringLiteral("PictLink"));
    inhibitor->inhibit();
    QTRY_COMPARE(m_fake.calls, QStringList{"Inhibit PictLink"});
    QVERIFY(!m_fake.reasons.last().isEmpty());
    inhibitor->inhibit(); // held already: no second cookie
    inhibitor->release();
    QTRY_COMPARE(m_fake.calls, (QStringList{"Inhibit PictLink", "UnInhibit 41"}));
    inhibitor->release(); // nothing held
    inhibitor->inhibit();
    QTRY_COMPARE(m_fake.calls.size(), 3);
    QCOMPARE(m_fake.calls.last(), QStringLiteral("Inhibit PictLink"));
}

// A Stop that comes before the session's answer still ends with nothing held.
void TestScreenSaver::releasedBeforeTheReplyCame()
{
    const auto inhibitor = makeSessionScreenSaverInhibitor(QStringLiteral("PictLink"));
    inhibitor->inhibit();
    inhibitor->release();
    QTRY_COMPARE(m_fake.calls.size(), 2);
    QVERIFY(m_fake.calls[0].startsWith(QStringLiteral("Inhibit ")));
    QVERIFY(m_fake.calls[1].startsWith(QStringLiteral("UnInhibit ")));
}

// A session without the service: the call fails quietly, and a later Start asks again once the
// service is there.
void TestScreenSaver::noServiceOnTheBus()
{
    QVERIFY(m_serviceSide.unregisterService(kService));
    const auto inhibitor = makeSessionScreenSaverInhibitor(QStringLiteral("PictLink"));
    inhibitor->inhibit();
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kService));
    inhibitor->release();
    QVERIFY(m_serviceSide.registerService(kService));
    // The failed call's error comes back on the bus's own time; every Start after it asks again,
    // and one held cookie stops further asking.
    QTRY_VERIFY((inhibitor->inhibit(), !m_fake.calls.isEmpty()));
    QCOMPARE(m_fake.calls, QStringList{"Inhibit PictLink"});
}

QTEST_GUILESS_MAIN(TestScreenSaver)
#include "tst_screensaver.moc"
