// The main window's monitoring poll: one fetch of the camera in view per tick of Timer1.

#include "core/monitor/Archive.h"
#include "core/monitor/PointFile.h"
#include "core/platform/ControlTimer.h"
#include "core/platform/Paths.h"
#include "core/platform/ShareCopy.h"
#include "gui/monitor/frmMain.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <limits>

void frmMain::Timer1_Timer()
{
    if (m_pollBusy)
        return; // a tick during a poll is dropped, never queued
    m_pollBusy = true;
    Poll_Camera_No = m_state.Camera_No;
    QString archiveName;
    if (Poll_Camera_No < 1 || Poll_Camera_No > 4 ||
        !prepareArchive(m_state.camera(Poll_Camera_No), &archiveName)) {
        endPoll(); // nothing fetched, nothing counted
        return;
    }
    // The poll works on a copy: a settings save during an FTP wait takes effect next time.
    const CameraSettings camera = m_state.camera(Poll_Camera_No);
    const bool success = fetchCamera(camera, archiveName, true) && loadPicture(camera.Image_Addr);
    if (success) {
        Text6->hide();
        m_state.camera(Poll_Camera_No).Retry_Count = 0;
    } else {
        countFailure();
    }
    emit pollCompleted(Poll_Camera_No, success);
    endPoll();
}

bool frmMain::prepareArchive(const CameraSettings& camera, QString* archiveName)
{
    const auto cap = Module1::archiveCapMb(camera.SaveFileSize);
    if (!cap)
        return false;
    Archive_Cap_MB = *cap;
    const Module1::PreparedArchive archive =
        Module1::Prepare_Archive_File(camera.SaveFilePass, Poll_Camera_No, Archive_Cap_MB);
    *archiveName = archive.name;
    return archive.ok();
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
    if (!ShareCopy::copyFromCamera(camera.CAM_Addr, camera.Image_Addr) ||
        !ShareCopy::copyWithinStation(camera.Image_Addr, archiveName))
        return false;
    if (!abnormalityStepLan(camera))
        return false;
    return camera.Point_en != 1 || fetchShootingInfo(camera.CAM_Point);
}

bool frmMain::abnormalityStepLan(const CameraSettings& camera)
{
    const QString marker = Module1::markerPath(camera.SaveFilePass);
    if (!Module1::File_Exists(marker))
        return true;
    const Module1::PreparedArchive abnormal = raiseAlarm(camera);
    if (!abnormal.ok())
        return false;
    if (abnormal.deleted == 1) {
        // The abnormality folder is full: the marker is taken away and the alarm cleared.
        if (!QFile::remove(Paths::toHost(marker)))
            return false;
        Label4->hide();
        return true;
    }
    return bool(ShareCopy::copyFromCamera(camera.CAM_Addr, abnormal.name));
}

// The marker was found: the alarm goes up and this poll's abnormality picture is named.
Module1::PreparedArchive frmMain::raiseAlarm(const CameraSettings& camera)
{
    Label4->show();
    return Module1::Prepare_Archive_File(camera.SaveIjyouFilePath, Poll_Camera_No, Archive_Cap_MB);
}

// Copies the site's point.txt to the camera's local copy and shows place and time.
bool frmMain::fetchShootingInfo(const QString& sourcePath)
{
    const QString local = PointFile::localPath(Poll_Camera_No);
    if (!ShareCopy::copyFromCamera(sourcePath, local))
        return false;
    QString error;
    const auto info = PointFile::read(local, &error);
    if (!info)
        return false;
    showShootingInfo(info->place, info->time);
    return true;
}

void frmMain::countFailure()
{
    Text6->show();
    qint16& count = m_state.camera(Poll_Camera_No).Retry_Count;
    if (count < std::numeric_limits<qint16>::max())
        ++count; // a negative limit is never reached; the count stops short of overflowing
    Text6->setText(QString::number(count));
    for (const CameraSettings& camera : m_state.Cameras) {
        if (camera.Retry_Count == camera.Retry_limit) {
            stopOnCommunicationError();
            return;
        }
    }
}

void frmMain::stopOnCommunicationError()
{
    for (QLineEdit* box : {Text7, Text8, Text9, Text10})
        box->show();
    CameraSettings& camera = m_state.camera(Poll_Camera_No);
    Text10->setText(QString::number(camera.Retry_limit));
    camera.Retry_Count = 0;
    Text6->hide();
    setCameraButtonsLocked(false);
    m_state.Monitor_Run = 0;
    applyRunningLook(false);
    Timer1->setEnabled(false);
    Timer3->setEnabled(false);
    showShootingInfo(kNoPlace, kNoTime);
}

void frmMain::endPoll()
{
    m_pollBusy = false;
    if (m_exitRequested)
        emit endProgram();
}
