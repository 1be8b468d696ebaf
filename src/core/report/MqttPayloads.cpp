/*
 * Turns camera states, station events and discovery announcements into MQTT payloads. State and
 * event payloads are written straight into bytes by JsonObjectWriter, with keys in a fixed order
 * and every time formatted by isoTime. Discovery payloads are built as QJsonObjects through entity
 * and compacted. Topics supplies the topic names, nodeId reduces the station id to the characters
 * used in ids and discovery topics, and MqttClient's status payloads become the availability
 * values of every announced entity. Each function depends only on its arguments, except
 * droppedJson, which also reads the current time.
 */
#include "core/report/MqttPayloads.h"

#include "core/monitor/StationEventSource.h"
#include "core/report/CameraStateModel.h"
#include "core/report/MqttClient.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>

namespace MqttPayloads {
namespace {

using Kind = StationEvent::Kind;

const QString kDiscoveryPrefix = QStringLiteral("homeassistant");

// The switch names each listed kind; "Unknown" is returned only for a value outside them.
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
    case Kind::SiteMarkerGone:
        return QStringLiteral("SiteMarkerGone");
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

// A JSON object written straight into its bytes: a camera's state goes out on every poll, and
// building it through QJsonDocument would cost several times the rest of the report.
class JsonObjectWriter
{
public:
    // The writer always starts as "{", and done closes it. Keys are never checked for duplicates,
    // so callers must not repeat one.
    JsonObjectWriter() { m_bytes.reserve(512); } // a camera's state in one allocation
    JsonObjectWriter& text(const char* key, const QString& value)
    {
        name(key);
        quoted(value);
        return *this;
    }
    JsonObjectWriter& number(const char* key, qint64 value)
    {
        name(key);
        m_bytes += QByteArray::number(value);
        return *this;
    }
    JsonObjectWriter& flag(const char* key, bool value)
    {
        name(key);
        m_bytes += value ? "true" : "false";
        return *this;
    }
    // An ISO time, or null when there is none.
    JsonObjectWriter& time(const char* key, const QDateTime& value)
    {
        // An invalid time becomes a JSON null rather than an empty string, so readers can tell
        // "never" apart from text.
        return value.isValid() ? text(key, isoTime(value)) : null(key);
    }
    // The same time twice: a poll's time is mostly its picture's too, and finding a local
    // time's offset from UTC asks the C library each time.
    JsonObjectWriter& times(const char* key, const QDateTime& value, const char* otherKey,
                            const QDateTime& other)
    {
        // When the times differ, or the first is invalid, each is written on its own; two invalid
        // times give two nulls. When both are equal and valid, one formatted string serves both
        // keys.
        if (!value.isValid() || value != other)
            return time(key, value).time(otherKey, other);
        const QString text = isoTime(value);
        return this->text(key, text).text(otherKey, text);
    }
    JsonObjectWriter& list(const char* key, const QStringList& values)
    {
        name(key);
        m_bytes += '[';
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (i > 0)
                m_bytes += ',';
            quoted(values[i]);
        }
        m_bytes += ']';
        return *this;
    }
    // Only when there is text.
    JsonObjectWriter& textIfAny(const char* key, const QString& value)
    {
        // An empty value leaves the key out entirely, so event payloads carry only the fields
        // their kind fills.
        return value.isEmpty() ? *this : text(key, value);
    }
    // The closing brace is appended to the writer's own buffer, so the writer is finished once
    // done has been called.
    QByteArray done()
    {
        m_bytes += '}';
        return m_bytes;
    }

private:
    JsonObjectWriter& null(const char* key)
    {
        name(key);
        m_bytes += "null";
        return *this;
    }
    void name(const char* key)
    {
        // A size above 1 means something follows the opening "{", so every key but the first is
        // preceded by a comma.
        if (m_bytes.size() > 1)
            m_bytes += ',';
        m_bytes += '"';
        m_bytes += key;
        m_bytes += "\":";
    }
    // The text in UTF-8, its runs that need no escape appended whole.
    void quoted(const QString& value)
    {
        m_bytes += '"';
        const QByteArray text = value.toUtf8();
        const char* run = text.constData();
        const char* const end = run + text.size();
        for (const char* c = run; c != end; ++c) {
            const auto byte = static_cast<unsigned char>(*c);
            // Only bytes below 0x20, the quote and the backslash need escaping. Bytes of 0x80 and
            // above, which belong to multi-byte UTF-8 characters, pass through unchanged.
            if (byte >= 0x20 && byte != '"' && byte != '\\')
                continue;
            // The clean run up to the escaped byte is appended in one piece, and the next run
            // starts after that byte.
            m_bytes.append(run, c - run);
            run = c + 1;
            // A quote or backslash takes a plain backslash escape, e.g. a quote becomes
            // backslash-quote.
            if (byte >= 0x20) {
                m_bytes += '\\';
                m_bytes += *c;
                continue;
            }
            static const char kHex[] = "0123456789abcdef";
            m_bytes += "\\u00";
            m_bytes += kHex[byte >> 4];
            m_bytes += kHex[byte & 0xf];
        }
        m_bytes.append(run, end - run);
        m_bytes += '"';
    }

    QByteArray m_bytes = "{";
};

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString linkName(bool internet)
{
    return internet ? QStringLiteral("Internet") : QStringLiteral("LAN");
}

// One entity's discovery: what every entity of a camera shares, and its own keys.
Message entity(const Topics& topics, const QString& stationId, int camera, const char* component,
               const char* object, const QString& name, QJsonObject own)
{
    const QString node = nodeId(stationId);
    // nodeId leaves only ASCII letters, digits, '-' and '_', so no '%' can reach the chained arg
    // calls and be taken for a placeholder. For station "Lab 2", camera 3 and object "alarm", the
    // id ends in "_Lab_2_cam3_alarm".
    const QString uniqueId =
        QStringLiteral("vantix3_%1_cam%2_%3").arg(node).arg(camera).arg(QLatin1String(object));
    own.insert(QStringLiteral("name"), name);
    own.insert(QStringLiteral("unique_id"), uniqueId);
    own.insert(QStringLiteral("object_id"), uniqueId);
    // Every entity is available exactly while the status topic reads "online", which is the
    // client's last will when it is away.
    own.insert(QStringLiteral("availability_topic"), topics.status());
    own.insert(QStringLiteral("payload_available"), QString::fromLatin1(MqttClient::kOnline));
    own.insert(QStringLiteral("payload_not_available"), QString::fromLatin1(MqttClient::kOffline));
    own.insert(
        QStringLiteral("device"),
        QJsonObject{{QStringLiteral("identifiers"), QJsonArray{QStringLiteral("vantix3_") + node}},
                    {QStringLiteral("name"), QStringLiteral("VANTIX ") + stationId},
                    {QStringLiteral("model"), QStringLiteral("VANTIX monitoring station")},
                    {QStringLiteral("sw_version"), QStringLiteral("3.11")}});
    // The first arg fills %1 to %3, and the next two fill %4 and %5. The example above gives
    // "homeassistant/binary_sensor/Lab_2_3/alarm/config".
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
    // Written by hand: Qt's own ISO form of a local time costs microseconds per call.
    const QDate date = time.date();
    const QTime clock = time.time();
    // The offset is in seconds east of UTC and depends on the time itself, so a daylight-saving
    // change yields a different suffix.
    const int offset = time.offsetFromUtc();
    char text[32];
    char* end = text;
    // Digits are written from the right with leading zeros, so digits(7, 2) gives "07". The
    // longest result is 29 characters, within the 32-character buffer.
    const auto digits = [&end](int value, int count) {
        for (int i = count - 1; i >= 0; --i, value /= 10)
            end[i] = char('0' + value % 10);
        end += count;
    };
    const auto put = [&end](char c) { *end++ = c; };
    digits(date.year(), 4);
    put('-');
    digits(date.month(), 2);
    put('-');
    digits(date.day(), 2);
    put('T');
    digits(clock.hour(), 2);
    put(':');
    digits(clock.minute(), 2);
    put(':');
    digits(clock.second(), 2);
    put('.');
    digits(clock.msec(), 3);
    // UTC is written as Z. Otherwise the offset is split into hours and minutes: +5400 s gives
    // "+01:30", and -1800 s gives "-00:30", with the sign taken before abs.
    if (offset == 0)
        put('Z');
    else {
        put(offset < 0 ? '-' : '+');
        digits(std::abs(offset) / 3600, 2);
        put(':');
        digits(std::abs(offset) / 60 % 60, 2);
    }
    return QString::fromLatin1(text, end - text);
}

QByteArray stateJson(const QString& stationId, int camera, const CameraState& state)
{
    // Every field is always present, in this order; lastPoll and lastPicture are null when
    // unknown.
    return JsonObjectWriter()
        .text("station", stationId)
        .number("camera", camera)
        .flag("monitoring", state.monitoring)
        .flag("connected", state.connected())
        .times("lastPoll", state.lastPoll, "lastPicture", state.lastPicture)
        .text("picture", state.picture)
        .number("failures", state.failures)
        .number("retryLimit", state.retryLimit)
        .flag("communicationErrorStop", state.communicationErrorStop)
        .flag("alarm", state.alarm)
        .text("place", state.place)
        .text("shotTime", state.shotTime)
        .text("link", linkName(state.internet))
        .done();
}

bool reportsEvent(const StationEvent& event)
{
    // Events with a log line are reported, and a command's answer is reported even without one.
    return !event.logLine.isEmpty() || event.kind == Kind::CommandAnswer;
}

QByteArray eventJson(const QString& stationId, const StationEvent& event)
{
    JsonObjectWriter object;
    object.text("station", stationId)
        .number("camera", event.camera)
        .text("kind", kindName(event.kind))
        .time("time", event.time)
        .textIfAny("line", event.logLine)
        .textIfAny("reason", event.reason)
        .textIfAny("place", event.place)
        .textIfAny("shotTime", event.shotTime)
        .textIfAny("command", event.command)
        .textIfAny("picture", QFileInfo(event.archivedPicture).fileName());
    switch (event.kind) {
    // Poll and outage events add their link and then fall through to add the failure count as
    // well; a communication-error stop gets the failures without a link.
    case Kind::PollSucceeded:
    case Kind::PollFailed:
    case Kind::OutageBegan:
    case Kind::OutageEnded:
        object.text("link", linkName(event.internet));
        [[fallthrough]];
    case Kind::CommunicationErrorStop:
        object.number("failures", event.failures);
        // The retry limit is written only when positive, so zero or a negative value leaves the
        // key out.
        if (event.retryLimit > 0)
            object.number("retryLimit", event.retryLimit);
        break;
    default:
        break;
    }
    if (event.kind == Kind::OutageEnded)
        object.number("outageSeconds", event.outageSeconds);
    if (event.kind == Kind::SettingsSaved)
        object.list("changedFields", event.changedFields);
    return object.done();
}

QByteArray droppedJson(const QString& stationId, quint64 dropped)
{
    return JsonObjectWriter()
        .text("station", stationId)
        .number("camera", 0)
        .text("kind", QStringLiteral("MessagesDropped"))
        .time("time", QDateTime::currentDateTime())
        .number("dropped", static_cast<qint64>(dropped))
        .text("line",
              QStringLiteral("%1 events to the broker were dropped while it was away").arg(dropped))
        .done();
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
    // Each of the four cameras yields five messages (four state entities and the image), so twenty
    // in all.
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
        // The image entity is announced from the picture topic rather than the state topic, so it
        // is built without stateEntity.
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
