#include "core/platform/StationOptions.h"

#include "core/platform/DesktopNotifications.h"
#include "core/platform/EventLog.h"
#include "core/platform/Logging.h"
#include "core/platform/OptionsFile.h"
#include "core/platform/Paths.h"

#include <QDir>
#include <QSettings>

namespace {

const QString kRetentionKey = QStringLiteral("EventLog/RetentionDays");
const QString kNotificationsKey = QStringLiteral("Notifications/Enabled");

} // namespace

using OptionsFile::valueOrDefault;

QString StationOptions::filePath()
{
    return Paths::stationFolder() + QStringLiteral("/vantix3.ini");
}

StationOptions StationOptions::load()
{
    StationOptions options;
    QDir().mkpath(Paths::stationFolder());
    QSettings file(filePath(), QSettings::IniFormat);

    const QString days =
        valueOrDefault(file, kRetentionKey, QString::number(options.logRetentionDays));
    bool ok = false;
    const int parsedDays = days.toInt(&ok);
    if (ok && parsedDays >= 0)
        options.logRetentionDays = parsedDays;
    else
        qCWarning(lcStation).noquote()
            << filePath() << kRetentionKey << "=" << days << "is not a number of days: keeping"
            << options.logRetentionDays;

    const QString enabled = valueOrDefault(file, kNotificationsKey, QStringLiteral("true"));
    if (enabled.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0 ||
        enabled == QStringLiteral("0"))
        options.notificationsEnabled = false;
    else if (enabled.compare(QStringLiteral("true"), Qt::CaseInsensitive) != 0 &&
             enabled != QStringLiteral("1"))
        qCWarning(lcStation).noquote() << filePath() << kNotificationsKey << "=" << enabled
                                       << "is neither true nor false: notifications stay on";

    options.mqtt = MqttOptions::read(file);

    file.sync();
    if (file.status() != QSettings::NoError)
        qCWarning(lcStation).noquote() << filePath() << "cannot be read or written; the station"
                                       << "runs with the options it could read";
    options.mqtt.keepFileOwnerOnly(filePath());
    return options;
}

StationOptions StationOptions::apply()
{
    const StationOptions options = load();
    EventLog::open(options.logRetentionDays);
    DesktopNotifications::setEnabled(options.notificationsEnabled);
    return options;
}
