/*
 * Reads the broker section of the station's options file into MqttOptions, checks each value and
 * falls back to its default with one warning when the value is unusable. It also narrows the
 * options file's permissions when that file holds a password. usableStationId turns any name into
 * a single topic level, and usableTopicPrefix reuses it on each level to accept or reject a whole
 * prefix. read looks at TLS before Port, because the default port follows it. keepFileOwnerOnly
 * acts only on a password that read has already filled in.
 */
#include "core/report/MqttOptions.h"

#include "core/platform/Logging.h"
#include "core/platform/OptionsFile.h"

#include <QFile>
#include <QSettings>
#include <QSysInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every key lives in the MQTT group of the QSettings file, e.g. key("Host") gives "MQTT/Host".
const QString kSection = QStringLiteral("MQTT/");

QString key(const char* name)
{
    return kSection + QLatin1String(name);
}

// One warning line per rejected value: the file, the key, the value as written, the reason, and
// the value kept in its place.
void keepDefault(const QSettings& file, const QString& key, const QString& value, const char* why,
                 const QString& kept)
{
    qCWarning(lcStation).noquote()
        << file.fileName() << key << "=" << value << why << "keeping" << kept;
}

} // namespace

QString usableStationId(const QString& name)
{
    // The name is trimmed before anything else, so a name of spaces only ends up as "station". For
    // example, "  a/b#  " becomes "a_b_".
    QString id = name.trimmed();
    for (QChar& c : id)
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') ||
            c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    return id.isEmpty() ? QStringLiteral("station") : id;
}

bool usableTopicPrefix(const QString& prefix)
{
    // '+' and '#' reject the whole prefix rather than being replaced, because a prefix is checked
    // here and never repaired.
    if (prefix.isEmpty() || prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#')))
        return false;
    // Each level must be non-empty, which rejects "/a", "a/" and "a//b". It must also come through
    // usableStationId unchanged, so a level with control characters or surrounding spaces fails.
    // "home/cams" passes.
    for (const QString& level : prefix.split(QLatin1Char('/')))
        if (level.isEmpty() || usableStationId(level) != level)
            return false;
    return true;
}

MqttOptions MqttOptions::read(QSettings& file)
{
    using OptionsFile::readSwitch;
    using OptionsFile::valueOrDefault;
    MqttOptions options;
    options.enabled = readSwitch(file, key("Enabled"), options.enabled);
    options.host = valueOrDefault(file, key("Host"), options.host);
    // A Host key that is present but empty cannot name a broker, so localhost is used and the
    // empty value is reported.
    if (options.host.isEmpty()) {
        keepDefault(file, key("Host"), options.host,
                    "names no broker:", QStringLiteral("localhost"));
        options.host = QStringLiteral("localhost");
    }
    options.tls = readSwitch(file, key("TLS"), options.tls);
    // An empty port is the usual one of the connection: 1883, or 8883 with TLS.
    options.port = options.tls ? kTlsPort : kPlainPort;
    // The empty default means a missing or blank Port silently keeps the port chosen from TLS. A
    // value such as "abc" or "70000" warns instead; with TLS on it keeps 8883.
    const QString port = valueOrDefault(file, key("Port"), QString());
    bool ok = false;
    const int number = port.toInt(&ok);
    if (ok && number >= 1 && number <= 65535)
        options.port = number;
    else if (!port.isEmpty())
        keepDefault(file, key("Port"), port, "is not a port:", QString::number(options.port));
    options.caFile = valueOrDefault(file, key("CAFile"), QString());
    options.user = valueOrDefault(file, key("User"), QString());
    // The password is taken as written and never logged.
    if (!file.contains(key("Password")))
        file.setValue(key("Password"), QString());
    options.password = file.value(key("Password")).toString();

    const QString id = valueOrDefault(file, key("StationId"), QString());
    // With no StationId written, the machine's host name is used, made usable the same way. A
    // warning is given only when a written id had to change.
    options.stationId = usableStationId(id.isEmpty() ? QSysInfo::machineHostName() : id);
    if (!id.isEmpty() && options.stationId != id)
        keepDefault(file, key("StationId"), id, "cannot name a topic level:", options.stationId);
    // An unusable prefix keeps the default whole, unlike the station id, which is repaired
    // character by character.
    const QString prefix = valueOrDefault(file, key("TopicPrefix"), options.topicPrefix);
    if (usableTopicPrefix(prefix))
        options.topicPrefix = prefix;
    else
        keepDefault(file, key("TopicPrefix"), prefix, "cannot begin a topic:", options.topicPrefix);
    options.discovery = readSwitch(file, key("Discovery"), options.discovery);
    options.pictures = readSwitch(file, key("Pictures"), options.pictures);
    return options;
}

void MqttOptions::keepFileOwnerOnly(const QString& hostPath) const
{
    // Without a password there is nothing to protect, so the file's permissions stay as they are.
    if (password.isEmpty())
        return;
    // Narrowed through the file itself, opened without following a link: a link planted at the
    // name never lends the station someone else's file to change.
    const int fd = ::open(QFile::encodeName(hostPath).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A file that does not exist yet is passed over silently. Any other failure warns, including
    // ELOOP when the name is a symbolic link refused by O_NOFOLLOW.
    if (fd < 0) {
        if (errno != ENOENT)
            qCWarning(lcStation).noquote()
                << hostPath << "holds the broker password but its"
                << "permissions cannot be narrowed to its owner:" << std::strerror(errno);
        return;
    }
    constexpr mode_t kOthers = S_IRWXG | S_IRWXO;
    struct stat info = {};
    // Only a regular file with some group or other bit is narrowed. For example, 0644 becomes
    // 0600, while 0600 and 0700 are left alone because they have no such bits.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & kOthers) != 0) {
        if (::fchmod(fd, S_IRUSR | S_IWUSR) == 0)
            qCInfo(lcStation).noquote()
                << hostPath << "holds the broker password: now readable by its owner only";
        else
            qCWarning(lcStation).noquote()
                << hostPath << "holds the broker password but its"
                << "permissions cannot be narrowed to its owner:" << std::strerror(errno);
    }
    ::close(fd);
}
