#pragma once

#include "core/report/CameraStateModel.h"
#include "core/report/MqttOptions.h"
#include "core/report/MqttPayloads.h"

#include <QObject>
#include <array>
#include <memory>

class MqttClient;
struct MonitorState;
struct StationEvent;

// Reports the station to an MQTT broker: its availability, each camera's state on every change,
// every event of the event log and, when chosen, each camera's latest picture, with Home
// Assistant's discovery. Lives on the user-interface thread and only hands messages to the
// client's network thread, so a broker that is away, refuses or stalls changes nothing in
// monitoring.
class MqttReporter final : public QObject
{
    Q_OBJECT
public:
    // Null when reporting is off.
    static std::unique_ptr<MqttReporter> start(const MqttOptions& options,
                                               const MonitorState& state);

    MqttReporter(const MqttOptions& options, const MonitorState& state, size_t queueLimit = 1000);
    ~MqttReporter() override;

    const MqttClient& client() const { return *m_client; }
    const CameraStateModel& model() const { return m_model; }

private:
    void onEvent(const StationEvent& event);
    void readSettings(int camera);
    void publishState(int camera);
    void sessionStarted(quint64 droppedWhileAway);

    const MqttOptions m_options;
    const MonitorState& m_state;
    const MqttPayloads::Topics m_topics;
    CameraStateModel m_model;
    std::array<CameraState, 4> m_published; // each camera's state as last handed over
    std::array<QString, 4> m_stateTopics;   // made once: a state goes out on every poll
    std::unique_ptr<MqttClient> m_client;
};
