/*
 * Mirrors the station's cameras and event log on an MQTT broker through an MqttClient that the
 * constructor makes first, since everything else is handed to it. Discovery is retained first,
 * then each camera's first state. Station events then pass through the CameraStateModel, and each
 * camera that changes is republished. Camera settings come from MonitorState into the model, and
 * each publish is compared with the last state handed over to choose its urgency. When a session
 * starts, any messages dropped while the broker was away are announced.
 */
#include "core/report/MqttReporter.h"

#include "core/monitor/StationEventSource.h"
#include "core/platform/Logging.h"
#include "core/report/MqttClient.h"
#include "core/settings/MonitorState.h"

#include <QCoreApplication>

std::unique_ptr<MqttReporter> MqttReporter::start(const MqttOptions& options,
                                                  const MonitorState& state)
{
    // Nothing is built, and so nothing connects, when reporting is off.
    if (!options.enabled)
        return nullptr;
    return std::make_unique<MqttReporter>(options, state);
}

MqttReporter::MqttReporter(const MqttOptions& options, const MonitorState& state, size_t queueLimit)
    : m_options(options), m_state(state), m_topics{options.topicBase()}
{
    qCInfo(lcReport).noquote() << QStringLiteral("reporting to broker %1 port %2%3 as %4")
                                      .arg(options.host)
                                      .arg(options.port)
                                      .arg(options.tls ? QStringLiteral(" with TLS") : QString())
                                      .arg(m_topics.base);
    MqttConnection connection;
    connection.host = options.host;
    connection.port = options.port;
    connection.tls = options.tls;
    connection.caFile = options.caFile;
    connection.user = options.user;
    connection.password = options.password;
    // One session per station on the broker: two stations of one name would take turns.
    connection.clientId = QStringLiteral("vantix3-") + options.stationId;
    connection.statusTopic = m_topics.status();
    // The client must exist before the discovery and state messages below, which all go through
    // it.
    m_client = std::make_unique<MqttClient>(connection, queueLimit);
    connect(m_client.get(), &MqttClient::sessionStarted, this, &MqttReporter::sessionStarted);

    if (options.discovery)
        for (const MqttPayloads::Message& message :
             MqttPayloads::discovery(m_topics, options.stationId, options.pictures))
            m_client->retain(message.topic, message.payload);
    // The topic is stored before publishState reads it, and settings are read first, so each
    // camera's first retained state already carries them.
    for (int camera = 1; camera <= 4; ++camera) {
        m_stateTopics[static_cast<size_t>(camera - 1)] = m_topics.state(camera);
        readSettings(camera);
        publishState(camera);
    }
    connect(&StationEventSource::instance(), &StationEventSource::event, this,
            &MqttReporter::onEvent);
}

MqttReporter::~MqttReporter() = default;

void MqttReporter::onEvent(const StationEvent& event)
{
    // Only the cameras the model reports for this event are republished.
    for (int camera : m_model.apply(event))
        publishState(camera);
    if (MqttPayloads::reportsEvent(event))
        m_client->send(m_topics.events(), MqttPayloads::eventJson(m_options.stationId, event));
    // A successful poll that archived nothing carries no picture, so nothing is retained for it.
    const bool picture =
        event.kind == StationEvent::Kind::PollSucceeded && !event.archivedPicture.isEmpty();
    if (m_options.pictures && picture)
        m_client->retainFile(m_topics.picture(event.camera), event.archivedPicture);
    if (event.kind == StationEvent::Kind::SettingsSaved) {
        // The save is announced before the state takes the new values.
        const int camera = event.camera;
        // Queued, the re-read runs after this event's handling returns, when the state holds the
        // saved values. The number is checked there because an event's camera need not be a valid
        // one.
        QMetaObject::invokeMethod(
            this,
            [this, camera] {
                if (MonitorState::isCameraNumber(camera)) {
                    readSettings(camera);
                    publishState(camera);
                }
            },
            Qt::QueuedConnection);
    }
}

void MqttReporter::readSettings(int camera)
{
    const CameraSettings& settings = m_state.camera(camera);
    m_model.setSettings(camera, settings.IT_select != 0, settings.Retry_limit, settings.Shot_Point);
}

void MqttReporter::publishState(int camera)
{
    // A poll that changed nothing but its own time and picture is routine: it goes out with the
    // network thread's next round; any other change goes at once.
    const CameraState& state = m_model.camera(camera);
    // Cameras run from 1 to 4, so a camera number outside that range would index past the arrays.
    CameraState& published = m_published[static_cast<size_t>(camera - 1)];
    const auto urgency = published.samePollAside(state) ? MqttClient::Urgency::WithinRound
                                                        : MqttClient::Urgency::Now;
    // Stored before the hand-over, so the next publish is compared with this state.
    published = state;
    m_client->retain(m_stateTopics[static_cast<size_t>(camera - 1)],
                     MqttPayloads::stateJson(m_options.stationId, camera, state), urgency);
}

void MqttReporter::sessionStarted(quint64 droppedWhileAway)
{
    // A session with no losses is not announced.
    if (droppedWhileAway == 0)
        return;
    qCWarning(lcReport).noquote() << droppedWhileAway
                                  << "events to the broker were dropped while it was away";
    m_client->send(m_topics.events(),
                   MqttPayloads::droppedJson(m_options.stationId, droppedWhileAway));
}
