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
    uint replaces = 0;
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
    QList<uint> closed;

public slots:
    // A notice that replaces another keeps its number, as the desktop's services do.
    uint Notify(const QString& app, uint replaces, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int)
    {
        received.append({replaces, app, summary, body, hints});
        return replaces != 0 ? replaces : uint(received.size());
    }
    void CloseNotification(uint id) { closed.append(id); }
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
        m_server.closed.clear();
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

    // The alarm's notice tells what the screen shows: raised once, still shown (in its place)
    // after the site's marker went, withdrawn when the station removed the marker.
    void anAlarmNoticeFollowsTheScreen()
    {
        TempStation root;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("alarm raised"));
        for (int poll = 0; poll < 2; ++poll) // the marker seen twice: one notice
            StationEvents::alarmState(lcMulti(), 2, true, QStringLiteral("第二倉庫"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.received.size(), 1, 15000);
        const Notice raised = m_server.received.first();
        QVERIFY(raised.body.contains(QStringLiteral("Camera 2 (第二倉庫)")));
        QVERIFY(raised.summary.contains(QStringLiteral("アラーム")));
        QCOMPARE(raised.replaces, 0u);

        StationEvents::alarmState(lcMulti(), 2, false, QStringLiteral("第二倉庫"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.received.size(), 2, 15000);
        const Notice gone = m_server.received.at(1);
        QCOMPARE(gone.replaces, 1u); // the same notice, told anew
        QVERIFY(gone.summary.contains(QStringLiteral("アラーム検知しました")));
        QVERIFY2(gone.body.contains(QStringLiteral("marker is gone; the alarm is shown until the "
                                                   "station removes the marker")),
                 qPrintable(gone.body));
        QVERIFY(m_server.closed.isEmpty());

        StationEvents::markerDeleted(lcMulti(), 2, QStringLiteral("第二倉庫"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.closed, QList<uint>{1u}, 15000);
        QCOMPARE(m_server.received.size(), 2);
    }

    // A notice whose matter is over before the service has numbered it is closed as soon as
    // its number comes.
    void aNoticeWithdrawnBeforeItsNumberCameIsClosed()
    {
        TempStation root;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("alarm raised"));
        StationEvents::alarmState(lcMulti(), 4, true, QString());
        StationEvents::markerDeleted(lcMulti(), 4, QString());
        QTRY_COMPARE_WITH_TIMEOUT(m_server.closed, QList<uint>{1u}, 15000);
        QCOMPARE(m_server.received.size(), 1);
    }

    // A stopped camera's notice goes when it runs again: by its own Run button in the
    // multi-camera view, by the main window's run button for every camera.
    void aStopNoticeIsWithdrawnWhenTheCameraRunsAgain_data()
    {
        QTest::addColumn<int>("started");
        QTest::newRow("its own Run button") << 3;
        QTest::newRow("the main window's run button") << 0;
    }
    void aStopNoticeIsWithdrawnWhenTheCameraRunsAgain()
    {
        QFETCH(int, started);
        TempStation root;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("communication error"));
        StationEvents::communicationErrorStop(lcMulti(), 3, 5, QString());
        QTRY_COMPARE_WITH_TIMEOUT(m_server.received.size(), 1, 15000);
        StationEvents::monitoringStarted(lcMulti(), 2); // another camera: its notice stays
        StationEvents::monitoringStarted(lcMulti(), started);
        QTRY_COMPARE_WITH_TIMEOUT(m_server.closed, QList<uint>{1u}, 15000);
    }

    // A stop that is not the network's says what is wrong, never "communication error".
    void aLocalFaultStopSaysWhatIsWrong()
    {
        TempStation root;
        const QString fault = QStringLiteral("保存フォルダに書き込めません: /srv/arc1");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("保存フォルダに書き込めません"));
        StationEvents::communicationErrorStop(lcMonitor(), 1, 3, QStringLiteral("東門"), fault);
        QTRY_COMPARE_WITH_TIMEOUT(m_server.received.size(), 1, 15000);
        const Notice& notice = m_server.received.first();
        QCOMPARE(notice.summary, QStringLiteral("VANTIX: カメラ1 ") + fault);
        QVERIFY2(notice.body.contains(QStringLiteral("Camera 1 (東門): ") + fault),
                 qPrintable(notice.body));
        QVERIFY(!notice.summary.contains(QStringLiteral("通信")));
        QVERIFY(!notice.body.contains(QStringLiteral("communication")));
    }

    // A matter told again before the desktop numbered its first notice (two polls in quick
    // succession) still ends as one notice: the later one waits for the number and replaces it;
    // of several told meanwhile only the latest is sent.
    void aNoticeToldAgainBeforeItsNumberCameReplacesIt()
    {
        DesktopNotifications::notify(QStringLiteral("first"), QStringLiteral("1"), "key");
        DesktopNotifications::notify(QStringLiteral("second"), QStringLiteral("2"), "key");
        DesktopNotifications::notify(QStringLiteral("third"), QStringLiteral("3"), "key");
        QTRY_COMPARE_WITH_TIMEOUT(m_server.received.size(), 2, 15000);
        QCOMPARE(m_server.received.at(0).replaces, 0u);
        QCOMPARE(m_server.received.at(1).summary, QStringLiteral("third"));
        QCOMPARE(m_server.received.at(1).replaces, 1u);
        QTest::qWait(300); // nothing else follows
        QCOMPARE(m_server.received.size(), 2);
        DesktopNotifications::withdraw("key");
        QTRY_COMPARE_WITH_TIMEOUT(m_server.closed, QList<uint>{1u}, 15000);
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
