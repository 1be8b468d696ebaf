/*
 * Runs MqttReporter against a real broker that MqttBroker starts on loopback, and watches through
 * MqttSubscriber what arrives: the availability status, camera states built from StationEvents,
 * the events topic, pictures and Home Assistant discovery. Other cases use a refused password, an
 * unknown certificate authority, a port that never answers, and a broker that goes away while
 * events pile up. Station report lines logged under the vantix.report category are captured by a
 * message handler, so a test can count how often each failure is told. init() resets StationEvents
 * and the captured lines before every test, so neither events nor counts carry over between cases.
 */
#include "MqttBroker.h"
#include "TestSupport.h"
#include "core/monitor/StationEventSource.h"
#include "core/monitor/StationEvents.h"
#include "core/platform/Logging.h"
#include "core/platform/TextCodec.h"
#include "core/report/MqttClient.h"
#include "core/report/MqttReporter.h"
#include "core/settings/DefaultSettings.h"
#include "core/settings/MonitorState.h"
#include "core/settings/SettingsFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <arpa/inet.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Every wait for the broker: generous, since a busy machine can take seconds; a wait ends as
// soon as what it waits for arrives.
constexpr int kBoundMs = 60000;

const QString kStation = QStringLiteral("desk-1");
// Topics are expected under the prefix vantix followed by this station id.
const QString kBase = QStringLiteral("vantix/desk-1");

// The station's report lines, collected from every thread.
std::mutex g_linesMutex;
// Guarded by g_linesMutex, since the message handler can be called from whichever thread logs.
QStringList g_lines;
QtMessageHandler g_previousHandler = nullptr;

// Keeps only vantix.report messages, then passes every message on to the handler that was
// installed before, so the test output still shows them.
void collectReportLines(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (context.category && qstrcmp(context.category, "vantix.report") == 0) {
        std::lock_guard lock(g_linesMutex);
        g_lines << text;
    }
    g_previousHandler(type, context, text);
}

// Returns a filtered copy taken under the lock, so callers never read the list while another
// thread appends to it.
QStringList reportLines(const QString& containing)
{
    std::lock_guard lock(g_linesMutex);
    return g_lines.filter(containing);
}

// Sets only what every test needs; user, password, TLS and pictures keep MqttOptions' defaults
// unless a test sets them.
MqttOptions optionsFor(int port)
{
    MqttOptions options;
    options.enabled = true;
    options.host = QStringLiteral("127.0.0.1");
    options.port = port;
    options.stationId = kStation;
    return options;
}

// Cameras 1 to 4 come from DefaultSettings; the first test checks camera 2's retryLimit of 3 and
// its link of LAN against these.
MonitorState defaultState()
{
    MonitorState state;
    for (int camera = 1; camera <= 4; ++camera)
        state.camera(camera) = DefaultSettings::camera(camera);
    return state;
}

// A payload that is not a JSON object gives an empty object, so isEmpty() reads as nothing having
// arrived yet.
QJsonObject json(const QByteArray& payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// Returns the last payload seen on camera N's state topic, which is empty before the first one
// arrives.
QJsonObject cameraState(const MqttSubscriber& subscriber, int camera)
{
    return json(subscriber.last(QStringLiteral("%1/camera/%2/state").arg(kBase).arg(camera)));
}

// The events of a kind that reached the events topic.
QList<QJsonObject> events(const MqttSubscriber& subscriber, const QString& kind)
{
    // Goes through every payload on the events topic in arrival order and keeps those of the given
    // kind.
    QList<QJsonObject> found;
    for (const QByteArray& payload : subscriber.payloads(kBase + QStringLiteral("/events")))
        if (json(payload).value(QStringLiteral("kind")).toString() == kind)
            found << json(payload);
    return found;
}

QByteArray status(const MqttSubscriber& subscriber)
{
    return subscriber.last(kBase + QStringLiteral("/status"));
}

} // namespace

class tst_mqttbroker : public QObject
{
    Q_OBJECT
private slots:
    // Installed once for the whole run; the previous handler is kept so that collectReportLines
    // can pass messages on to it.
    void initTestCase() { g_previousHandler = qInstallMessageHandler(collectReportLines); }
    void init()
    {
        // StationEvents is shared by all tests, so it is reset before each one.
        StationEvents::reset();
        std::lock_guard lock(g_linesMutex);
        g_lines.clear();
    }

    void theBrokerSeesAvailabilityStatesAndEvents()
    {
        // Broker and subscriber are up before the reporter is made, so the subscriber sees the
        // first status and camera states. The reporter is a unique_ptr so that its end can be
        // watched while the broker still runs.
        MqttBroker broker;
        QVERIFY(broker.start());
        MqttSubscriber subscriber;
        QVERIFY(subscriber.subscribe(broker.port(), {QStringLiteral("vantix/#")}));
        const MonitorState state = defaultState();
        auto reporter = std::make_unique<MqttReporter>(optionsFor(broker.port()), state);
        // QTRY waits keep the event loop running, which the reporter needs in order to connect and
        // publish, and they return as soon as the value matches.
        QTRY_COMPARE_WITH_TIMEOUT(status(subscriber), QByteArray("online"), kBoundMs);
        for (int camera = 1; camera <= 4; ++camera)
            QTRY_VERIFY_WITH_TIMEOUT(!cameraState(subscriber, camera).isEmpty(), kBoundMs);
        QCOMPARE(cameraState(subscriber, 2).value(QStringLiteral("retryLimit")).toInt(), 3);
        QCOMPARE(cameraState(subscriber, 2).value(QStringLiteral("link")).toString(),
                 QStringLiteral("LAN"));

        // A camera of the multi-camera view fails, recovers and raises its alarm.
        StationEvents::monitoringStarted(lcMulti(), 2);
        // One failure is enough to show camera 2 as not connected while it stays monitored.
        StationEvent facts;
        facts.failures = 1;
        StationEvents::pollFailed(2, QStringLiteral("copy picture: no such file"), facts);
        QTRY_COMPARE_WITH_TIMEOUT(cameraState(subscriber, 2).value("failures").toInt(), 1,
                                  kBoundMs);
        QCOMPARE(cameraState(subscriber, 2).value("connected").toBool(), false);
        QCOMPARE(cameraState(subscriber, 2).value("monitoring").toBool(), true);
        // A successful poll resets failures to 0 and brings connected back.
        StationEvents::pollSucceeded(lcMulti(), 2, StationEvent{});
        StationEvents::alarmState(lcMulti(), 2, true, QStringLiteral("gate"));
        QTRY_VERIFY_WITH_TIMEOUT(cameraState(subscriber, 2).value("alarm").toBool(), kBoundMs);
        QCOMPARE(cameraState(subscriber, 2).value("connected").toBool(), true);
        QCOMPARE(cameraState(subscriber, 2).value("failures").toInt(), 0);
        // The site's marker going leaves the alarm shown; the station's removal clears it.
        StationEvents::alarmState(lcMulti(), 2, false, QStringLiteral("gate"));
        // Clearing the alarm under the site's marker name gives one SiteMarkerGone event, but the
        // state's alarm stays true until markerDeleted.
        QTRY_COMPARE_WITH_TIMEOUT(events(subscriber, QStringLiteral("SiteMarkerGone")).size(), 1,
                                  kBoundMs);
        QVERIFY(cameraState(subscriber, 2).value("alarm").toBool());
        StationEvents::markerDeleted(lcMulti(), 2, QStringLiteral("gate"));
        QTRY_VERIFY_WITH_TIMEOUT(!cameraState(subscriber, 2).value("alarm").toBool(), kBoundMs);

        // Every line of the event log is an event; a poll that writes no line is none.
        QTRY_COMPARE_WITH_TIMEOUT(events(subscriber, QStringLiteral("AlarmCleared")).size(), 1,
                                  kBoundMs);
        // The failed poll appears as OutageBegan and the later success as OutageEnded, each
        // exactly once.
        for (const char* kind :
             {"MonitoringStarted", "OutageBegan", "OutageEnded", "AlarmRaised", "MarkerDeleted"})
            QCOMPARE(events(subscriber, QLatin1String(kind)).size(), 1);
        QVERIFY(events(subscriber, QStringLiteral("PollSucceeded")).isEmpty());
        QVERIFY(events(subscriber, QStringLiteral("PollFailed")).isEmpty());
        const QJsonObject outage = events(subscriber, QStringLiteral("OutageBegan")).first();
        QCOMPARE(outage.value("camera").toInt(), 2);
        QCOMPARE(outage.value("station").toString(), kStation);
        // The event carries the log line, and that line includes the reason passed to pollFailed.
        QVERIFY(outage.value("line").toString().contains(QStringLiteral("no such file")));

        // A station that ends says so itself: a clean end sends no last will.
        reporter.reset();
        // status() is the last payload seen, so offline must follow online once the reporter is
        // destroyed.
        QTRY_COMPARE_WITH_TIMEOUT(status(subscriber), QByteArray("offline"), kBoundMs);
    }

    // Polls that only move their time go out together, a round at a time, and the broker
    // always ends with every camera's latest one; an alarm meanwhile is not held back by them.
    void routinePollsRideTheRoundAndTheLatestArrives()
    {
        MqttBroker broker;
        QVERIFY(broker.start());
        MqttSubscriber subscriber;
        QVERIFY(subscriber.subscribe(broker.port(), {QStringLiteral("vantix/#")}));
        const MonitorState state = defaultState();
        MqttReporter reporter(optionsFor(broker.port()), state);
        QTRY_COMPARE_WITH_TIMEOUT(status(subscriber), QByteArray("online"), kBoundMs);
        for (int camera = 1; camera <= 2; ++camera) {
            StationEvents::monitoringStarted(lcMulti(), camera);
            StationEvents::pollSucceeded(lcMulti(), camera, StationEvent{});
        }
        // isoTime of the model's own lastPoll is the exact text the broker must end up carrying.
        const QString firstPoll = MqttPayloads::isoTime(reporter.model().camera(1).lastPoll);
        QTRY_COMPARE_WITH_TIMEOUT(cameraState(subscriber, 1).value("lastPoll").toString(),
                                  firstPoll, kBoundMs);

        constexpr int kPolls = 6;
        // Six polls of both cameras, each after a third of kRoutineMs, span about two routine
        // periods, so several polls fall within one round.
        for (int poll = 0; poll < kPolls; ++poll) {
            // Spread over more than one round, as a camera's polls come.
            QTest::qWait(MqttClient::kRoutineMs / 3);
            for (int camera = 1; camera <= 2; ++camera)
                StationEvents::pollSucceeded(lcMulti(), camera, StationEvent{});
        }
        // The alarm must reach the broker while routine polls may still be waiting.
        StationEvents::alarmState(lcMulti(), 2, true, QStringLiteral("gate"));
        QTRY_VERIFY_WITH_TIMEOUT(cameraState(subscriber, 2).value("alarm").toBool(), kBoundMs);
        for (int camera = 1; camera <= 2; ++camera) {
            const QString latest = MqttPayloads::isoTime(reporter.model().camera(camera).lastPoll);
            // The later polls moved lastPoll, so a stale first state cannot satisfy the wait
            // below.
            QVERIFY(latest != firstPoll);
            QTRY_COMPARE_WITH_TIMEOUT(cameraState(subscriber, camera).value("lastPoll").toString(),
                                      latest, kBoundMs);
            QVERIFY(cameraState(subscriber, camera).value("connected").toBool());
        }
        // Every state the broker got is one the station had, in order.
        QStringList polls;
        // Collects every camera 1 state the subscriber received, in arrival order.
        for (const QByteArray& payload :
             subscriber.payloads(kBase + QStringLiteral("/camera/1/state")))
            polls << json(payload).value("lastPoll").toString();
        // At least the first and the latest states arrived, and no more than kPolls + 3 = 9 states
        // arrived in all, so routine polls do not each add a message freely.
        QVERIFY(polls.size() >= 2);
        QVERIFY(polls.size() <= kPolls + 3);
        // is_sorted compares the ISO texts as strings, which follow time order because they share
        // one fixed-width format; a state delivered out of order would fail this.
        QVERIFY(std::is_sorted(polls.begin(), polls.end()));
    }

    void theLatestPictureIsPublishedWhenChosen()
    {
        MqttBroker broker;
        QVERIFY(broker.start());
        MqttSubscriber subscriber;
        // Subscribing to # rather than vantix/# lets the subscriber see the homeassistant
        // discovery topics too.
        QVERIFY(subscriber.subscribe(broker.port(), {QStringLiteral("#")}));
        MqttOptions options = optionsFor(broker.port());
        options.pictures = true;
        const MonitorState state = defaultState();
        MqttReporter reporter(options, state);
        QTRY_COMPARE_WITH_TIMEOUT(status(subscriber), QByteArray("online"), kBoundMs);
        // With pictures on, camera 3's image config appears under the station id desk-1 and the
        // camera number.
        QTRY_VERIFY_WITH_TIMEOUT(
            !subscriber.last(QStringLiteral("homeassistant/image/desk-1_3/picture/config"))
                 .isEmpty(),
            kBoundMs);

        QTemporaryDir folder;
        const QString picture = folder.filePath(QStringLiteral("cam3261213101500.jpg"));
        // The JPEG bytes are compared verbatim with what the picture topic carries.
        const QByteArray jpeg = makeJpeg(64, 48, Qt::red);
        QFile file(picture);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(jpeg);
        file.close();
        StationEvent facts;
        facts.archivedPicture = picture;
        // A poll whose facts name an archived picture makes the reporter publish that file's
        // bytes.
        StationEvents::pollSucceeded(lcMulti(), 3, facts);
        const QString topic = kBase + QStringLiteral("/camera/3/picture");
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(topic), jpeg, kBoundMs);
        // The state names only the file, not the temporary folder it was in.
        QCOMPARE(cameraState(subscriber, 3).value("picture").toString(),
                 QStringLiteral("cam3261213101500.jpg"));
        // A dashboard opened later finds it retained.
        MqttSubscriber later;
        // A subscriber made after the publish still gets exactly one message, flagged retained,
        // with the same bytes.
        QVERIFY(later.subscribe(broker.port(), {topic}));
        QTRY_COMPARE_WITH_TIMEOUT(later.messages().size(), 1, kBoundMs);
        QVERIFY(later.messages().first().retained);
        QCOMPARE(later.messages().first().payload, jpeg);
    }

    void aWrongPasswordIsOneLineAndRetriedWithBackOff()
    {
        MqttBroker broker;
        // The broker accepts only the user station with the password right:pass@1; the colon and
        // at sign in the password must pass through unchanged.
        QVERIFY(broker.start({QStringLiteral("station"), QStringLiteral("right:pass@1"), false}));
        const MonitorState state = defaultState();
        MqttOptions options = optionsFor(broker.port());
        options.user = QStringLiteral("station");
        options.password = QStringLiteral("wrong-secret");
        {
            // The reporter is scoped, so its attempts have stopped before the report lines are
            // counted.
            MqttReporter reporter(options, state);
            // 1 s, then 2 s between the attempts: the third comes after three seconds.
            QTRY_VERIFY_WITH_TIMEOUT(reporter.client().attempts() >= 3, kBoundMs);
            QVERIFY(!reporter.client().connected());
        }
        // Three refused attempts give exactly one refused line, and that line names the broker's
        // host and port.
        const QStringList refused = reportLines(QStringLiteral("refused"));
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.first().contains(QStringLiteral("127.0.0.1:%1").arg(broker.port())),
                 qPrintable(refused.first()));
        // The password itself appears in no report line.
        QVERIFY(reportLines(QStringLiteral("wrong-secret")).isEmpty());
        // The broker's own log shows that each attempt was really made and refused.
        QVERIFY(broker.log().count(QStringLiteral("not authorised")) >= 3);

        MqttSubscriber subscriber;
        options.password = QStringLiteral("right:pass@1");
        // With the right password, the same options connect.
        MqttReporter reporter(options, state);
        QTRY_VERIFY_WITH_TIMEOUT(reporter.client().connected(), kBoundMs);
    }

    void tlsWithTheSitesCertificateAuthority()
    {
        MqttBroker broker;
        // TLS is switched on, while the subscriber still uses the plain port.
        QVERIFY(broker.start({{}, {}, true}));
        MqttSubscriber subscriber;
        QVERIFY(subscriber.subscribe(broker.port(), {QStringLiteral("vantix/#")}));
        const MonitorState state = defaultState();
        MqttOptions options = optionsFor(broker.tlsPort());
        options.tls = true;
        options.host = QStringLiteral("localhost");
        {
            // A certificate no authority of the station vouches for is never trusted.
            options.caFile = broker.strangerCaFile();
            // The reporter makes at least two attempts against an authority that did not sign the
            // broker's certificate; neither connects, and only one cannot connect line is
            // reported.
            MqttReporter reporter(options, state);
            QTRY_VERIFY_WITH_TIMEOUT(reporter.client().attempts() >= 2, kBoundMs);
            QVERIFY(!reporter.client().connected());
            QCOMPARE(reportLines(QStringLiteral("cannot connect")).size(), 1);
        }
        // Nothing was published while the certificate was refused.
        QVERIFY(status(subscriber).isEmpty());
        options.caFile = broker.caFile();
        MqttReporter reporter(options, state);
        QTRY_COMPARE_WITH_TIMEOUT(status(subscriber), QByteArray("online"), kBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(!cameraState(subscriber, 4).isEmpty(), kBoundMs);
    }

    void aBrokerThatNeverAnswersIsGivenUpAndTriedAgain()
    {
        // A port that takes connections (the kernel completes them in its backlog) and never
        // says a word: a broker that hangs.
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // A zeroed address means port 0, so the kernel picks a free loopback port, which
        // getsockname then reads back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname takes the buffer size in length and writes the real size back into it.
        socklen_t length = sizeof address;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        // The socket listens but never accepts: connections complete in the backlog, but nothing
        // is ever read or written.
        QVERIFY(::listen(listener, 8) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        const MonitorState state = defaultState();
        {
            // ntohs turns the chosen port back into host order for the options.
            MqttReporter reporter(optionsFor(ntohs(address.sin_port)), state);
            // The station goes on meanwhile: its events are taken at once and held.
            for (int i = 0; i < 5; ++i)
                StationEvents::alarmState(lcMulti(), 1, i % 2 == 0, QString());
            // At least two attempts show that the client gave up on the silent connection and
            // tried again.
            QTRY_VERIFY_WITH_TIMEOUT(reporter.client().attempts() >= 2, kBoundMs);
            QVERIFY(!reporter.client().connected());
        }
        ::close(listener);
        // The listener is closed only after the reporter is gone; two or more timeouts still give
        // a single no answer within line.
        QCOMPARE(reportLines(QStringLiteral("no answer within")).size(), 1);
    }

    void eventsWhileTheBrokerIsAwayAreHeldAndDropsCounted()
    {
        MqttBroker broker;
        QVERIFY(broker.start());
        const MonitorState state = defaultState();
        // The third argument is 5. Below, 12 settings events and one alarm make 13 held messages,
        // and the test expects 8 of them dropped and the newest 5 kept.
        MqttReporter reporter(optionsFor(broker.port()), state, 5);
        QTRY_VERIFY_WITH_TIMEOUT(reporter.client().connected(), kBoundMs);
        // The attempt count at the moment of connecting, so the wait below counts only attempts
        // made after the loss.
        const int attempts = reporter.client().attempts();
        broker.stop();
        // Two attempts after the loss: the next one waits four seconds, time enough for the
        // subscriber below to be there first once the broker is back.
        QTRY_VERIFY_WITH_TIMEOUT(reporter.client().attempts() >= attempts + 2, kBoundMs);
        // From here on, events go into the held queue.
        QVERIFY(!reporter.client().connected());
        for (int i = 0; i < 12; ++i)
            StationEvents::settingsSaved(lcSettings(), 1, {QStringLiteral("Cycle_Time%1").arg(i)});
        StationEvents::alarmState(lcMulti(), 4, true, QString());

        // The reporter keeps its original port, so the restarted broker must listen on the same
        // one, with nothing retained.
        QVERIFY(broker.restart());
        MqttSubscriber subscriber;
        QVERIFY(subscriber.subscribe(broker.port(), {QStringLiteral("vantix/#")}));
        // The broker lost everything retained; the station tells it again.
        QTRY_COMPARE_WITH_TIMEOUT(status(subscriber), QByteArray("online"), kBoundMs);
        // Camera 4's state is published again with its alarm set.
        QTRY_VERIFY_WITH_TIMEOUT(cameraState(subscriber, 4).value("alarm").toBool(), kBoundMs);
        QTRY_COMPARE_WITH_TIMEOUT(events(subscriber, QStringLiteral("MessagesDropped")).size(), 1,
                                  kBoundMs);
        // One MessagesDropped event reports 13 - 5 = 8.
        QCOMPARE(
            events(subscriber, QStringLiteral("MessagesDropped")).first().value("dropped").toInt(),
            8);
        // The newest events were kept, oldest first.
        const QList<QJsonObject> saved = events(subscriber, QStringLiteral("SettingsSaved"));
        // Of Cycle_Time0 to Cycle_Time11, only the last four (8 to 11) survive alongside the
        // alarm.
        QCOMPARE(saved.size(), 4);
        QCOMPARE(saved.first().value("changedFields").toArray().first().toString(),
                 QStringLiteral("Cycle_Time8"));
        QCOMPARE(events(subscriber, QStringLiteral("AlarmRaised")).size(), 1);
        // The drop is reported once in the log, not once for each lost message.
        QCOMPARE(reportLines(QStringLiteral("dropped")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_mqttbroker)
#include "tst_mqttbroker.moc"
