#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

// Where and how the station reaches its broker.
struct MqttConnection
{
    QString host;
    int port = 1883;
    bool tls = false;
    QString caFile; // empty: the system's certificate authorities
    QString user;   // empty: no login
    QString password;
    QString clientId;
    QString statusTopic; // "online" while connected, "offline" otherwise (also the last will)
};

// One connection to an MQTT broker, kept by a network thread of its own that alone talks to
// libmosquitto: the callers (the user-interface thread) only hand messages over under a short
// lock and never wait on the network, whatever the broker does.
//
// Two kinds of message: a retained one keeps only its latest payload per topic and is sent
// again on every connection (status, camera states, discovery, pictures), so a broker that
// restarted without its store learns everything again; an event is sent once with QoS 1, held
// while the broker is away in a bounded queue that drops its oldest first and counts the drops.
// Events and changes go out at once; a routine retained message (see Urgency) within a second.
// A lost connection is tried again after 1, 2, 4 ... up to 30 s; the first failure of each kind
// is logged, not every retry.
class MqttClient final : public QObject
{
    Q_OBJECT
public:
    static constexpr size_t kDefaultQueueLimit = 1000;
    // The payloads of the status topic.
    static inline const QByteArray kOnline = QByteArrayLiteral("online");
    static inline const QByteArray kOffline = QByteArrayLiteral("offline");
    // The largest picture file sent; a larger one is not read at all.
    static constexpr qint64 kMaxPictureBytes = 16 * 1024 * 1024;

    explicit MqttClient(MqttConnection connection, size_t queueLimit = kDefaultQueueLimit);
    // Says "offline" and disconnects when connected, waiting a few seconds at most.
    ~MqttClient() override;
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // When a retained message goes out: at once, or with the network thread's next round,
    // within kRoutineMs. A message a second per camera that only says "polled again" rides
    // along with the others instead of waking the thread (and the broker) for itself.
    enum class Urgency { Now, WithinRound };
    static constexpr int kRoutineMs = 1000;

    // The topic's retained payload from now on; an empty payload removes it from the broker.
    void retain(const QString& topic, const QByteArray& payload, Urgency urgency = Urgency::Now);
    // The same with a file's bytes, read on the network thread in its next round (a regular
    // file of at most kMaxPictureBytes, no link). A file that cannot be read leaves the topic
    // as it was.
    void retainFile(const QString& topic, const QString& hostPath);
    // One event message (QoS 1, not retained).
    void send(const QString& topic, const QByteArray& payload);

    bool connected() const;
    // Connection attempts so far (the back-off shows in their count over time).
    int attempts() const;

signals:
    // A session with the broker began; droppedWhileAway events were lost before it.
    void sessionStarted(quint64 droppedWhileAway);

private:
    // Everything the network thread uses. Shared with the thread, so that a thread still in a
    // name lookup when the station ends can be let go without touching freed memory.
    std::shared_ptr<class MqttLink> m_link;
};
