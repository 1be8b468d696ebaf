/*
 * Loads the station's INI options through OptionsFile, which copies the file's bytes into a
 * private temporary file, lets QSettings read or change that copy, and writes the copy back only
 * when its bytes differ or the file did not exist. load runs its reading inside edit, so whatever
 * valueOrDefault puts into the copy reaches the file, while a file that exists but cannot be read
 * is left alone and the defaults hold. apply loads the options, then hands the retention to the
 * event log and the notification switch to the desktop notifications.
 */
#include "core/platform/StationOptions.h"

#include "core/platform/DesktopNotifications.h"
#include "core/platform/EventLog.h"
#include "core/platform/Logging.h"
#include "core/platform/OptionsFile.h"
#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <cerrno>
#include <sys/stat.h>

namespace {

const QString kRetentionKey = QStringLiteral("EventLog/RetentionDays");
const QString kNotificationsKey = QStringLiteral("Notifications/Enabled");
// Far more than the options and the windows' places need.
constexpr qint64 kMaxOptionsBytes = 1024 * 1024;

} // namespace

using OptionsFile::valueOrDefault;

QString StationOptions::filePath()
{
    return Paths::stationFolder() + QStringLiteral("/vantix3.ini");
}

StationOptions StationOptions::load()
{
    StationOptions options;
    // edit rather than read, so keys added to the copy while reading are written back.
    OptionsFile::edit([&options](QSettings& file) {
        const QString days =
            valueOrDefault(file, kRetentionKey, QString::number(options.logRetentionDays));
        bool ok = false;
        const int parsedDays = days.toInt(&ok);
        // Example: "30" gives 30 days, and "0" gives 0; "-5" or "abc" keeps 90, with a warning
        // naming the key.
        if (ok && parsedDays >= 0)
            options.logRetentionDays = parsedDays;
        else
            qCWarning(lcStation).noquote()
                << filePath() << kRetentionKey << "=" << days << "is not a number of days: keeping"
                << options.logRetentionDays;

        const QString enabled = valueOrDefault(file, kNotificationsKey, QStringLiteral("true"));
        // Only "false" in any case, or "0", turns notifications off; "true" in any case, or "1",
        // keeps them on without a word; anything else, such as "yes", keeps them on with a
        // warning.
        if (enabled.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0 ||
            enabled == QStringLiteral("0"))
            options.notificationsEnabled = false;
        else if (enabled.compare(QStringLiteral("true"), Qt::CaseInsensitive) != 0 &&
                 enabled != QStringLiteral("1"))
            qCWarning(lcStation).noquote() << filePath() << kNotificationsKey << "=" << enabled
                                           << "is neither true nor false: notifications stay on";

        options.mqtt = MqttOptions::read(file);

        file.beginGroup(windowsGroup);
        for (const QString& window : file.childKeys())
            options.windowPlaces.insert(window, file.value(window).toRect());
        file.endGroup();
    });
    // Runs after edit has finished with the file, so it acts on the file as edit left it.
    options.mqtt.keepFileOwnerOnly(filePath());
    return options;
}

int StationOptions::forceReleaseMinutes()
{
    constexpr int kDefault = 10;
    QSettings file(filePath(), QSettings::IniFormat);
    bool ok = false;
    const int minutes = valueOrDefault(file, QStringLiteral("Control/ForceReleaseAfterMinutes"),
                                       QString::number(kDefault))
                            .toInt(&ok);
    // Example: "abc" or "-1" gives 10; "0" gives 0.
    return ok && minutes >= 0 ? minutes : kDefault;
}

StationOptions StationOptions::apply()
{
    // Loaded first, so the event log and notifications start from the values read, or from the
    // defaults when the file is missing or unreadable.
    const StationOptions options = load();
    EventLog::open(options.logRetentionDays);
    DesktopNotifications::setEnabled(options.notificationsEnabled);
    return options;
}

namespace OptionsFile {
namespace {

// Tells edit whether a write may follow: Read and Missing may be written, Unreadable never.
enum class Found { Read, Missing, Unreadable };

// The file's bytes when it is a regular file; a missing file is an empty one.
Found readFile(QByteArray* bytes)
{
    const QString path = StationOptions::filePath();
    // Reads at most kMaxOptionsBytes; a larger file fails like any other unreadable one.
    const Outcome read = SafeFile::read(path, kMaxOptionsBytes, bytes);
    if (read)
        return Found::Read;
    bytes->clear();
    struct stat info = {};
    // Only a failed lstat with ENOENT counts as Missing; lstat does not follow links, so any name
    // that exists in any form, a dangling link included, counts as Unreadable.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 && errno == ENOENT)
        return Found::Missing;
    qCWarning(lcStation).noquote()
        << read.error << "- the station runs with its default options and leaves the file alone";
    return Found::Unreadable;
}

// Runs use on a private copy of the file's bytes; the copy's bytes afterwards in out.
bool onCopy(const QByteArray& bytes, const std::function<void(QSettings&)>& use, QByteArray* out)
{
    // The temporary folder and the copy inside it are removed when dir goes out of scope at the
    // end of this function.
    const QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("vantix3.ini"));
    if (!dir.isValid() || !SafeFile::save(copy, bytes, true, SafeFile::Flush::Lazy)) {
        qCWarning(lcStation) << "cannot make a private copy of the options:" << dir.errorString();
        return false;
    }
    {
        QSettings settings(copy, QSettings::IniFormat);
        use(settings);
        // sync writes the changes into the copy before its bytes are read back below; the scope
        // ends the QSettings before that read.
        settings.sync();
    }
    return SafeFile::read(copy, kMaxOptionsBytes, out).ok();
}

} // namespace

void read(const std::function<void(const QSettings&)>& look)
{
    QByteArray bytes;
    QByteArray unused;
    // The result is ignored: a missing or unreadable file both leave bytes empty, so look sees an
    // empty set.
    readFile(&bytes);
    onCopy(
        bytes, [&look](QSettings& settings) { look(settings); }, &unused);
}

bool edit(const std::function<void(QSettings&)>& change)
{
    QByteArray before;
    const Found found = readFile(&before);
    QByteArray after;
    // change still runs on an unreadable file's empty copy, so load gets its defaults, but nothing
    // is written.
    if (!onCopy(before, change, &after) || found == Found::Unreadable)
        return false;
    // An existing file with unchanged bytes needs no write; a missing one is written even when
    // change added nothing, which creates it.
    if (found == Found::Read && after == before)
        return true;
    // Creates the station folder on a first start, before the file is saved into it.
    QDir().mkpath(Paths::stationFolder());
    // The file keeps the permissions it has: one holding the broker's password has been made
    // its owner's alone when the options were loaded (MqttOptions::keepFileOwnerOnly).
    if (const Outcome saved = SafeFile::save(StationOptions::filePath(), after, false); !saved) {
        qCWarning(lcStation).noquote() << saved.error;
        return false;
    }
    return true;
}

} // namespace OptionsFile
