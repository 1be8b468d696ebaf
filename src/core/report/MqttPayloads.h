#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <vector>

struct CameraState;
struct StationEvent;

// What the station says on the broker, as topics and payloads (see README "Reporting to a
// broker"). Under "<prefix>/<station>/": status, camera/<n>/state, camera/<n>/picture, events;
// Home Assistant's discovery under "homeassistant/".
namespace MqttPayloads {

struct Topics
{
    QString base; // "<prefix>/<station>"

    QString status() const { return base + QStringLiteral("/status"); }
    QString events() const { return base + QStringLiteral("/events"); }
    QString state(int camera) const { return cameraTopic(camera) + QStringLiteral("/state"); }
    QString picture(int camera) const { return cameraTopic(camera) + QStringLiteral("/picture"); }

private:
    QString cameraTopic(int camera) const
    {
        return base + QStringLiteral("/camera/") + QString::number(camera);
    }
};

// A time as control rooms and Home Assistant read it: ISO 8601 with milliseconds and the UTC
// offset; null when there is none.
QString isoTime(const QDateTime& time);

// The retained state of one camera.
QByteArray stateJson(const QString& stationId, int camera, const CameraState& state);

// True for the events that go to the events topic: every line of the event log, and a
// command's answer.
bool reportsEvent(const StationEvent& event);
// One event: its kind and every fact it carries (a picture by its file name).
QByteArray eventJson(const QString& stationId, const StationEvent& event);
// The notice of messages lost while the broker was away, on the events topic once it is back.
QByteArray droppedJson(const QString& stationId, quint64 dropped);

struct Message
{
    QString topic;
    QByteArray payload; // empty: removes a retained message
};

// Home Assistant's discovery of the station's cameras, one device per station: per camera a
// connectivity and a problem (alarm) binary sensor, a sensor of failed polls, a timestamp of the
// last picture and, with pictures, an image; without pictures the image is withdrawn.
std::vector<Message> discovery(const Topics& topics, const QString& stationId, bool pictures);

// The station's name as Home Assistant's ids take it: letters, digits, '_' and '-'.
QString nodeId(const QString& stationId);

} // namespace MqttPayloads
