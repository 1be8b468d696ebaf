#pragma once

#include "core/platform/EventLog.h"

#include <QString>
#include <QStringList>

struct CameraSettings;

// The events an operator accounts for afterwards, each one line of the event log (and the
// journal) worded once for both windows. The cycles report every poll's outcome and every
// alarm state; only the changes become lines: a camera's first failed poll after a success
// (with the reason), its recovery (with the length of the outage), an alarm raised or
// cleared. The communication-error stop and a raised alarm also reach the desktop as
// notifications. Camera numbers are 1-4; anything else is ignored.
namespace StationEvents {

// Who started or stopped monitoring.
enum class Cause { Button, CommandLine, RetryLimit, ProgramEnd };

// While one lives, monitoring started is put down to the command line (--run, --multi)
// instead of the button the station presses for it.
class CommandLineStart
{
public:
    CommandLineStart();
    ~CommandLineStart();
    CommandLineStart(const CommandLineStart&) = delete;
    CommandLineStart& operator=(const CommandLineStart&) = delete;
};

// camera 0: the main window, which polls the camera in view.
void monitoringStarted(LogCategory category, int camera);
void monitoringStopped(LogCategory category, int camera, Cause cause);

void pollFailed(LogCategory category, int camera, const QString& reason);
void pollSucceeded(LogCategory category, int camera);
// The retry limit is reached: monitoring stops with the communication-error notice.
void communicationErrorStop(LogCategory category, int camera, int failures, const QString& place);

// The site's abnormality marker seen (present) or not on a poll.
void alarmState(LogCategory category, int camera, bool present, const QString& abnormality,
                const QString& place);
void markerDeleted(LogCategory category, int camera, const QString& why);
void pictureDeletedForCap(LogCategory category, int camera, const QString& file,
                          const QString& folder);

// The fields a save changes, by their record names; the password only by name.
QStringList changedFields(const CameraSettings& before, const CameraSettings& after);
void settingsSaved(LogCategory category, int camera, const QStringList& fields);

void commandSent(LogCategory category, int camera, const QString& command, const QString& result);

// Forgets every camera's outage and alarm (tests start from a clean station).
void reset();

} // namespace StationEvents
