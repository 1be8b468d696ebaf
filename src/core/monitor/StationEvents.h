#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

struct CameraSettings;
struct StationEvent;
class StationEventSource;

// The events an operator accounts for afterwards, each one line of the event log (and the
// journal) worded once for both windows, and each published on the StationEventSource. The cycles
// report every poll's outcome and every alarm state; only the changes become lines: a camera's
// first failed poll after a success (with the reason), its recovery (with the length of the
// outage), an alarm raised or cleared. The communication-error stop and a raised alarm also reach
// the desktop as notifications. Camera numbers are 1-4; anything else is ignored.
namespace StationEvents {

// Who started or stopped monitoring. A stop at the retry limit is the communication-error
// line; the end of the program is the station's own line.
enum class Cause { Button, CommandLine, ScreenChange };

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
void monitoringStarted(const QLoggingCategory& category, int camera);
void monitoringStopped(const QLoggingCategory& category, int camera, Cause cause);

// Every poll's outcome reaches the station's event source with the facts the poll gathered
// (place, shooting time, archived picture, counts); only an outage's start and end are lines.
// The failure line is written to the file only: the cycle logs every failed poll on its own
// category.
void pollFailed(int camera, const QString& reason, const StationEvent& facts);
void pollSucceeded(const QLoggingCategory& category, int camera, const StationEvent& facts);
// The retry limit is reached: monitoring stops with the communication-error notice, or with
// fault, what is wrong when it is not the network ("保存フォルダに書き込めません: ...").
void communicationErrorStop(const QLoggingCategory& category, int camera, int failures,
                            const QString& place, const QString& fault = {});

// The site's abnormality marker seen (present) or not on a poll. The alarm it raised stays
// up when the marker goes, until the station removes the marker.
void alarmState(const QLoggingCategory& category, int camera, bool present, const QString& place);
// The marker is deleted because the abnormality folder is full; the alarm goes down with it
// and its desktop notice is withdrawn.
void markerDeleted(const QLoggingCategory& category, int camera, const QString& place);

// The fields a save changes, by their record names; the password only by name.
QStringList changedFields(const CameraSettings& before, const CameraSettings& after);
void settingsSaved(const QLoggingCategory& category, int camera, const QStringList& fields);

void commandSent(const QLoggingCategory& category, int camera, const QString& command,
                 const QString& result);
// The command's cycle has ended with this result (its line is the one commandSent wrote).
void commandAnswered(int camera, const QString& command, const QString& result);

// Subscribes the operator's event log and the desktop notifications to the source: each
// event's line goes to the log under its subsystem's category, a communication-error stop
// and a raised alarm also to the desktop, until the camera runs again or the alarm is cleared.
void subscribe(StationEventSource& source);

// Forgets every camera's outage and alarm (tests start from a clean station).
void reset();

} // namespace StationEvents
