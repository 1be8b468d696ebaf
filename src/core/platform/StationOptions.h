#pragma once

#include "core/report/MqttOptions.h"

#include <QMap>
#include <QRect>
#include <QString>
#include <functional>

class QSettings;

// The station's own options, which its five settings files have no room for, in one INI file
// beside them (c:\zel\vantix3\vantix3.ini). The first start writes it with the defaults, so
// an administrator finds every option to edit; the settings files are never touched.
struct StationOptions
{
    int logRetentionDays = 90;        // [EventLog] RetentionDays; 0 keeps every day file
    bool notificationsEnabled = true; // [Notifications] Enabled
    MqttOptions mqtt;                 // [MQTT]: reporting to a broker
    // [Windows]: each named window's place and size as last left, as the file held them when
    // the options were loaded; what the start shows the windows with, without a second read.
    QMap<QString, QRect> windowPlaces;
    static inline const QString windowsGroup = QStringLiteral("Windows");

    static QString filePath();
    // [Control] ForceReleaseAfterMinutes (10): how old another station's lock on a camera
    // site must be before the control window offers to force it free; 0 never offers. Read
    // when needed, written with its default when missing.
    static int forceReleaseMinutes();
    // Reads the options, adding what the file lacks with its default. A value that is not
    // understood keeps its default, with a warning naming the key; the file stays as it is.
    static StationOptions load();
    // Loads the options, opens the event log with its retention and sets the notifications.
    static StationOptions apply();
};

// The station's INI file is read and written only through here. QSettings is never let at the
// file itself: it would wait in open() on a named pipe planted at the name and write through a
// link (its writer follows links). The file is read as a regular file or not at all, QSettings
// works on a private copy, and a change is put in place by the station's safe writer.
namespace OptionsFile {

// Lets look read the options (an empty set when the file is missing or cannot be read).
void read(const std::function<void(const QSettings&)>& look);
// Lets change edit the options and writes the file anew when it changed. A file that exists
// but cannot be read (a pipe, a folder, no permission) is left as it is: false, with a warning.
bool edit(const std::function<void(QSettings&)>& change);

} // namespace OptionsFile
