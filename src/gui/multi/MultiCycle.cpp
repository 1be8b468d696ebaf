// The multi-camera poll cycle: one fetch of camera N per tick of its Timer1(N), one cycle at a
// time for the whole window.

#include "core/monitor/Archive.h"
#include "core/monitor/PointFile.h"
#include "core/monitor/PollCycle.h"
#include "core/platform/ControlTimer.h"
#include "core/platform/Paths.h"
#include "core/platform/ShareCopy.h"
#include "core/transfer/InetTransfer.h"
#include "gui/multi/Multi.h"

#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <cstdio>

namespace {

// Error numbers of the diagnostic, as the transfer component's users know them.
constexpr int kStillExecuting = 35764;
constexpr int kInvalidCall = 5;

// An empty target is an archive name that could not be prepared: that copy fails.
bool copyWithinStation(const QString& from, const QString& to)
{
    return !to.isEmpty() && ShareCopy::copyWithinStation(from, to).ok();
}

// Copies from the camera's share: bounded, so a share that stops answering cannot hold the
// window.
bool copyFromCamera(const QString& from, const QString& to)
{
    return !to.isEmpty() && ShareCopy::copyFromCamera(from, to).ok();
}

bool removeStationFile(const QString& path)
{
    return QFile::remove(Paths::toHost(path));
}

// Each camera has its own temporary files, so one camera's leftovers are never taken for
// another camera's download.
QString temporaryName(int camera, const char* extension)
{
    return QStringLiteral("temp%1.%2").arg(camera).arg(QLatin1String(extension));
}

// An error that ends a cycle without a count is shown to nobody; it goes to the log.
void writeDiagnostic(int number, const QString& source, const QString& description)
{
    const QString text = QStringLiteral("ｴﾗｰ番号 %1 %2 でｴﾗｰが発生しました。\n%3")
                             .arg(number)
                             .arg(source, description);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

void Multi::Timer1_Timer(int camera)
{
    if (Busy_Camera != 0)
        return; // another cycle waits on the network: this tick is dropped, never queued
    Busy_Camera = static_cast<qint16>(camera);
    Timer1[camera]->setEnabled(false);
    const CameraSettings settings = m_state.camera(camera);

    // A folder that cannot be listed leaves no name; the copy to it then counts. A size that
    // is not a number archives without a cap, so the cap of some earlier poll of another
    // camera can never delete this camera's pictures.
    QString archiveName;
    if (const auto cap = Module1::archiveCapMb(settings.SaveFileSize)) {
        Archive_Cap_MB = *cap;
        archiveName =
            Module1::Prepare_Archive_File(settings.SaveFilePass, camera, Archive_Cap_MB).name;
    } else {
        archiveName =
            Module1::archiveFileName(settings.SaveFilePass, camera, QDateTime::currentDateTime());
    }

    const bool fetched = settings.IT_select == 0 ? pollLan(camera, settings, archiveName)
                                                 : pollFtp(camera, settings, archiveName);
    if (fetched) {
        m_failureNotice[camera].hideCount();
        m_state.camera(camera).Retry_Count = 0;
    }
    if (fetched && loadPicture(camera, settings.Image_Addr))
        Timer1[camera]->setEnabled(true);
    else
        countFailure(camera);
    closeSession(camera);
    endCycle(camera);
}

bool Multi::pollLan(int camera, const CameraSettings& settings, const QString& archiveName)
{
    if (!copyFromCamera(settings.CAM_Addr, settings.Image_Addr) ||
        !copyFromCamera(settings.CAM_Addr, archiveName))
        return false;
    const PollCycle::AbnormalityStep abnormality =
        PollCycle::lanAbnormalityStep(settings, camera, Archive_Cap_MB, [this, camera](bool shown) {
            Label4[camera - 1]->setVisible(shown);
        });
    if (!abnormality.ok)
        return false;
    if (settings.Point_en != 1)
        return true;
    // The picture is copied once more, so the file kept last matches the information read.
    const QString preparedLast =
        abnormality.abnormalName.isEmpty() ? archiveName : abnormality.abnormalName;
    return copyFromCamera(settings.CAM_Point, PointFile::localPath(camera)) &&
           copyFromCamera(settings.CAM_Addr, preparedLast) && showShootingInfo(camera);
}

bool Multi::pollFtp(int camera, const CameraSettings& settings, const QString& archiveName)
{
    FtpCommandWait& commands = *m_commandWait[camera];
    commands.resetWatchdog();
    m_sessionUrl[camera] = PollCycle::sessionUrl(settings);
    Inet1[camera]->setProtocol(InetTransfer::kFtp);

    if (!settings.IjyouTutirmtDirFTP.isEmpty() &&
        Run_Ftp_Command(camera, QStringLiteral("cd ") + settings.IjyouTutirmtDirFTP) !=
            FtpCommandWait::Result::Completed)
        return false;
    if (Run_Ftp_Command(camera, QStringLiteral("pwd")) != FtpCommandWait::Result::Completed)
        return false;

    const QString image = temporaryName(camera, "jpg");
    if (Run_Ftp_Command(camera, QStringLiteral("GET %1 %2").arg(settings.WEBCAM_Addr, image)) !=
        FtpCommandWait::Result::Completed)
        return false;
    const bool kept = copyWithinStation(image, settings.Image_Addr) &&
                      copyWithinStation(settings.Image_Addr, archiveName);
    if (!removeStationFile(image) || !kept)
        return false;

    commands.clearResponse();
    if (Run_Ftp_Command(camera, QStringLiteral("ls ")) != FtpCommandWait::Result::Completed)
        return false;
    // A marker the server did not delete is simply found again by the next cycle, so only a
    // "DELETE" that cannot start fails the cycle.
    const PollCycle::AbnormalityStep abnormality = PollCycle::ftpAbnormalityStep(
        commands.response(), settings, camera, Archive_Cap_MB,
        [this, camera](bool shown) { Label4[camera - 1]->setVisible(shown); },
        [this, camera] {
            return Run_Ftp_Command(camera, Module1::deleteMarkerCommand()) !=
                   FtpCommandWait::Result::NotStarted;
        });
    if (!abnormality.ok ||
        (abnormality.keepsPicture() && !copyWithinStation(archiveName, abnormality.abnormalName)))
        return false;

    if (settings.Point_en != 1)
        return true;
    const QString info = temporaryName(camera, "txt");
    if (Run_Ftp_Command(camera, QStringLiteral("GET %1 %2").arg(settings.WEBCAM_Point, info)) !=
        FtpCommandWait::Result::Completed)
        return false;
    const bool copied = copyWithinStation(info, PointFile::localPath(camera));
    return removeStationFile(info) && copied && showShootingInfo(camera);
}

bool Multi::showShootingInfo(int camera)
{
    QString error;
    const auto info = PointFile::read(PointFile::localPath(camera), &error);
    if (!info)
        return false;
    Label1[camera]->setText(info->place);
    Label2[camera]->setText(info->time);
    return true;
}

// Ended by this camera's own component (10, 11 or 12) or its own watchdog only.
FtpCommandWait::Result Multi::Run_Ftp_Command(int camera, const QString& command, QString* error)
{
    return m_commandWait[camera]->run(m_sessionUrl[camera], command, error);
}

// At the retry limit of any camera only the polled camera stops, with the notice in its pane.
void Multi::countFailure(int camera)
{
    const PollCycle::CountedFailure failure = PollCycle::countFailure(m_state, camera);
    m_failureNotice[camera].showCount(failure.count);
    if (!failure.retryLimit) {
        Timer1[camera]->setEnabled(true);
        return;
    }
    m_failureNotice[camera].showRetryStop(*failure.retryLimit);
    stopCamera(camera);
}

void Multi::closeSession(int camera)
{
    if (m_state.camera(camera).IT_select == 0)
        return;
    m_commandWait[camera]->waitOutRunningCommand();
    QString error;
    if (Run_Ftp_Command(camera, QStringLiteral("close"), &error) ==
        FtpCommandWait::Result::NotStarted)
        writeDiagnostic(Inet1[camera]->StillExecuting() ? kStillExecuting : kInvalidCall,
                        QStringLiteral("Inet1(%1)").arg(camera), error);
}

void Multi::endCycle(int camera)
{
    Timer4[camera]->setEnabled(false);
    Busy_Camera = 0;
    if (Close_Requested)
        emit endProgram();
}
