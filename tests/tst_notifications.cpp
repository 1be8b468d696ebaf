#include "TestSupport.h"
#include "core/monitor/StationEvents.h"
#include "core/platform/DesktopNotifications.h"
#include "core/platform/Logging.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");

struct Notice
{
    QString app;
    QString summary;
    QString body;
    QVariantMap hints;
};

} // namespace

// A stand-in for the desktop's notification service, on the test's private bus.
class NotificationServer final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Notice> received;

public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int)
    {
        received.append({app, summary, body, hints});
        return uint(received.size());
    }
};

class tst_notifications : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed (scripts/deps.sh installs it)");
        // A session bus of the test's own on a private socket: never the desktop's.
        m_bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                             QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1"),
                             QStringLiteral("--address=unix:dir=") + QDir::tempPath()});
        QVERIFY(m_bus.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 15000);
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(address.startsWith("unix:"));
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        m_service = QDBusConnection::connectToBus(QString::fromLatin1(address),
                                                  QStringLiteral("notification-service"));
        QVERIFY(m_service.isConnected());
        QVERIFY(m_service.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                         &m_server, QDBusConnection::ExportAllSlots));
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
        m_bus.kill();
        m_bus.waitForFinished(5000);
    }

    void init()
    {
        StationEvents::reset();
        DesktopNotifications::setEnabled(true);
        m_server.received.clear();
        QVERIFY(m_service.registerService(kService));
    }

    void cleanup() { m_service.unregisterService(kService); }

    void aCommunicationErrorStopReachesTheDesktop()
    {
        TempStation root;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("camera 3 \\(北門\\): communication"));
        StationEvents::communicationErrorStop(lcMonitor(), 3, 5, QStringLiteral("北門"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.received.size(), 1, 15000);
        const Notice& notice = m_server.received.first();
        QCOMPARE(notice.app, QStringLiteral("VANTIX ver3.11"));
        QVERIFY2(notice.summary.contains(QStringLiteral("カメラ3")), qPrintable(notice.summary));
        QVERIFY2(notice.body.contains(QStringLiteral("Camera 3 (北門)")), qPrintable(notice.body));
        QCOMPARE(notice.hints.value(QStringLiteral("urgency")).toInt(), 2);
    }

    void aRaisedAlarmReachesTheDesktopOnce()
    {
        TempStation root;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("alarm raised"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("alarm cleared"));
        for (bool present : {true, true, false})
            StationEvents::alarmState(lcMulti(), 2, present, QStringLiteral("第二倉庫"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.received.size(), 1, 15000);
        QVERIFY(m_server.received.first().body.contains(QStringLiteral("Camera 2 (第二倉庫)")));
        QVERIFY(m_server.received.first().summary.contains(QStringLiteral("アラーム")));
        QTest::qWait(200); // a second notice would have arrived by now
        QCOMPARE(m_server.received.size(), 1);
    }

    void switchedOffMeansNoNotice()
    {
        DesktopNotifications::setEnabled(false);
        DesktopNotifications::notify(QStringLiteral("x"), QStringLiteral("y"));
        DesktopNotifications::setEnabled(true);
        DesktopNotifications::notify(QStringLiteral("after"), QStringLiteral("on again"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.received.size(), 1, 15000);
        QCOMPARE(m_server.received.first().summary, QStringLiteral("after"));
    }

    void noServiceIsNoError()
    {
        m_service.unregisterService(kService);
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kService));
        QTest::failOnWarning(QRegularExpression(".*"));
        DesktopNotifications::notify(QStringLiteral("nobody"), QStringLiteral("listens"));
        // The bus answers at once that no one has the name; that answer must pass quietly.
        QTest::qWait(500);
        QVERIFY(m_server.received.isEmpty());
    }

private:
    QProcess m_bus;
    QDBusConnection m_service{QString()};
    NotificationServer m_server;
};

QTEST_GUILESS_MAIN(tst_notifications)
#include "tst_notifications.moc"
