#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringList>

// One thing that happened at the station, as everything that reports on it sees it: the
// event log and the desktop notifications, the broker reporting and the archive review.
struct StationEvent
{
    enum class Kind {
        MonitoringStarted,
        MonitoringStopped,
        PollSucceeded,          // every successful poll
        PollFailed,             // every failed poll, with its step and reason
        OutageBegan,            // a camera's first failed poll after a success
        OutageEnded,            // its first success after that, with the outage's length
        AlarmRaised,            // the site reports an abnormality
        SiteMarkerGone,         // the site's marker is gone; the alarm stays shown
        AlarmCleared,           // the station removed the marker; the alarm is down
        MarkerDeleted,          // the marker went because the abnormality folder is full
        CommunicationErrorStop, // the retry limit stopped the camera
        SettingsSaved,
        CommandSent,   // a camera command left the control window
        CommandAnswer, // the command cycle ended with the site's answer (or without one)
    };

    Kind kind = Kind::PollSucceeded;
    // 1-4; 0 for the main window's monitoring as a whole (its started and stopped).
    int camera = 0;
    QDateTime time = QDateTime::currentDateTime();
    // The event-log line the event wrote, or empty when it writes none (a poll that changes
    // nothing is not a line of the log).
    QString logLine;
    // Why: a failure's step and reason, what started or stopped monitoring, a command's result.
    QString reason;

    // What a poll found, where the kind comes from a poll.
    bool internet = false;     // the camera is polled over the Internet (else a LAN share)
    int failures = 0;          // failed polls in a row, with this one
    int retryLimit = 0;        // the camera's limit for them
    QString place;             // shooting place from the site's point file, or the settings'
    QString shotTime;          // shooting time from the site's point file
    QString archivedPicture;   // host path of the picture this poll archived
    qint64 outageSeconds = 0;  // OutageEnded: how long the camera was down
    QStringList changedFields; // SettingsSaved: the record names that changed
    QString command;           // CommandSent/CommandAnswer: the command's name
    // The log category of the subsystem that reported it (vantix.monitor, vantix.multi, ...),
    // under which its log line is written.
    const QLoggingCategory* category = nullptr;
};

// Where every station event comes from. Lives on the user-interface thread; subscribers
// connect to event() (queued from another thread if they run there). The operator's event log
// and the desktop notifications are subscribed from the start.
class StationEventSource final : public QObject
{
    Q_OBJECT
public:
    static StationEventSource& instance();

    void publish(const StationEvent& event);

    // The signal's name hides QObject::event(QEvent*) for calls through this class, which nobody
    // makes: Qt delivers its events through QObject.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
signals:
    void event(const StationEvent& event);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

private:
    StationEventSource() = default;
};

Q_DECLARE_METATYPE(StationEvent)
