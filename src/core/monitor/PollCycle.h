#pragma once

#include "core/common/Outcome.h"
#include "core/settings/MonitorState.h"

#include <QLoggingCategory>
#include <QString>
#include <optional>

struct StationEvent;

// The steps both monitoring windows take in a poll, with what differs between them passed
// in: the main window polls the camera in view, the multi-camera view each camera on its own.
namespace PollCycle {

// A poll timer's interval until the settings give the camera's own cycle.
inline constexpr int kDesignIntervalMs = 5000;

// The FTP session's url: the camera's user, password and server joined as they stand (the
// transfer component splits them itself, so a password may hold ":" or "@").
QString sessionUrl(const CameraSettings& camera);

// What a successful poll of the camera reports beside its outcome: how it is reached, its
// retry limit, its place and the picture it archived (a station path).
StationEvent pollFacts(const CameraSettings& camera, const QString& archiveName);

struct CountedFailure
{
    qint16 count = 0; // the polled camera's count with this failure
    // Set when a camera's count equals its own limit: the polled camera's limit, for the
    // communication-error notice. The polled camera's count is back at 0 then.
    std::optional<qint16> retryLimit;
};

// Why a poll failed: the first step that failed and its reason, for the poll's one log line.
class FailureReason
{
public:
    void clear();
    // Records the failure (the first of a poll stands) and returns false, so that a step
    // can end with `return reason.fail(...)`.
    bool fail(const QString& step, const QString& reason);
    // True for a success; a failure is recorded as by fail.
    bool check(const QString& step, const Outcome& outcome);
    bool isEmpty() const { return m_step.isEmpty(); }
    QString text() const;

private:
    QString m_step;
    QString m_reason;
};

// The one line of a counted failure: camera, step and reason, the count, and whether the
// retry limit stopped monitoring (stopped names what stopped). Web addresses in the reason
// lose their user and password.
// facts: what the poll found, for the failure's event.
void logFailedPoll(const QLoggingCategory& category, int camera, const FailureReason& reason,
                   const CountedFailure& failure, const QString& stopped,
                   const StationEvent& facts);

// Counts one failed poll of the camera. The count stops short of overflowing, so a negative
// limit, which is never reached, cannot wrap it. Every camera's count is compared with its
// own limit, so one camera's limit of 0 stops the others at their first failure.
CountedFailure countFailure(MonitorState& state, int camera);

// What the abnormality step of a poll decided. A site's marker raises the alarm and names
// this poll's abnormality file, which keeps the picture, unless the abnormality folder is
// full: then its oldest picture has gone, and the poll removes the marker and clears the
// alarm. Without a cap the folder is never full: the pictures stay and so does the marker, as
// long as the site reports an abnormality.
struct AbnormalityPlan
{
    bool markerFound = false;
    Outcome prepared;     // a failure (abnormality folder unusable) fails the poll
    QString abnormalName; // the abnormality file prepared for this poll, if any
    bool removeMarker = false;
    bool ok() const { return prepared.ok(); }
    // The poll's picture is to be kept in the abnormality folder as well.
    bool keepsPicture() const { return markerFound && ok() && !removeMarker; }
};

// Plans the step for a marker found (or not) and reports the alarm's state.
AbnormalityPlan planAbnormality(bool markerFound, const CameraSettings& settings, int camera,
                                std::optional<qint32> capMb);
// The poll removed the marker of a full abnormality folder: the alarm goes down with it.
void markerRemoved(const CameraSettings& settings, int camera);

} // namespace PollCycle
