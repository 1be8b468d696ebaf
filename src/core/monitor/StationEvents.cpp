/*
 * Turns the cycles' reports into StationEvent values published on the single StationEventSource,
 * and subscribes the two consumers, the event log and the desktop notifications. Per-camera state
 * in g_health turns repeated reports into edges. An outage begins at a camera's first failure
 * after a success and ends at its next success. An alarm is raised when the site marker appears
 * and stays shown until markerDeleted clears it. Events without a log line still reach every
 * subscriber, and writeEventLog skips them. A count of live CommandLineStart objects decides
 * whether a start is put down to the command line; reset clears camera health but not that count.
 */
#include "core/monitor/StationEvents.h"

#include "core/monitor/StationEventSource.h"
#include "core/platform/DesktopNotifications.h"
#include "core/platform/EventLog.h"
#include "core/platform/Logging.h"
#include "core/settings/CameraSettings.h"

#include <QDateTime>
#include <array>

namespace StationEvents {
namespace {

// One camera's edge-tracking state, stored at index camera - 1 in g_health; each access is guarded
// by valid().
struct CameraHealth
{
    // Set by the first failed poll after a success and cleared by the next success; while it is
    // set, further failures publish no OutageBegan.
    bool down = false;
    // When down became true; pollSucceeded measures the outage's length from it.
    QDateTime downSince;
    bool siteMarker = false; // the site's marker was seen on the last poll
    // Set back to false only by markerDeleted or reset, so a marker that returns before then is
    // worded as an alarm raised again.
    bool alarmShown = false; // the alarm is up: from the site's marker until the station
                             // removes it
};

// Every entry starts false; reset() returns all four entries to that state.
std::array<CameraHealth, 4> g_health;
// Number of live CommandLineStart objects; each nested one adds one, so the command line stays the
// cause until the last is destroyed.
int g_commandLineStarts = 0;

// Cameras 1-4 map to g_health[0..3]; 0, the main window, and any other number are rejected here.
bool valid(int camera)
{
    return camera >= 1 && camera <= 4;
}

// For example, CommandLine gives --multi for camera 2 and --run for camera 0; starting matters
// only for Button.
QString causeText(Cause cause, int camera, bool starting)
{
    switch (cause) {
    case Cause::Button:
        if (camera == 0)
            return starting ? QStringLiteral("the run button") : QStringLiteral("the stop button");
        return starting ? QStringLiteral("its Run button") : QStringLiteral("its Stop button");
    case Cause::CommandLine:
        return camera == 0 ? QStringLiteral("--run") : QStringLiteral("--multi");
    case Cause::ScreenChange:
        return camera == 0 ? QStringLiteral("the change to the multi-camera view")
                           : QStringLiteral("the return to the single-camera view");
    }
    // Reached only for a value outside the three causes, which yields an empty reason.
    return {};
}

// "2 h 05 min 09 s": an outage is read by a person.
QString duration(qint64 seconds)
{
    // For 7509 s: h = 2, m = 125 % 60 = 5 and s = 9, giving 2 h 05 min 09 s; 69 s gives 1 min 09 s
    // and 9 s gives 9 s.
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1 h %2 min %3 s")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    if (m > 0)
        return QStringLiteral("%1 min %2 s").arg(m).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 s").arg(s);
}

QString placeText(const QString& place)
{
    // A blank place adds nothing; otherwise the trimmed place is appended in brackets, so " Gate "
    // becomes " (Gate)".
    return place.trimmed().isEmpty() ? QString() : QStringLiteral(" (%1)").arg(place.trimmed());
}

// Overwrites kind, camera and logLine on the copied facts, but keeps their category and reason
// when none is given, so an empty reason never erases one the poll set.
void publish(StationEvent event, StationEvent::Kind kind, int camera, const QString& logLine,
             const QString& reason = {}, const QLoggingCategory* category = nullptr)
{
    event.kind = kind;
    if (category)
        event.category = category;
    event.camera = camera;
    event.logLine = logLine;
    if (!reason.isEmpty())
        event.reason = reason;
    StationEventSource::instance().publish(event);
}

// The operator's event log: every event with a line, under its subsystem's category. An
// outage's first failure goes to the file only: the cycle has written its own line on the
// category for every failed poll.
void writeEventLog(const StationEvent& event)
{
    if (event.logLine.isEmpty())
        return;
    // An event without a category is logged under lcStation().
    const QLoggingCategory& category = event.category ? *event.category : lcStation();
    switch (event.kind) {
    case StationEvent::Kind::OutageBegan:
        EventLog::record(event.logLine);
        break;
    // The stop and a raised alarm are warnings; every other line, including SiteMarkerGone and
    // AlarmCleared, is a note.
    case StationEvent::Kind::CommunicationErrorStop:
    case StationEvent::Kind::AlarmRaised:
        EventLog::warn(category, event.logLine);
        break;
    default:
        EventLog::note(category, event.logLine);
        break;
    }
}

QString alarmKey(int camera)
{
    return QStringLiteral("camera %1 alarm").arg(camera);
}

QString stopKey(int camera)
{
    return QStringLiteral("camera %1 stop").arg(camera);
}

// The events that need a person reach the desktop; a notice goes again when its alarm is
// cleared or its stopped camera runs again, so the desktop tells what the screen shows.
void notifyDesktop(const StationEvent& event)
{
    // The camera's label with its place, for example "Camera 3 (Gate)".
    const QString camera =
        QStringLiteral("Camera %1%2").arg(event.camera).arg(placeText(event.place));
    switch (event.kind) {
    // The title and body use reason, which communicationErrorStop fills with the fault. The notice
    // goes under stopKey so that a later start can withdraw it.
    case StationEvent::Kind::CommunicationErrorStop:
        // A fault that is not the network's is said as it is, never as a communication error.
        DesktopNotifications::notify(
            event.reason.isEmpty()
                ? QStringLiteral("VANTIX: カメラ%1 通信エラ－").arg(event.camera)
                : QStringLiteral("VANTIX: カメラ%1 %2").arg(event.camera).arg(event.reason),
            event.reason.isEmpty()
                ? QStringLiteral("%1: communication error after %2 failed polls; monitoring "
                                 "stopped.")
                      .arg(camera)
                      .arg(event.failures)
                : QStringLiteral("%1: %2 (%3 failed polls); monitoring stopped.")
                      .arg(camera, event.reason)
                      .arg(event.failures),
            stopKey(event.camera));
        break;
    case StationEvent::Kind::MonitoringStarted:
        // Camera 0 is the main window's monitoring as a whole, so its start withdraws all four
        // stop notices; a camera's own start withdraws only its own notice.
        for (int stopped = 1; stopped <= 4; ++stopped)
            if (event.camera == 0 || event.camera == stopped)
                DesktopNotifications::withdraw(stopKey(stopped));
        break;
    case StationEvent::Kind::AlarmRaised:
        DesktopNotifications::notify(
            QStringLiteral("VANTIX: カメラ%1 アラーム検知しました").arg(event.camera),
            QStringLiteral("%1: the site reports an abnormality.").arg(camera),
            alarmKey(event.camera));
        break;
    // Sent under the same key as the raised alarm's notice, which AlarmCleared later withdraws.
    case StationEvent::Kind::SiteMarkerGone:
        DesktopNotifications::notify(
            QStringLiteral("VANTIX: カメラ%1 アラーム検知しました").arg(event.camera),
            QStringLiteral("%1: the site's marker is gone; the alarm is shown until the "
                           "station removes the marker.")
                .arg(camera),
            alarmKey(event.camera));
        break;
    case StationEvent::Kind::AlarmCleared:
        DesktopNotifications::withdraw(alarmKey(event.camera));
        break;
    default:
        break;
    }
}

} // namespace

void subscribe(StationEventSource& source)
{
    // Both slots take the source as their context, so they run on its thread whichever thread
    // publishes; they run in connection order, log first and desktop second.
    QObject::connect(&source, &StationEventSource::event, &source, &writeEventLog);
    QObject::connect(&source, &StationEventSource::event, &source, &notifyDesktop);
}

CommandLineStart::CommandLineStart()
{
    ++g_commandLineStarts;
}

CommandLineStart::~CommandLineStart()
{
    --g_commandLineStarts;
}

void monitoringStarted(const QLoggingCategory& category, int camera)
{
    // The cause is read at the moment of the start, whereas monitoringStopped takes its cause from
    // the caller.
    const Cause cause = g_commandLineStarts > 0 ? Cause::CommandLine : Cause::Button;
    const QString target = camera == 0 ? QStringLiteral("monitoring")
                                       : QStringLiteral("camera %1: monitoring").arg(camera);
    const QString why = causeText(cause, camera, true);
    const QString line = QStringLiteral("%1 started by %2").arg(target, why);
    publish({}, StationEvent::Kind::MonitoringStarted, camera, line, why, &category);
}

void monitoringStopped(const QLoggingCategory& category, int camera, Cause cause)
{
    const QString target = camera == 0 ? QStringLiteral("monitoring")
                                       : QStringLiteral("camera %1: monitoring").arg(camera);
    const QString why = causeText(cause, camera, false);
    const QString line = QStringLiteral("%1 stopped by %2").arg(target, why);
    publish({}, StationEvent::Kind::MonitoringStopped, camera, line, why, &category);
}

void pollFailed(int camera, const QString& reason, const StationEvent& facts)
{
    // Camera 0 and out-of-range numbers publish nothing, not even PollFailed.
    if (!valid(camera))
        return;
    // Carries no line, so it reaches the subscribers but writeEventLog skips it.
    publish(facts, StationEvent::Kind::PollFailed, camera, {}, reason);
    CameraHealth& health = g_health[size_t(camera - 1)];
    // Every later failure in the same outage stops here, after its PollFailed has been published.
    if (health.down)
        return;
    health.down = true;
    health.downSince = QDateTime::currentDateTime();
    // The cycle has written its own line on the category for every failed poll: this one goes
    // to the file only.
    const QString line = QStringLiteral("camera %1: poll failed: %2").arg(camera).arg(reason);
    publish(facts, StationEvent::Kind::OutageBegan, camera, line, reason);
}

void pollSucceeded(const QLoggingCategory& category, int camera, const StationEvent& facts)
{
    if (!valid(camera))
        return;
    publish(facts, StationEvent::Kind::PollSucceeded, camera, {});
    CameraHealth& health = g_health[size_t(camera - 1)];
    if (!health.down)
        return;
    health.down = false;
    // An outage of 125 s, for example, is worded as 2 min 05 s.
    const qint64 seconds = health.downSince.secsTo(QDateTime::currentDateTime());
    const QString line = QStringLiteral("camera %1: polls succeed again after an outage of %2")
                             .arg(camera)
                             .arg(duration(seconds));
    // A copy, because the facts arrive as const; only the OutageEnded event carries outageSeconds.
    StationEvent ended = facts;
    ended.outageSeconds = seconds;
    publish(ended, StationEvent::Kind::OutageEnded, camera, line, {}, &category);
}

void communicationErrorStop(const QLoggingCategory& category, int camera, int failures,
                            const QString& place, const QString& fault)
{
    // An empty fault is worded as a communication error; any other fault is stated as it is and
    // also becomes the event's reason.
    const QString what = fault.isEmpty() ? QStringLiteral("communication error") : fault;
    const QString text = QStringLiteral("camera %1%2: %3 after %4 failed polls; "
                                        "monitoring stopped by the retry limit")
                             .arg(camera)
                             .arg(placeText(place), what)
                             .arg(failures);
    StationEvent stop;
    stop.failures = failures;
    // Set to the same count, which RetryPolicy passes as the limit that was reached.
    stop.retryLimit = failures;
    stop.place = place;
    publish(stop, StationEvent::Kind::CommunicationErrorStop, camera, text, fault, &category);
}

// The alarm stays up after the site's marker has gone, until the station removes the marker:
// the lines say so rather than calling it cleared.
void alarmState(const QLoggingCategory& category, int camera, bool present, const QString& place)
{
    if (!valid(camera))
        return;
    CameraHealth& health = g_health[size_t(camera - 1)];
    // Only a change in the marker's presence goes further, so a marker seen on poll after poll
    // raises the alarm once.
    if (health.siteMarker == present)
        return;
    health.siteMarker = present;
    StationEvent facts;
    facts.place = place;
    if (!present) {
        // A marker gone without a shown alarm publishes nothing, although siteMarker was already
        // updated above.
        if (!health.alarmShown)
            return;
        const QString line = QStringLiteral("camera %1%2: site marker gone; alarm shown until the "
                                            "station removes the marker")
                                 .arg(camera)
                                 .arg(placeText(place));
        publish(facts, StationEvent::Kind::SiteMarkerGone, camera, line, {}, &category);
        return;
    }
    const QString line =
        QStringLiteral("camera %1%2: alarm raised%3: the site reports an abnormality")
            .arg(camera)
            .arg(placeText(place), health.alarmShown ? QStringLiteral(" again") : QString());
    health.alarmShown = true;
    publish(facts, StationEvent::Kind::AlarmRaised, camera, line, {}, &category);
}

void markerDeleted(const QLoggingCategory& category, int camera, const QString& place)
{
    StationEvent facts;
    facts.place = place;
    const QString line =
        QStringLiteral("camera %1%2: abnormality marker deleted, the abnormality folder is full")
            .arg(camera)
            .arg(placeText(place));
    // Published for any camera number; only a valid camera with a shown alarm also has the alarm
    // cleared.
    publish(facts, StationEvent::Kind::MarkerDeleted, camera, line, {}, &category);
    if (valid(camera) && g_health[size_t(camera - 1)].alarmShown) {
        // siteMarker also goes false, so the next poll that sees a marker raises the alarm again.
        g_health[size_t(camera - 1)].siteMarker = false;
        g_health[size_t(camera - 1)].alarmShown = false;
        const QString cleared = QStringLiteral("camera %1%2: alarm cleared with the marker")
                                    .arg(camera)
                                    .arg(placeText(place));
        publish(facts, StationEvent::Kind::AlarmCleared, camera, cleared, {}, &category);
    }
}

QStringList changedFields(const CameraSettings& before, const CameraSettings& after)
{
    QStringList fields;
    // Each helper compares one field through a pointer to member and records the field's name when
    // it differs; the names come out in call order.
    const auto text = [&](const char* name, QString CameraSettings::*field) {
        if (before.*field != after.*field)
            fields << QString::fromLatin1(name);
    };
    const auto number = [&](const char* name, qint16 CameraSettings::*field) {
        if (before.*field != after.*field)
            fields << QString::fromLatin1(name);
    };
    text("Image_Addr", &CameraSettings::Image_Addr);
    text("WEBCAM_Addr", &CameraSettings::WEBCAM_Addr);
    text("WEBCAM_Point", &CameraSettings::WEBCAM_Point);
    text("CAM_Addr", &CameraSettings::CAM_Addr);
    text("CAM_Point", &CameraSettings::CAM_Point);
    number("Cycle_Time", &CameraSettings::Cycle_Time);
    number("Retry_limit", &CameraSettings::Retry_limit);
    number("IT_select", &CameraSettings::IT_select);
    number("Point_en", &CameraSettings::Point_en);
    text("SaveFilePass", &CameraSettings::SaveFilePass);
    text("SaveFileSize", &CameraSettings::SaveFileSize);
    text("SaveIjyouFilePath", &CameraSettings::SaveIjyouFilePath);
    text("SaveIjyouFileSize", &CameraSettings::SaveIjyouFileSize);
    text("IjyouTutirmtDir", &CameraSettings::IjyouTutirmtDir);
    text("IjyouTutirmtDirFTP", &CameraSettings::IjyouTutirmtDirFTP);
    text("IjyouTutiFTPName", &CameraSettings::IjyouTutiFTPName);
    text("IjyouTutiFTPUser", &CameraSettings::IjyouTutiFTPUser);
    // Only the field's name enters the list, never its value.
    text("IjyouTutiFTPPass", &CameraSettings::IjyouTutiFTPPass);
    text("Cam_Com_Addr", &CameraSettings::Cam_Com_Addr);
    text("OpenURLPass", &CameraSettings::OpenURLPass);
    text("Shot_Point", &CameraSettings::Shot_Point);
    return fields;
}

void settingsSaved(const QLoggingCategory& category, int camera, const QStringList& fields)
{
    // An empty list still writes a line, which says that nothing changed.
    const QString line =
        QStringLiteral("camera %1: settings saved, changed: %2")
            .arg(camera)
            .arg(fields.isEmpty() ? QStringLiteral("nothing") : fields.join(QStringLiteral(", ")));
    StationEvent facts;
    facts.changedFields = fields;
    publish(facts, StationEvent::Kind::SettingsSaved, camera, line, {}, &category);
}

void commandSent(const QLoggingCategory& category, int camera, const QString& command,
                 const QString& result)
{
    // result goes into both the line and the event's reason.
    const QString line =
        QStringLiteral("camera %1: command %2 sent: %3").arg(camera).arg(command, result);
    StationEvent facts;
    facts.command = command;
    publish(facts, StationEvent::Kind::CommandSent, camera, line, result, &category);
}

void commandAnswered(int camera, const QString& command, const QString& result)
{
    StationEvent facts;
    facts.command = command;
    // Without a line, the answer reaches the subscribers only, and the log keeps the line that
    // commandSent wrote.
    publish(facts, StationEvent::Kind::CommandAnswer, camera, QString(), result);
}

void reset()
{
    // Value-initialises all four entries to no outage and no alarm; g_commandLineStarts is left as
    // it is.
    g_health = {};
}

} // namespace StationEvents
