#pragma once

#include <QString>

// The station's own options, which its five settings files have no room for, in one INI file
// beside them (c:\zel\vantix3\vantix3.ini). The first start writes it with the defaults, so
// an administrator finds every option to edit; the settings files are never touched.
struct StationOptions
{
    int logRetentionDays = 90;        // [EventLog] RetentionDays; 0 keeps every day file
    bool notificationsEnabled = true; // [Notifications] Enabled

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
