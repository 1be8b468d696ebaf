/*
 * Checks the parts of the MQTT reporting that need no broker. CameraStateModel folds StationEvents
 * into one CameraState per camera and returns the cameras each event changed. MqttPayloads turns
 * states, events and drop counts into JSON and builds the Home Assistant discovery messages.
 * StationOptions reads the MQTT section of the station's options file and writes it back. In these
 * events, camera 0 starts and stops monitoring for whichever cameras it polls, while cameras 1 to
 * 4 start their own.
 */
#include "TestSupport.h"
#include "core/monitor/StationEventSource.h"
#include "core/platform/StationOptions.h"
#include "core/report/CameraStateModel.h"
#include "core/report/MqttOptions.h"
#include "core/report/MqttPayloads.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTest>
#include <QTimeZone>

namespace {

using Kind = StationEvent::Kind;

// Sets only kind, camera and failures; time, place and picture keep StationEvent's defaults.
StationEvent stationEvent(Kind kind, int camera, int failures = 0)
{
    StationEvent e;
    e.kind = kind;
    e.camera = camera;
    e.failures = failures;
    return e;
}

// Invalid JSON gives an empty object, so a bad payload fails the comparisons instead of crashing
// the test.
QJsonObject json(const QByteArray& payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// Keys Home Assistant's MQTT discovery requires of each component used, and the device classes
// it knows for them.
const QHash<QString, QStringList> kRequired{
    {QStringLiteral("binary_sensor"), {QStringLiteral("state_topic")}},
    {QStringLiteral("sensor"), {QStringLiteral("state_topic")}},
    {QStringLiteral("image"), {QStringLiteral("image_topic")}},
};
// Checked only when a config has a device_class at all; image has no entry here, so an image
// config that had one would fail.
const QHash<QString, QStringList> kDeviceClasses{
    {QStringLiteral("binary_sensor"), {QStringLiteral("connectivity"), QStringLiteral("problem")}},
    {QStringLiteral("sensor"), {QStringLiteral("timestamp")}},
};

} // namespace

class tst_mqttmodel : public QObject
{
    Q_OBJECT
private slots:
    // Sequences of events and the state they leave camera 1 in.
    void theModelFollowsTheEvents_data()
    {
        // Each row gives a sequence of events and the fields expected on camera 1 afterwards.
        QTest::addColumn<QList<StationEvent>>("events");
        QTest::addColumn<bool>("monitoring");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("alarm");

        QTest::newRow("nothing yet")
            << QList<StationEvent>{} << false << false << 0 << false << false;
        QTest::newRow("multi view runs and polls")
            << QList<StationEvent>{stationEvent(Kind::MonitoringStarted, 1),
                                   stationEvent(Kind::PollSucceeded, 1)}
            << true << true << 0 << false << false;
        // failures is the count carried by the last PollFailed, here 2, and any failure leaves the
        // camera not connected.
        QTest::newRow("failing twice")
            << QList<StationEvent>{stationEvent(Kind::MonitoringStarted, 1),
                                   stationEvent(Kind::PollSucceeded, 1),
                                   stationEvent(Kind::PollFailed, 1, 1),
                                   stationEvent(Kind::PollFailed, 1, 2)}
            << true << false << 2 << false << false;
        // A success after a failure resets failures to 0 and makes the camera connected again.
        QTest::newRow("recovered") << QList<StationEvent>{stationEvent(Kind::MonitoringStarted, 1),
                                                          stationEvent(Kind::PollFailed, 1, 1),
                                                          stationEvent(Kind::PollSucceeded, 1)}
                                   << true << true << 0 << false << false;
        // CommunicationErrorStop ends monitoring and sets the stop flag, while failures keeps the
        // 3 it carried.
        QTest::newRow("stopped by the retry limit")
            << QList<StationEvent>{stationEvent(Kind::MonitoringStarted, 1),
                                   stationEvent(Kind::PollFailed, 1, 3),
                                   stationEvent(Kind::CommunicationErrorStop, 1, 3)}
            << false << false << 3 << true << false;
        // A new start clears the stop flag and resumes monitoring, but failures stays at 3 and the
        // camera stays not connected until a poll succeeds.
        QTest::newRow("started again after the stop")
            << QList<StationEvent>{stationEvent(Kind::MonitoringStarted, 1),
                                   stationEvent(Kind::CommunicationErrorStop, 1, 3),
                                   stationEvent(Kind::MonitoringStarted, 1)}
            << true << false << 3 << false << false;
        // Alarm and connected do not need monitoring to have started.
        QTest::newRow("alarm raised") << QList<StationEvent>{stationEvent(Kind::PollSucceeded, 1),
                                                             stationEvent(Kind::AlarmRaised, 1)}
                                      << false << true << 0 << false << true;
        // Clearing leaves no alarm, and without any poll the camera was never connected.
        QTest::newRow("alarm cleared") << QList<StationEvent>{stationEvent(Kind::AlarmRaised, 1),
                                                              stationEvent(Kind::AlarmCleared, 1)}
                                       << false << false << 0 << false << false;
        // A start on camera 0 marks camera 1 as monitored once camera 1 is polled.
        QTest::newRow("main window polls it")
            << QList<StationEvent>{stationEvent(Kind::MonitoringStarted, 0),
                                   stationEvent(Kind::PollSucceeded, 1)}
            << true << true << 0 << false << false;
        // Stopping on camera 0 ends monitoring of the camera it polled, but the last poll's
        // connected state stays.
        QTest::newRow("main window stops")
            << QList<StationEvent>{stationEvent(Kind::MonitoringStarted, 0),
                                   stationEvent(Kind::PollSucceeded, 1),
                                   stationEvent(Kind::MonitoringStopped, 0)}
            << false << true << 0 << false << false;
        // Another camera's communication stop also ends camera 0's monitoring of camera 1, without
        // touching camera 1's failures or stop flag.
        QTest::newRow("main window stops at another camera's limit")
            << QList<StationEvent>{stationEvent(Kind::MonitoringStarted, 0),
                                   stationEvent(Kind::PollSucceeded, 1),
                                   stationEvent(Kind::PollFailed, 2, 3),
                                   stationEvent(Kind::CommunicationErrorStop, 2, 3)}
            << false << true << 0 << false << false;
        // Camera 1's own start keeps it monitored when camera 0 stops.
        QTest::newRow("the multi view keeps it when the main window stops")
            << QList<StationEvent>{stationEvent(Kind::MonitoringStarted, 1),
                                   stationEvent(Kind::MonitoringStarted, 0),
                                   stationEvent(Kind::PollSucceeded, 1),
                                   stationEvent(Kind::MonitoringStopped, 0)}
            << true << true << 0 << false << false;
        // Events for cameras 2, 3 and 5 leave camera 1 in its empty state.
        QTest::newRow("another camera's events")
            << QList<StationEvent>{stationEvent(Kind::AlarmRaised, 2),
                                   stationEvent(Kind::PollFailed, 3, 1),
                                   stationEvent(Kind::AlarmRaised, 5)}
            << false << false << 0 << false << false;
    }

    void theModelFollowsTheEvents()
    {
        QFETCH(QList<StationEvent>, events);
        CameraStateModel model;
        for (const StationEvent& e : events)
            model.apply(e);
        const CameraState& state = model.camera(1);
        QTEST(state.monitoring, "monitoring");
        // connected() is computed from the state rather than stored as a field.
        QTEST(state.connected(), "connected");
        QTEST(state.failures, "failures");
        QTEST(state.communicationErrorStop, "stopped");
        QTEST(state.alarm, "alarm");
    }

    void onlyChangesAreReported()
    {
        CameraStateModel model;
        // apply returns the cameras whose state changed; a repeated alarm, a saved setting, or a
        // camera 0 start before any poll changes nothing.
        QCOMPARE(model.apply(stationEvent(Kind::AlarmRaised, 2)), std::vector<int>{2});
        QCOMPARE(model.apply(stationEvent(Kind::AlarmRaised, 2)), std::vector<int>{});
        QCOMPARE(model.apply(stationEvent(Kind::SettingsSaved, 2)), std::vector<int>{});
        QCOMPARE(model.apply(stationEvent(Kind::MonitoringStarted, 0)), std::vector<int>{});
        model.apply(stationEvent(Kind::PollSucceeded, 3));
        model.apply(stationEvent(Kind::PollSucceeded, 4));
        // Stopping camera 0 changes exactly the cameras it had polled, 3 and 4, and not camera 2,
        // which only had an alarm.
        QCOMPARE(model.apply(stationEvent(Kind::MonitoringStopped, 0)), (std::vector<int>{3, 4}));
        // setSettings reports whether anything changed; the place is trimmed, so "gate" after "
        // gate " is no change.
        QVERIFY(model.setSettings(1, true, 5, QStringLiteral(" gate ")));
        QVERIFY(!model.setSettings(1, true, 5, QStringLiteral("gate")));
        QCOMPARE(model.camera(1).place, QStringLiteral("gate"));
    }

    // A poll that only moved its time and picture is routine; anything else is news.
    void aRoutinePollIsToldApart()
    {
        CameraStateModel model;
        model.apply(stationEvent(Kind::MonitoringStarted, 1));
        model.apply(stationEvent(Kind::PollSucceeded, 1));
        const CameraState first = model.camera(1);
        StationEvent again = stationEvent(Kind::PollSucceeded, 1);
        // One second after the first poll and with a picture, so only the time and the picture
        // differ.
        again.time = first.lastPoll.addSecs(1);
        again.archivedPicture = QStringLiteral("/a/cam1261212100001.jpg");
        // The change is still reported for camera 1; samePollAside is what marks it as routine.
        QCOMPARE(model.apply(again), std::vector<int>{1});
        QVERIFY(model.camera(1) != first);
        QVERIFY(model.camera(1).samePollAside(first));
        // An alarm is news, so samePollAside no longer holds.
        model.apply(stationEvent(Kind::AlarmRaised, 1));
        QVERIFY(!model.camera(1).samePollAside(first));
        CameraStateModel failing;
        failing.apply(stationEvent(Kind::PollSucceeded, 2));
        const CameraState up = failing.camera(2);
        // Going from up to one failure changes connected, so this is not routine either.
        failing.apply(stationEvent(Kind::PollFailed, 2, 1));
        QVERIFY(!failing.camera(2).samePollAside(up));
    }

    void thePointFileNamesPlaceAndTime()
    {
        CameraStateModel model;
        // Settings are applied both before and after the poll, yet the poll's own place still
        // wins, while the 3 becomes retryLimit.
        model.setSettings(1, false, 3, QStringLiteral("from settings"));
        StationEvent poll = stationEvent(Kind::PollSucceeded, 1);
        // Quotes, a tab, a backslash and non-ASCII text must survive JSON escaping unchanged.
        poll.place = QStringLiteral("北門 \"A\"\t\\ 1");
        poll.shotTime = QStringLiteral("2026/12/12 10:00:00");
        poll.archivedPicture = QStringLiteral("/archive/cam1/cam1261212100000.jpg");
        // A fixed +09:00 offset and 250 ms, so the exact ISO text can be compared.
        poll.time = QDateTime(QDate(2026, 12, 12), QTime(10, 0, 1, 250), QTimeZone(9 * 3600));
        model.apply(poll);
        model.setSettings(1, false, 3, QStringLiteral("from settings"));
        const QJsonObject state =
            json(MqttPayloads::stateJson(QStringLiteral("desk"), 1, model.camera(1)));
        QCOMPARE(state.value("place").toString(), QStringLiteral("北門 \"A\"\t\\ 1"));
        QCOMPARE(state.value("shotTime").toString(), QStringLiteral("2026/12/12 10:00:00"));
        // Only the file name of the archived picture is published.
        QCOMPARE(state.value("picture").toString(), QStringLiteral("cam1261212100000.jpg"));
        QCOMPARE(state.value("lastPoll").toString(),
                 QStringLiteral("2026-12-12T10:00:01.250+09:00"));
        // The poll archived a picture, so lastPicture has the same time as lastPoll.
        QCOMPARE(state.value("lastPicture").toString(), state.value("lastPoll").toString());
        QCOMPARE(state.value("retryLimit").toInt(), 3);
        QCOMPARE(state.value("station").toString(), QStringLiteral("desk"));
        const QStringList keys{"alarm",     "camera",   "communicationErrorStop",
                               "connected", "failures", "lastPicture",
                               "lastPoll",  "link",     "monitoring",
                               "picture",   "place",    "retryLimit",
                               "shotTime",  "station"};
        // QJsonObject keeps its keys sorted, so this compares the exact key set in alphabetical
        // order, with no key extra and none missing.
        QCOMPARE(state.keys(), keys);
        // Before the first poll the times are null, not an empty text Home Assistant rejects.
        const QJsonObject fresh = json(MqttPayloads::stateJson(QStringLiteral("desk"), 2, {}));
        QVERIFY(fresh.value("lastPicture").isNull());
    }

    void timesCarryTheirOffsetFromUtc_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("iso");
        const QDate day(2026, 12, 12);
        // 9 * 3600 s is +09:00, and the milliseconds appear as three digits, .250.
        QTest::newRow("east") << QDateTime(day, QTime(10, 0, 1, 250), QTimeZone(9 * 3600))
                              << "2026-12-12T10:00:01.250+09:00";
        // -(3 * 3600 + 30 * 60) = -12600 s, which is -03:30.
        QTest::newRow("west, half hour")
            << QDateTime(day, QTime(23, 59, 59, 999), QTimeZone(-(3 * 3600 + 30 * 60)))
            << "2026-12-12T23:59:59.999-03:30";
        // 20700 s is 5 h 45 min, which is +05:45; 5 ms is written as .005.
        QTest::newRow("quarter hour") << QDateTime(day, QTime(0, 0, 0, 5), QTimeZone(20700))
                                      << "2026-12-12T00:00:00.005+05:45";
        // A UTC time ends in Z rather than +00:00; 60 ms is written as .060.
        QTest::newRow("UTC") << QDateTime(QDate(1999, 1, 2), QTime(3, 4, 5, 60), QTimeZone::utc())
                             << "1999-01-02T03:04:05.060Z";
    }

    void timesCarryTheirOffsetFromUtc()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, iso);
        QCOMPARE(MqttPayloads::isoTime(time), iso);
        // A picture older than the last poll keeps its own time.
        CameraState state;
        state.lastPoll = time;
        state.lastPicture = time.addSecs(-61);
        const QJsonObject object = json(MqttPayloads::stateJson(QStringLiteral("desk"), 1, state));
        QCOMPARE(object.value("lastPoll").toString(), iso);
        QCOMPARE(QDateTime::fromString(object.value("lastPicture").toString(), Qt::ISODateWithMs),
                 time.addSecs(-61));
    }

    void eventsCarryTheirFactsAndNoPath()
    {
        StationEvent poll = stationEvent(Kind::PollSucceeded, 1);
        // A plain successful poll is not reported as an event, but a command answer is.
        QVERIFY(!MqttPayloads::reportsEvent(poll));
        QVERIFY(MqttPayloads::reportsEvent(stationEvent(Kind::CommandAnswer, 1)));
        StationEvent ended = stationEvent(Kind::OutageEnded, 2);
        ended.logLine = QStringLiteral("camera 2: polls succeed again after an outage of 5 s");
        ended.outageSeconds = 5;
        ended.internet = true;
        // A full path is given, but only the file name must reach the JSON.
        ended.archivedPicture = QStringLiteral("/home/op/vantix3/c/arc/cam2261212100000.jpg");
        QVERIFY(MqttPayloads::reportsEvent(ended));
        const QJsonObject object = json(MqttPayloads::eventJson(QStringLiteral("desk"), ended));
        QCOMPARE(object.value("kind").toString(), QStringLiteral("OutageEnded"));
        QCOMPARE(object.value("outageSeconds").toInt(), 5);
        // internet = true appears as the link Internet.
        QCOMPARE(object.value("link").toString(), QStringLiteral("Internet"));
        QCOMPARE(object.value("picture").toString(), QStringLiteral("cam2261212100000.jpg"));
        QCOMPARE(object.value("line").toString(), ended.logLine);
        StationEvent saved = stationEvent(Kind::SettingsSaved, 1);
        saved.logLine = QStringLiteral("camera 1: settings saved, changed: IjyouTutiFTPPass");
        saved.changedFields = {QStringLiteral("IjyouTutiFTPPass")};
        const QJsonObject savedObject = json(MqttPayloads::eventJson(QStringLiteral("d"), saved));
        // changedFields is a JSON array with one entry for each changed field name.
        QCOMPARE(savedObject.value("changedFields").toArray().size(), 1);
        const QJsonObject dropped = json(MqttPayloads::droppedJson(QStringLiteral("d"), 7));
        QCOMPARE(dropped.value("dropped").toInt(), 7);
        QCOMPARE(dropped.value("kind").toString(), QStringLiteral("MessagesDropped"));
    }

    void discoveryIsWhatHomeAssistantAccepts_data()
    {
        QTest::addColumn<bool>("pictures");
        QTest::newRow("pictures off") << false;
        QTest::newRow("pictures on") << true;
    }

    void discoveryIsWhatHomeAssistantAccepts()
    {
        QFETCH(bool, pictures);
        // The station id contains a space and a dot, to show how it is turned into topic and id
        // parts.
        const MqttPayloads::Topics topics{QStringLiteral("vantix/gate house.1")};
        const auto messages =
            MqttPayloads::discovery(topics, QStringLiteral("gate house.1"), pictures);
        // There are 20 messages whether pictures are on or off; with pictures off, the four image
        // configs carry empty payloads, which Home Assistant's discovery treats as removing those
        // entities.
        QCOMPARE(messages.size(), size_t(20));
        QSet<QString> uniqueIds;
        int withdrawn = 0;
        static const QRegularExpression topicShape(QStringLiteral(
            "^homeassistant/(binary_sensor|sensor|image)/gate_house_1_[1-4]/[a-z_]+/config$"));
        for (const MqttPayloads::Message& message : messages) {
            const QRegularExpressionMatch match = topicShape.match(message.topic);
            QVERIFY2(match.hasMatch(), qPrintable(message.topic));
            const QString component = match.captured(1);
            // An empty payload is allowed only for an image config, and it is counted as
            // withdrawn.
            if (message.payload.isEmpty()) {
                QCOMPARE(component, QStringLiteral("image"));
                ++withdrawn;
                continue;
            }
            const QJsonObject config = json(message.payload);
            for (const QString& key : kRequired.value(component))
                QVERIFY2(config.value(key).toString().startsWith(topics.base + '/'),
                         qPrintable(message.topic + ": " + key));
            if (config.contains("device_class"))
                QVERIFY(kDeviceClasses.value(component).contains(
                    config.value("device_class").toString()));
            if (component != QStringLiteral("image"))
                QVERIFY(config.value("value_template").toString().contains("value_json."));
            const QString id = config.value("unique_id").toString();
            // unique_id must be set and must be unique across all configs.
            QVERIFY(!id.isEmpty() && !uniqueIds.contains(id));
            uniqueIds.insert(id);
            // Every entity's availability follows the station's status topic, with the online and
            // offline payloads.
            QCOMPARE(config.value("availability_topic").toString(), topics.status());
            QCOMPARE(config.value("payload_available").toString(), QStringLiteral("online"));
            QCOMPARE(config.value("payload_not_available").toString(), QStringLiteral("offline"));
            const QJsonObject device = config.value("device").toObject();
            // All entities belong to one device, whose identifier is vantix3_ followed by the id
            // with underscores.
            QCOMPARE(device.value("identifiers").toArray().first().toString(),
                     QStringLiteral("vantix3_gate_house_1"));
            QVERIFY(!config.value("name").toString().isEmpty());
        }
        // Pictures off gives 4 withdrawn and 16 ids; pictures on gives none withdrawn and 20 ids.
        QCOMPARE(withdrawn, pictures ? 0 : 4);
        QCOMPARE(uniqueIds.size(), pictures ? 20 : 16);
    }

    void theOptionsSectionIsWrittenAndRead_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("stationId");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("warned");
        // The station id read from an empty settings object is what each row expects when
        // StationId is absent or rejected.
        const QString host =
            MqttOptions::read(*std::make_unique<QSettings>(QString(), QSettings::IniFormat))
                .stationId;
        QTest::newRow("defaults") << QByteArray() << false << 1883 << host << "vantix" << false;
        // TLS without a port gives 8883 instead of 1883.
        QTest::newRow("tls port") << QByteArray("Enabled=true\nTLS=true\n") << true << 8883 << host
                                  << "vantix" << false;
        QTest::newRow("named") << QByteArray("Enabled=1\nPort=11883\nStationId=site-7\n"
                                             "TopicPrefix=acme/cameras\n")
                               << true << 11883 << "site-7"
                               << "acme/cameras" << false;
        // A port that is not a number falls back to 1883 and warns.
        QTest::newRow("not a port")
            << QByteArray("Port=eighty\n") << false << 1883 << host << "vantix" << true;
        // A slash and a plus are replaced by underscores rather than rejected, but they still
        // warn.
        QTest::newRow("wildcard station")
            << QByteArray("StationId=a/b+c\n") << false << 1883 << "a_b_c"
            << "vantix" << true;
        // A prefix with a wildcard or an empty level falls back to vantix with a warning.
        QTest::newRow("wildcard prefix")
            << QByteArray("TopicPrefix=x/#\n") << false << 1883 << host << "vantix" << true;
        QTest::newRow("empty level")
            << QByteArray("TopicPrefix=x//y\n") << false << 1883 << host << "vantix" << true;
        // A value that is not a switch leaves Enabled false and warns.
        QTest::newRow("not a switch")
            << QByteArray("Enabled=maybe\n") << false << 1883 << host << "vantix" << true;
    }

    void theOptionsSectionIsWrittenAndRead()
    {
        QFETCH(QByteArray, section);
        QFETCH(bool, warned);
        TempStation root;
        const QString ini = StationOptions::filePath();
        root.writeHost(ini, "[MQTT]\n" + section);
        if (warned)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("vantix3.ini MQTT/"));
        const MqttOptions options = StationOptions::load().mqtt;
        QTEST(options.enabled, "enabled");
        QTEST(options.port, "port");
        QTEST(options.stationId, "stationId");
        QTEST(options.topicPrefix, "prefix");
        // Discovery is on and pictures are off in every row, since no row sets them.
        QVERIFY(!options.discovery == false);
        QVERIFY(!options.pictures);
        // Every option is there for the administrator, the file's own lines kept.
        const QString text = QString::fromUtf8(root.readHost(ini));
        for (const char* key :
             {"Enabled=", "Host=", "Port=", "TLS=", "CAFile=", "User=", "Password=", "StationId=",
              "TopicPrefix=", "Discovery=", "Pictures="})
            QVERIFY2(text.contains(QLatin1String(key)), key);
        for (const QByteArray& line : section.split('\n'))
            QVERIFY(root.readHost(ini).contains(line));
    }

    void aPasswordMakesTheFileOwnerOnly()
    {
        TempStation root;
        const QString ini = StationOptions::filePath();
        // The password holds a colon and an at sign, which must be read back unchanged.
        root.writeHost(ini, "[MQTT]\nUser=station\nPassword=s3cret:@1\n");
        // Group and others can read the file before load.
        QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                       QFile::ReadOther);
        const MqttOptions options = StationOptions::load().mqtt;
        QCOMPARE(options.password, QStringLiteral("s3cret:@1"));
        // After load, only the owner may read and write; ReadUser and WriteUser are masked out
        // since they describe the current user rather than the file's mode.
        QCOMPARE(QFile::permissions(ini) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        // Without a password the file keeps the administrator's permissions.
        TempStation other;
        other.writeHost(StationOptions::filePath(), "[MQTT]\nUser=station\n");
        QFile::setPermissions(StationOptions::filePath(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        StationOptions::load();
        // Without a password, others keep their read permission.
        QVERIFY(QFile::permissions(StationOptions::filePath()) & QFile::ReadOther);
    }
};

QTEST_GUILESS_MAIN(tst_mqttmodel)
#include "tst_mqttmodel.moc"
