#pragma once

#include <QString>

class QSettings;

// The [MQTT] section of the station's own options: where the station reports its cameras
// (see README "Reporting to a broker"). Off unless Enabled=true.
struct MqttOptions
{
    bool enabled = false;
    QString host = QStringLiteral("localhost");
    int port = 1883; // 8883 when TLS is on and the file names no port
    bool tls = false;
    QString caFile; // empty: the system's certificate authorities
    QString user;   // empty: no login
    QString password;
    QString stationId; // the host name unless the file names one
    QString topicPrefix = QStringLiteral("vantix");
    bool discovery = true; // Home Assistant discovery
    bool pictures = false; // the latest picture of each camera

    static constexpr int kPlainPort = 1883;
    static constexpr int kTlsPort = 8883;

    // Reads the section, adding each missing key with its default. A value that cannot be used
    // keeps its default with one warning naming the key; a station name or prefix that a topic
    // cannot carry is made one that it can.
    static MqttOptions read(QSettings& file);

    // A file holding a password is readable and writable by its owner alone; a wider file is
    // narrowed with a note.
    void keepFileOwnerOnly(const QString& hostPath) const;

    // "<prefix>/<station>": the root of every topic of this station.
    QString topicBase() const { return topicPrefix + QLatin1Char('/') + stationId; }
};

// A station name usable as one topic level: characters that MQTT reserves ('/', '+', '#') and
// control characters become '_'; an empty name becomes "station".
QString usableStationId(const QString& name);
// A topic prefix of one or more levels, none empty and none a wildcard; nothing otherwise.
bool usableTopicPrefix(const QString& prefix);
