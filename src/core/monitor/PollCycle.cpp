#include "core/monitor/PollCycle.h"

#include "core/monitor/Archive.h"
#include "core/monitor/StationEventSource.h"
#include "core/monitor/StationEvents.h"
#include "core/platform/Logging.h"
#include "core/platform/Paths.h"

#include <QRegularExpression>
#include <limits>

namespace PollCycle {
namespace {

// A reason may quote an address such as ftp://user:password@host: the log never shows the
// user and password part.
QString withoutCredentials(QString text)
{
    static const QRegularExpression credentials(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)\\S*@"));
    return text.replace(credentials, QStringLiteral("\\1"));
}

} // namespace

void FailureReason::clear()
{
    m_step.clear();
    m_reason.clear();
}

bool FailureReason::fail(const QString& step, const QString& reason)
{
    if (m_step.isEmpty()) {
        m_step = step;
        m_reason = reason.isEmpty() ? QStringLiteral("no reason given") : reason;
    }
    return false;
}

bool FailureReason::check(const QString& step, const Outcome& outcome)
{
    return outcome.ok() || fail(step, outcome.error);
}

QString FailureReason::text() const
{
    return m_step.isEmpty() ? QStringLiteral("unknown step")
                            : m_step + QStringLiteral(": ") + m_reason;
}

void logFailedPoll(const QLoggingCategory& category, int camera, const FailureReason& reason,
                   const CountedFailure& failure, const QString& stopped, const StationEvent& facts)
{
    QString line = QStringLiteral("camera %1: poll failed at %2; %3 in a row")
                       .arg(camera)
                       .arg(withoutCredentials(reason.text()))
                       .arg(failure.count);
    if (failure.retryLimit)
        line +=
            QStringLiteral("; retry limit %1 reached, %2").arg(*failure.retryLimit).arg(stopped);
    qCWarning(category).noquote() << line;
    StationEvent event = facts;
    event.failures = failure.count;
    if (failure.retryLimit)
        event.retryLimit = *failure.retryLimit;
    StationEvents::pollFailed(camera, withoutCredentials(reason.text()), event);
}

StationEvent pollFacts(const CameraSettings& camera, const QString& archiveName)
{
    StationEvent facts;
    facts.internet = camera.IT_select != 0;
    facts.retryLimit = camera.Retry_limit;
    facts.place = camera.Shot_Point;
    facts.archivedPicture = archiveName.isEmpty() ? QString() : Paths::toHost(archiveName);
    return facts;
}

QString sessionUrl(const CameraSettings& camera)
{
    return QStringLiteral("ftp://") + camera.IjyouTutiFTPUser + QLatin1Char(':') +
           camera.IjyouTutiFTPPass + QLatin1Char('@') + camera.IjyouTutiFTPName;
}

CountedFailure countFailure(MonitorState& state, int camera)
{
    qint16& count = state.camera(camera).Retry_Count;
    if (count < std::numeric_limits<qint16>::max())
        ++count;
    CountedFailure failure;
    failure.count = count;
    for (const CameraSettings& settings : state.Cameras) {
        if (settings.Retry_Count == settings.Retry_limit) {
            failure.retryLimit = state.camera(camera).Retry_limit;
            count = 0;
            break;
        }
    }
    return failure;
}

AbnormalityPlan planAbnormality(bool markerFound, const CameraSettings& settings, int camera,
                                std::optional<qint32> capMb)
{
    AbnormalityPlan plan;
    plan.markerFound = markerFound;
    StationEvents::alarmState(lcMonitor(), camera, markerFound, settings.Shot_Point);
    if (!markerFound)
        return plan;
    const Module1::PreparedArchive abnormal =
        Module1::Prepare_Archive_File(settings.SaveIjyouFilePath, camera, capMb);
    if (!abnormal.ok()) {
        plan.prepared = Outcome::failure(abnormal.error);
        return plan;
    }
    plan.abnormalName = abnormal.name;
    plan.removeMarker = abnormal.deleted == 1;
    return plan;
}

void markerRemoved(const CameraSettings& settings, int camera)
{
    StationEvents::markerDeleted(lcMonitor(), camera, settings.Shot_Point);
}

} // namespace PollCycle
