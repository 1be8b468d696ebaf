#include "core/report/MqttPayloads.h"

#include "core/monitor/StationEventSource.h"
#include "core/report/CameraStateModel.h"
#include "core/report/MqttClient.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace MqttPayloads {
namespace {

using Kind = StationEvent::Kind;

const QString kDiscoveryPrefix = QStringLiteral("homeassistant");

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::MonitoringStarted:
        return QStringLiteral("MonitoringStarted");
    case Kind::MonitoringStopped:
        return QStringLiteral("MonitoringStopped");
    case Kind::PollSucceeded:
        return QStringLiteral("PollSucceeded");
    case Kind::PollFailed:
        return QStringLiteral("PollFailed");
    case Kind::OutageBegan:
        return QStringLiteral("OutageBegan");
    case Kind::OutageEnded:
        return QStringLiteral("OutageEnded");
    case Kind::AlarmRaised:
        return QStringLiteral("AlarmRaised");
    case Kind::AlarmCleared:
        return QStringLiteral("AlarmCleared");
    case Kind::MarkerDeleted:
        return QStringLiteral("MarkerDeleted");
    case Kind::CommunicationErrorStop:
        return QStringLiteral("CommunicationErrorStop");
    case Kind::SettingsSaved:
        return QStringLiteral("SettingsSaved");
    case Kind::CommandSent:
        return QStringLiteral("CommandSent");
    case Kind::CommandAnswer:
        return QStringLiteral("CommandAnswer");
    }
    return QStringLiteral("Unknown");
}

QJsonValue timeValue(const QDateTime& time)
{
    return time.isValid() ? QJsonValue(isoTime(time)) : QJsonValue(QJsonValue::Null);
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Fields that an event carries only when it has them.
void insertText(QJsonObject& object, const char* key, const QString& text)
{
    if (!text.isEmpty())
        object.insert(QLatin1String(key), text);
}

// One entity's discovery: what every entity of a camera shares, and its own keys.
Message entity(const Topics& topics, const QString& stationId, int camera, const char* component,
               const char* object, const QString& name, QJsonObject own)
{
    const QString node = nodeId(stationId);
    const QString uniqueId =
        QStringLiteral("vantix3_%1_cam%2_%3").arg(node).arg(camera).arg(QLatin1String(object));
    own.insert(QStringLiteral("name"), name);
    own.insert(QStringLiteral("unique_id"), uniqueId);
    own.insert(QStringLiteral("object_id"), uniqueId);
    own.insert(QStringLiteral("availability_topic"), topics.status());
    own.insert(QStringLiteral("payload_available"), QString::fromLatin1(MqttClient::kOnline));
    own.insert(QStringLiteral("payload_not_available"), QString::fromLatin1(MqttClient::kOffline));
    own.insert(
        QStringLiteral("device"),
        QJsonObject{{QStringLiteral("identifiers"), QJsonArray{QStringLiteral("vantix3_") + node}},
                    {QStringLiteral("name"), QStringLiteral("VANTIX ") + stationId},
                    {QStringLiteral("model"), QStringLiteral("VANTIX monitoring station")},
                    {QStringLiteral("sw_version"), QStringLiteral("3.11")}});
    const QString topic = QStringLiteral("%1/%2/%3_%4/%5/config")
                              .arg(kDiscoveryPrefix, QLatin1String(component), node)
                              .arg(camera)
                              .arg(QLatin1String(object));
    return {topic, compact(own)};
}

} // namespace

QString isoTime(const QDateTime& time)
{
    // The local time with its offset, so a reader in another zone reads the same instant.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QByteArray stateJson(const QString& stationId, int camera, const CameraState& state)
{
    return compact({
        {QStringLiteral("station"), stationId},
        {QStringLiteral("camera"), camera},
        {QStringLiteral("monitoring"), state.monitoring},
        {QStringLiteral("connected"), state.connected()},
        {QStringLiteral("lastPoll"), timeValue(state.lastPoll)},
        {QStringLiteral("lastPicture"), timeValue(state.lastPicture)},
        {QStringLiteral("picture"), state.picture},
        {QStringLiteral("failures"), state.failures},
        {QStringLiteral("retryLimit"), state.retryLimit},
        {QStringLiteral("communicationErrorStop"), state.communicationErrorStop},
        {QStringLiteral("alarm"), state.alarm},
        {QStringLiteral("place"), state.place},
        {QStringLiteral("shotTime"), state.shotTime},
        {QStringLiteral("link"),
         state.internet ? QStringLiteral("Internet") : QStringLiteral("LAN")},
    });
}

bool reportsEvent(const StationEvent& event)
{
    return !event.logLine.isEmpty() || event.kind == Kind::CommandAnswer;
}

QByteArray eventJson(const QString& stationId, const StationEvent& event)
{
    QJsonObject object{{QStringLiteral("station"), stationId},
                       {QStringLiteral("camera"), event.camera},
                       {QStringLiteral("kind"), kindName(event.kind)},
                       {QStringLiteral("time"), timeValue(event.time)}};
    insertText(object, "line", event.logLine);
    insertText(object, "reason", event.reason);
    insertText(object, "place", event.place);
    insertText(object, "shotTime", event.shotTime);
    insertText(object, "command", event.command);
    if (!event.archivedPicture.isEmpty())
        object.insert(QStringLiteral("picture"), QFileInfo(event.archivedPicture).fileName());
    switch (event.kind) {
    case Kind::PollSucceeded:
    case Kind::PollFailed:
    case Kind::OutageBegan:
    case Kind::OutageEnded:
        object.insert(QStringLiteral("link"),
                      event.internet ? QStringLiteral("Internet") : QStringLiteral("LAN"));
        [[fallthrough]];
    case Kind::CommunicationErrorStop:
        object.insert(QStringLiteral("failures"), event.failures);
        if (event.retryLimit > 0)
            object.insert(QStringLiteral("retryLimit"), event.retryLimit);
        break;
    default:
        break;
    }
    if (event.kind == Kind::OutageEnded)
        object.insert(QStringLiteral("outageSeconds"), event.outageSeconds);
    if (event.kind == Kind::SettingsSaved)
        object.insert(QStringLiteral("changedFields"),
                      QJsonArray::fromStringList(event.changedFields));
    return compact(object);
}

QByteArray droppedJson(const QString& stationId, quint64 dropped)
{
    return compact(
        {{QStringLiteral("station"), stationId},
         {QStringLiteral("camera"), 0},
         {QStringLiteral("kind"), QStringLiteral("MessagesDropped")},
         {QStringLiteral("time"), isoTime(QDateTime::currentDateTime())},
         {QStringLiteral("dropped"), static_cast<qint64>(dropped)},
         {QStringLiteral("line"),
          QStringLiteral("%1 events to the broker were dropped while it was away").arg(dropped)}});
}

QString nodeId(const QString& stationId)
{
    QString id = stationId;
    for (QChar& c : id)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    return id;
}

std::vector<Message> discovery(const Topics& topics, const QString& stationId, bool pictures)
{
    std::vector<Message> messages;
    for (int camera = 1; camera <= 4; ++camera) {
        const QString state = topics.state(camera);
        const QString prefix = QStringLiteral("Camera %1 ").arg(camera);
        const auto stateEntity = [&](const char* component, const char* object, const QString& name,
                                     QJsonObject own) {
            own.insert(QStringLiteral("state_topic"), state);
            messages.push_back(entity(topics, stationId, camera, component, object, prefix + name,
                                      std::move(own)));
        };
        stateEntity("binary_sensor", "connectivity", QStringLiteral("connection"),
                    {{QStringLiteral("device_class"), QStringLiteral("connectivity")},
                     {QStringLiteral("value_template"),
                      QStringLiteral("{{ 'ON' if value_json.connected else 'OFF' }}")},
                     {QStringLiteral("payload_on"), QStringLiteral("ON")},
                     {QStringLiteral("payload_off"), QStringLiteral("OFF")}});
        stateEntity("binary_sensor", "alarm", QStringLiteral("alarm"),
                    {{QStringLiteral("device_class"), QStringLiteral("problem")},
                     {QStringLiteral("value_template"),
                      QStringLiteral("{{ 'ON' if value_json.alarm else 'OFF' }}")},
                     {QStringLiteral("payload_on"), QStringLiteral("ON")},
                     {QStringLiteral("payload_off"), QStringLiteral("OFF")}});
        stateEntity(
            "sensor", "failures", QStringLiteral("failed polls"),
            {{QStringLiteral("state_class"), QStringLiteral("measurement")},
             {QStringLiteral("icon"), QStringLiteral("mdi:lan-disconnect")},
             {QStringLiteral("value_template"), QStringLiteral("{{ value_json.failures }}")},
             {QStringLiteral("json_attributes_topic"), state}});
        stateEntity(
            "sensor", "last_picture", QStringLiteral("last picture"),
            {{QStringLiteral("device_class"), QStringLiteral("timestamp")},
             {QStringLiteral("value_template"), QStringLiteral("{{ value_json.lastPicture }}")}});
        Message image = entity(topics, stationId, camera, "image", "picture",
                               prefix + QStringLiteral("picture"),
                               {{QStringLiteral("image_topic"), topics.picture(camera)},
                                {QStringLiteral("content_type"), QStringLiteral("image/jpeg")}});
        if (!pictures)
            image.payload.clear(); // withdraws an image announced before
        messages.push_back(std::move(image));
    }
    return messages;
}

} // namespace MqttPayloads
