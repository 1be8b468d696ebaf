#include "core/monitor/PollCycle.h"

#include "core/monitor/Archive.h"
#include "core/platform/Paths.h"
#include "core/platform/ShareCopy.h"

#include <QFile>
#include <limits>

namespace PollCycle {
namespace {

// The abnormality step of both kinds of site: a marker raises the alarm and names this poll's
// abnormality file, which keeps the picture, unless the abnormality folder is full: then its
// oldest picture goes, the marker is removed and the alarm cleared.
AbnormalityStep abnormalityStep(bool markerFound, const CameraSettings& settings, int camera,
                                qint32 capMb, const ShowAlarm& showAlarm,
                                const std::function<bool()>& removeMarker,
                                const std::function<bool(const QString&)>& keepPicture)
{
    AbnormalityStep step;
    if (!markerFound)
        return step;
    showAlarm(true);
    const Module1::PreparedArchive abnormal =
        Module1::Prepare_Archive_File(settings.SaveIjyouFilePath, camera, capMb);
    if (!abnormal.ok()) {
        step.ok = false;
        return step;
    }
    step.abnormalName = abnormal.name;
    if (abnormal.deleted != 1) {
        step.ok = keepPicture(abnormal.name);
        return step;
    }
    step.markerRemoved = true;
    step.ok = removeMarker();
    if (step.ok)
        showAlarm(false);
    return step;
}

} // namespace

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

AbnormalityStep lanAbnormalityStep(const CameraSettings& settings, int camera, qint32 capMb,
                                   const ShowAlarm& showAlarm)
{
    const QString marker = Module1::markerPath(settings.SaveFilePass);
    return abnormalityStep(
        Module1::File_Exists(marker), settings, camera, capMb, showAlarm,
        [&marker] { return QFile::remove(Paths::toHost(marker)); },
        [&settings](const QString& name) {
            return ShareCopy::copyFromCamera(settings.CAM_Addr, name).ok();
        });
}

AbnormalityStep ftpAbnormalityStep(const QString& listing, const CameraSettings& settings,
                                   int camera, qint32 capMb, const ShowAlarm& showAlarm,
                                   const std::function<bool()>& deleteMarker)
{
    return abnormalityStep(Module1::listingHasMarker(listing), settings, camera, capMb, showAlarm,
                           deleteMarker, [](const QString&) { return true; });
}

} // namespace PollCycle
