#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <mutex>

// A real Mosquitto broker for one test, started as a child process on free loopback ports with
// a configuration of its own, and stopped with the fixture.
class MqttBroker
{
public:
    struct Setup
    {
        QString user; // with a user, only this login is let in
        QString password;
        bool tls = false; // a second listener with TLS, its certificate authority made here
    };

    MqttBroker() = default;
    ~MqttBroker() { stop(); }
    MqttBroker(const MqttBroker&) = delete;
    MqttBroker& operator=(const MqttBroker&) = delete;

    bool start() { return start(Setup{}); }
    bool start(const Setup& setup);
    // Stopped and started again on the same ports, without any retained message.
    void stop();
    bool restart();

    int port() const { return m_port; }
    int tlsPort() const { return m_tlsPort; }
    // The certificate authority that signed the TLS listener's certificate.
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.crt")); }
    // A certificate authority of its own that signed nothing the broker shows.
    QString strangerCaFile();
    QString log() const;
    QString dir() const { return m_dir.path(); }

private:
    bool launch();
    bool makeCertificates();

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    int m_tlsPort = 0;
};

// A subscriber of its own on the broker (libmosquitto with its own thread), keeping every
// message it receives.
class MqttSubscriber
{
public:
    struct Message
    {
        QString topic;
        QByteArray payload;
        bool retained = false;
    };

    MqttSubscriber();
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    // Connects (and keeps reconnecting) to the broker, subscribed to the topics with QoS 1.
    bool subscribe(int port, const QStringList& topics);
    QList<Message> messages() const;
    // The last payload on a topic, or a null array.
    QByteArray last(const QString& topic) const;
    // The messages whose topic is the one given.
    QList<QByteArray> payloads(const QString& topic) const;
    void clear();

private:
    struct mosquitto* m_mosq = nullptr;
    QStringList m_topics;
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
    static void onConnect(struct mosquitto* mosq, void* self, int code);
    static void onMessage(struct mosquitto*, void* self, const struct mosquitto_message* message);
};
