// The main window's monitoring poll: one fetch of the camera in view per tick of Timer1.

#include "core/monitor/Archive.h"
#include "core/monitor/PointFile.h"
#include "core/monitor/PollCycle.h"
#include "core/monitor/StationEventSource.h"
#include "core/monitor/StationEvents.h"
#include "core/platform/Logging.h"
#include "core/platform/ShareCopy.h"
#include "gui/monitor/frmMain.h"

void frmMain::Timer1_Timer()
{
    if (m_pollBusy)
        return; // a tick during a poll is dropped, never queued
    m_pollBusy = true;
    Poll_Camera_No = m_state.Camera_No;
    m_failure.clear();
    QString archiveName;
    if (!MonitorState::isCameraNumber(Poll_Camera_No) ||
        !prepareArchive(m_state.camera(Poll_Camera_No), &archiveName)) {
        endPoll(); // nothing fetched, nothing counted
        return;
    }
    // The poll works on a copy: a settings save during an FTP wait takes effect next time.
    const CameraSettings camera = m_state.camera(Poll_Camera_No);
    const bool success = fetchCamera(camera, archiveName, true) && showFetchedPicture(camera);
    if (success) {
        StationEvents::pollSucceeded(lcMonitor(), Poll_Camera_No,
                                     PollCycle::pollFacts(camera, archiveName));
        m_failureNotice.hideCount();
        m_state.camera(Poll_Camera_No).Retry_Count = 0;
    } else {
        countFailure();
    }
    emit pollCompleted(Poll_Camera_No, success);
    endPoll();
}

bool frmMain::prepareArchive(const CameraSettings& camera, QString* archiveName)
{
    m_state.Archive_Cap_MB = Module1::archiveCapMb(camera.SaveFileSize);
    m_pollCap = m_state.Archive_Cap_MB;
    if (!m_pollCap) {
        qCInfo(lcMonitor).noquote()
            << QStringLiteral("camera %1: poll ended without a count: archive size \"%2\" is "
                              "not a number")
                   .arg(Poll_Camera_No)
                   .arg(camera.SaveFileSize);
        return false;
    }
    const Module1::PreparedArchive archive =
        Module1::Prepare_Archive_File(camera.SaveFilePass, Poll_Camera_No, m_pollCap);
    *archiveName = archive.name;
    if (!archive.ok())
        qCInfo(lcMonitor).noquote() << QStringLiteral("camera %1: poll ended without a count: %2")
                                           .arg(Poll_Camera_No)
                                           .arg(archive.error);
    return archive.ok();
}

bool frmMain::showFetchedPicture(const CameraSettings& camera)
{
    return loadPicture(camera.Image_Addr) ||
           m_failure.fail(QStringLiteral("show picture"),
                          QStringLiteral("%1 cannot be read as a picture").arg(camera.Image_Addr));
}

bool frmMain::fetchCamera(const CameraSettings& camera, const QString& archiveName,
                          bool cancelFirst)
{
    if (camera.IT_select == 0)
        return pollLan(camera, archiveName);
    return ftpSession(camera, archiveName, cancelFirst);
}

bool frmMain::pollLan(const CameraSettings& camera, const QString& archiveName)
{
    if (!m_failure.check(QStringLiteral("copy picture"),
                         ShareCopy::copyFromCamera(camera.CAM_Addr, camera.Image_Addr,
                                                   SafeFile::Content::Picture)) ||
        !m_failure.check(QStringLiteral("archive picture"),
                         ShareCopy::copyWithinStation(camera.Image_Addr, archiveName,
                                                      SafeFile::Content::Picture)))
        return false;
    const PollCycle::AbnormalityStep abnormality = PollCycle::lanAbnormalityStep(
        camera, Poll_Camera_No, m_pollCap, [this](bool shown) { showAlarm(shown); });
    if (!m_failure.check(QStringLiteral("abnormality step"), abnormality.outcome))
        return false;
    return camera.Point_en != 1 || fetchShootingInfo(camera.CAM_Point);
}

// Copies the site's point.txt to the camera's local copy and shows place and time.
bool frmMain::fetchShootingInfo(const QString& sourcePath)
{
    const QString local = PointFile::localPath(Poll_Camera_No);
    if (!m_failure.check(QStringLiteral("copy shooting information"),
                         ShareCopy::copyFromCamera(sourcePath, local)))
        return false;
    QString error;
    const auto info = PointFile::read(local, &error);
    if (!info)
        return m_failure.fail(QStringLiteral("read shooting information"), error);
    showShootingInfo(info->place, info->time);
    return true;
}

// At the retry limit of any camera the whole station stops with the notice.
void frmMain::countFailure()
{
    const PollCycle::CountedFailure failure = PollCycle::countFailure(m_state, Poll_Camera_No);
    m_failureNotice.showCount(failure.count);
    PollCycle::logFailedPoll(lcMonitor(), Poll_Camera_No, m_failure, failure,
                             QStringLiteral("monitoring stopped"));
    if (!failure.retryLimit)
        return;
    m_failureNotice.showRetryStop(*failure.retryLimit);
    StationEvents::communicationErrorStop(lcMonitor(), Poll_Camera_No, *failure.retryLimit,
                                          m_state.camera(Poll_Camera_No).Shot_Point);
    stopMonitoring();
    showShootingInfo(kNoPlace, kNoTime);
}

void frmMain::endPoll()
{
    m_pollBusy = false;
    if (m_exitRequested)
        emit endProgram();
}
