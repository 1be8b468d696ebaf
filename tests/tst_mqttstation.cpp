#include "MqttBroker.h"
#include "TestSupport.h"
#include "core/monitor/Archive.h"
#include "core/platform/TextCodec.h"
#include "core/settings/MonitorState.h"
#include "core/settings/SettingsFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <utility>

namespace {

constexpr int kBoundMs = 90000;
const QString kBase = QStringLiteral("vantix/site-a");

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write(bytes) == bytes.size());
}

QJsonObject json(const QByteArray& payload)
{
    return QJsonDocument::fromJson(payload).object();
}

QJsonObject cameraState(const MqttSubscriber& subscriber, int camera)
{
    return json(subscriber.last(QStringLiteral("%1/camera/%2/state").arg(kBase).arg(camera)));
}

int eventCount(const MqttSubscriber& subscriber, const QString& kind, int camera)
{
    int count = 0;
    for (const QByteArray& payload : subscriber.payloads(kBase + QStringLiteral("/events"))) {
        const QJsonObject event = json(payload);
        count += event.value("kind").toString() == kind && event.value("camera").toInt() == camera;
    }
    return count;
}

QByteArray status(const MqttSubscriber& subscriber)
{
    return subscriber.last(kBase + QStringLiteral("/status"));
}

int archived(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("cam*.jpg")}, QDir::Files).size();
}

// The libraries a running process has mapped, by file name.
QString mappedLibraries(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(maps.readAll()) : QString();
}

// A station root with four LAN cameras polled once a second, each share holding a picture and
// a point file, and the station's options file holding `options`.
void fourLanCameras(const TempStation& root, MonitorState& state, const QByteArray& options)
{
    Load_Settings(state);
    for (int camera = 1; camera <= 4; ++camera) {
        CameraSettings& settings = state.camera(camera);
        settings.Cycle_Time = 1000;
        settings.Retry_limit = 1000; // failing polls never stop a camera here
        settings.Point_en = 1;
        QVERIFY(Save_Camera_Settings(state, camera));
        writeFile(Paths::toHost(settings.CAM_Addr), makeJpeg(64, 48, Qt::darkGreen));
        writeFile(Paths::toHost(settings.CAM_Point),
                  *TextCodec::toCp932(QStringLiteral("\"撮影場所\",\"gate %1\"\r\n"
                                                     "\"撮影日時\",\"2026/12/12 10:00:00\"\r\n")
                                          .arg(camera)));
    }
    writeFile(Paths::toHost(state.Image0_Addr), makeJpeg(64, 48, Qt::gray));
    writeFile(root.host(QStringLiteral("c:\\zel\\vantix3\\vantix3.ini")), options);
}

QByteArray reportingTo(int port)
{
    return QStringLiteral("[MQTT]\nEnabled=true\nHost=127.0.0.1\nPort=%1\nStationId=site-a\n")
        .arg(port)
        .toUtf8();
}

// The station executable on that root in the multi-camera view, offscreen, with the
// environment's additions.
void startStation(QProcess& station, const TempStation& root,
                  const QList<std::pair<QString, QString>>& environmentAdded = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const auto& [name, value] : environmentAdded)
        environment.insert(name, value);
    station.setProcessEnvironment(environment);
    station.start(QStringLiteral(VANTIX_BINARY),
                  {QStringLiteral("--root"), root.root(), QStringLiteral("--multi")});
    QVERIFY(station.waitForStarted(10000));
}

} // namespace

// The station executable with four LAN cameras in the multi-camera view, reporting to a real
// broker: what a control room subscribed to it sees.
class tst_mqttstation : public QObject
{
    Q_OBJECT
private slots:
    void aControlRoomFollowsTheStationLive()
    {
        TempStation root;
        MqttBroker broker;
        QVERIFY(broker.start());
        MonitorState state;
        fourLanCameras(root, state, reportingTo(broker.port()));
        MqttSubscriber subscriber;
        QVERIFY(subscriber.subscribe(
            broker.port(), {QStringLiteral("vantix/#"), QStringLiteral("homeassistant/#")}));

        QProcess station;
        station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startStation(station, root);

        // Every camera appears, with its device's entities for Home Assistant.
        QTRY_COMPARE_WITH_TIMEOUT(status(subscriber), QByteArray("online"), kBoundMs);
        QVERIFY(mappedLibraries(station.processId()).contains(QStringLiteral("libmosquitto")));
        for (int camera = 1; camera <= 4; ++camera) {
            QTRY_VERIFY_WITH_TIMEOUT(cameraState(subscriber, camera).value("connected").toBool(),
                                     kBoundMs);
            const QJsonObject seen = cameraState(subscriber, camera);
            QVERIFY(seen.value("monitoring").toBool());
            QVERIFY(
                seen.value("picture").toString().startsWith(QStringLiteral("cam%1").arg(camera)));
            QVERIFY(!seen.value("lastPoll").toString().isEmpty());
            QCOMPARE(seen.value("link").toString(), QStringLiteral("LAN"));
            QVERIFY(!subscriber
                         .last(QStringLiteral(
                                   "homeassistant/binary_sensor/site-a_%1/connectivity/config")
                                   .arg(camera))
                         .isEmpty());
        }

        // A LAN camera whose share loses its picture fails, then recovers.
        const QString picture2 = Paths::toHost(state.camera(2).CAM_Addr);
        QVERIFY(QFile::remove(picture2));
        QTRY_VERIFY_WITH_TIMEOUT(cameraState(subscriber, 2).value("failures").toInt() >= 1,
                                 kBoundMs);
        QCOMPARE(cameraState(subscriber, 2).value("connected").toBool(), false);
        QTRY_COMPARE_WITH_TIMEOUT(eventCount(subscriber, "OutageBegan", 2), 1, kBoundMs);
        writeFile(picture2, makeJpeg(64, 48, Qt::blue));
        QTRY_VERIFY_WITH_TIMEOUT(cameraState(subscriber, 2).value("connected").toBool(), kBoundMs);
        QCOMPARE(cameraState(subscriber, 2).value("failures").toInt(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(eventCount(subscriber, "OutageEnded", 2), 1, kBoundMs);

        // The site of camera 3 reports an abnormality, then no longer.
        const QString marker =
            Paths::toHost(state.camera(3).SaveFilePass) + QLatin1Char('/') + Module1::kMarkerName;
        writeFile(marker, "1");
        QTRY_VERIFY_WITH_TIMEOUT(cameraState(subscriber, 3).value("alarm").toBool(), kBoundMs);
        QTRY_COMPARE_WITH_TIMEOUT(eventCount(subscriber, "AlarmRaised", 3), 1, kBoundMs);
        // The alarm stays shown, and reported, until the station removes the marker; the site's
        // own withdrawal is an event of its own.
        QVERIFY(QFile::remove(marker));
        QTRY_COMPARE_WITH_TIMEOUT(eventCount(subscriber, "SiteMarkerGone", 3), 1, kBoundMs);
        QVERIFY(cameraState(subscriber, 3).value("alarm").toBool());
        QCOMPARE(eventCount(subscriber, "AlarmCleared", 3), 0);

        // The broker goes away: the polls go on; once it is back it learns every state again.
        const QString archive1 = Paths::toHost(state.camera(1).SaveFilePass);
        broker.stop();
        const int before = archived(archive1);
        QTRY_VERIFY_WITH_TIMEOUT(archived(archive1) >= before + 3, kBoundMs);
        QVERIFY(broker.restart());
        MqttSubscriber back;
        QVERIFY(back.subscribe(broker.port(), {QStringLiteral("vantix/#")}));
        QTRY_COMPARE_WITH_TIMEOUT(status(back), QByteArray("online"), kBoundMs);
        for (int camera = 1; camera <= 4; ++camera)
            QTRY_VERIFY_WITH_TIMEOUT(cameraState(back, camera).value("connected").toBool(),
                                     kBoundMs);

        // A station that dies shows offline through its last will.
        station.kill();
        QVERIFY(station.waitForFinished(30000));
        QTRY_COMPARE_WITH_TIMEOUT(status(back), QByteArray("offline"), kBoundMs);
    }

    void withoutReportingOrItsLibraryTheStationMonitors_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("libraryBroken");
        QTest::addColumn<QString>("said");
        QTest::newRow("reporting off") << false << false << QString();
        QTest::newRow("library cannot be loaded")
            << true << true << QStringLiteral("libmosquitto cannot be loaded");
    }

    // Reporting is off by default, and a station that does not report never maps libmosquitto
    // (nor what it brings); one whose libmosquitto cannot be loaded says so and monitors on.
    void withoutReportingOrItsLibraryTheStationMonitors()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, libraryBroken);
        QFETCH(QString, said);
        TempStation root;
        MqttBroker broker;
        QVERIFY(broker.start());
        MonitorState state;
        fourLanCameras(root, state, enabled ? reportingTo(broker.port()) : QByteArray());
        MqttSubscriber subscriber;
        QVERIFY(subscriber.subscribe(broker.port(), {QStringLiteral("vantix/#")}));
        // The loader looks in LD_LIBRARY_PATH first: a file there that is no library.
        QTemporaryDir libraries;
        writeFile(libraries.filePath(QStringLiteral("libmosquitto.so.1")), "not a library");

        QProcess station;
        QList<std::pair<QString, QString>> environment;
        if (libraryBroken)
            environment.append({QStringLiteral("LD_LIBRARY_PATH"), libraries.path()});
        startStation(station, root, environment);
        QString errors;
        const QString archive1 = Paths::toHost(state.camera(1).SaveFilePass);
        QTRY_VERIFY_WITH_TIMEOUT((errors += QString::fromLocal8Bit(station.readAllStandardError()),
                                  archived(archive1) >= 2 && errors.contains(said)),
                                 kBoundMs);
        const QString mapped = mappedLibraries(station.processId());
        QVERIFY(mapped.contains(QStringLiteral("libQt6Widgets")));
        QVERIFY2(!mapped.contains(QStringLiteral("libmosquitto")), qPrintable(errors));
        QVERIFY(status(subscriber).isEmpty());
        station.kill();
        QVERIFY(station.waitForFinished(30000));
    }
};

QTEST_GUILESS_MAIN(tst_mqttstation)
#include "tst_mqttstation.moc"
