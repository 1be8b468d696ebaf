// The multi-camera poll cycle: one fetch of camera N per tick of its Timer1(N), one cycle at a
// time for the whole window.

#include "core/monitor/Archive.h"
#include "core/monitor/PointFile.h"
#include "core/monitor/PollCycle.h"
#include "core/monitor/StationEventSource.h"
#include "core/monitor/StationEvents.h"
#include "core/platform/ControlTimer.h"
#include "core/platform/Logging.h"
#include "core/platform/ShareCopy.h"
#include "core/transfer/InetTransfer.h"
#include "gui/multi/Multi.h"

#include <QLabel>

namespace {

// Error numbers of the diagnostic, as the transfer component's users know them.
constexpr int kStillExecuting = 35764;
constexpr int kInvalidCall = 5;

// Each camera has its own temporary files, so one camera's leftovers are never taken for
// another camera's download.
QString temporaryName(int camera, const char* extension)
{
    return QStringLiteral("temp%1.%2").arg(camera).arg(QLatin1String(extension));
}

// An error that ends a cycle without a count is shown to nobody; it goes to the log.
void writeDiagnostic(int number, const QString& source, const QString& description)
{
    qCWarning(lcMulti).noquote() << QStringLiteral("ｴﾗｰ番号 %1 %2 でｴﾗｰが発生しました。\n%3")
                                        .arg(number)
                                        .arg(source, description);
}

} // namespace

void Multi::Timer1_Timer(int camera)
{
    if (Busy_Camera != 0)
        return; // another cycle waits on the network: this tick is dropped, never queued
    Busy_Camera = static_cast<qint16>(camera);
    Timer1[camera]->setEnabled(false);
    const CameraSettings settings = m_state.camera(camera);
    m_failure.clear();
    m_archiveError.clear();

    // A folder that cannot be listed leaves no name; the copy to it then counts. A size that
    // is not a number archives without a cap, in the archive and the abnormality folder
    // alike, so no cap of an earlier poll can ever delete this camera's pictures.
    m_state.Archive_Cap_MB = Module1::archiveCapMb(settings.SaveFileSize);
    m_cycleCap = m_state.Archive_Cap_MB;
    const Module1::PreparedArchive archive =
        Module1::Prepare_Archive_File(settings.SaveFilePass, camera, m_cycleCap);
    const QString archiveName = archive.name;
    m_archiveError = archive.error;

    const bool fetched = settings.IT_select == 0 ? pollLan(camera, settings, archiveName)
                                                 : pollFtp(camera, settings, archiveName);
    if (fetched) {
        m_failureNotice[camera].hideCount();
        m_state.camera(camera).Retry_Count = 0;
    }
    if (fetched &&
        (loadPicture(camera, settings.Image_Addr) ||
         m_failure.fail(
             QStringLiteral("show picture"),
             QStringLiteral("%1 cannot be read as a picture").arg(settings.Image_Addr)))) {
        StationEvents::pollSucceeded(lcMulti(), camera,
                                     PollCycle::pollFacts(settings, archiveName));
        Timer1[camera]->setEnabled(true);
    } else
        countFailure(camera);
    closeSession(camera);
    endCycle(camera);
}

bool Multi::pollLan(int camera, const CameraSettings& settings, const QString& archiveName)
{
    if (!copyFromShare(QStringLiteral("copy picture"), settings.CAM_Addr, settings.Image_Addr) ||
        !copyFromShare(QStringLiteral("archive picture"), settings.CAM_Addr, archiveName))
        return false;
    const PollCycle::AbnormalityStep abnormality =
        PollCycle::lanAbnormalityStep(settings, camera, m_cycleCap, [this, camera](bool shown) {
            Label4[camera - 1]->setVisible(shown);
        });
    if (!m_failure.check(QStringLiteral("abnormality step"), abnormality.outcome))
        return false;
    if (settings.Point_en != 1)
        return true;
    // The picture is copied once more, so the file kept last matches the information read.
    const QString preparedLast =
        abnormality.abnormalName.isEmpty() ? archiveName : abnormality.abnormalName;
    return copyFromShare(QStringLiteral("copy shooting information"), settings.CAM_Point,
                         PointFile::localPath(camera), SafeFile::Content::AnyFile) &&
           copyFromShare(QStringLiteral("keep picture"), settings.CAM_Addr, preparedLast) &&
           showShootingInfo(camera);
}

bool Multi::pollFtp(int camera, const CameraSettings& settings, const QString& archiveName)
{
    FtpCommandWait& commands = *m_commandWait[camera];
    commands.resetWatchdog();
    m_sessionUrl[camera] = PollCycle::sessionUrl(settings);
    Inet1[camera]->setProtocol(InetTransfer::kFtp);

    if (!settings.IjyouTutirmtDirFTP.isEmpty() &&
        !commandCompleted(camera, QStringLiteral("cd ") + settings.IjyouTutirmtDirFTP))
        return false;
    if (!commandCompleted(camera, QStringLiteral("pwd")))
        return false;

    const QString image = temporaryName(camera, "jpg");
    if (!commandCompleted(camera, QStringLiteral("GET %1 %2").arg(settings.WEBCAM_Addr, image)))
        return false;
    const bool kept =
        copyStationFile(QStringLiteral("copy picture"), image, settings.Image_Addr) &&
        copyStationFile(QStringLiteral("archive picture"), settings.Image_Addr, archiveName);
    if (!removeStationFile(image) || !kept)
        return false;

    commands.clearResponse();
    if (!commandCompleted(camera, QStringLiteral("ls ")))
        return false;
    // A marker the server did not delete is simply found again by the next cycle, so only a
    // "DELETE" that cannot start fails the cycle.
    const PollCycle::AbnormalityStep abnormality = PollCycle::ftpAbnormalityStep(
        commands.response(), settings, camera, m_cycleCap,
        [this, camera](bool shown) { Label4[camera - 1]->setVisible(shown); },
        [this, camera] {
            return Run_Ftp_Command(camera, Module1::deleteMarkerCommand()) !=
                           FtpCommandWait::Result::NotStarted
                       ? Outcome::success()
                       : Outcome::failure(m_commandWait[camera]->failure());
        });
    if (!m_failure.check(QStringLiteral("abnormality step"), abnormality.outcome) ||
        (abnormality.keepsPicture() && !copyStationFile(QStringLiteral("keep abnormality picture"),
                                                        archiveName, abnormality.abnormalName)))
        return false;

    if (settings.Point_en != 1)
        return true;
    const QString info = temporaryName(camera, "txt");
    if (!commandCompleted(camera, QStringLiteral("GET %1 %2").arg(settings.WEBCAM_Point, info)))
        return false;
    const bool copied = copyStationFile(QStringLiteral("copy shooting information"), info,
                                        PointFile::localPath(camera), SafeFile::Content::AnyFile);
    return removeStationFile(info) && copied && showShootingInfo(camera);
}

bool Multi::showShootingInfo(int camera)
{
    QString error;
    const auto info = PointFile::read(PointFile::localPath(camera), &error);
    if (!info)
        return m_failure.fail(QStringLiteral("read shooting information"), error);
    Label1[camera]->setText(info->place);
    Label2[camera]->setText(info->time);
    return true;
}

// An empty target is an archive name that could not be prepared: that copy fails.
bool Multi::copyStationFile(const QString& step, const QString& from, const QString& to,
                            SafeFile::Content content)
{
    if (to.isEmpty())
        return m_failure.fail(step, m_archiveError);
    return m_failure.check(step, ShareCopy::copyWithinStation(from, to, content));
}

// Copies from the camera's share: bounded, so a share that stops answering cannot hold the
// window.
bool Multi::copyFromShare(const QString& step, const QString& from, const QString& to,
                          SafeFile::Content content)
{
    if (to.isEmpty())
        return m_failure.fail(step, m_archiveError);
    return m_failure.check(step, ShareCopy::copyFromCamera(from, to, content));
}

bool Multi::removeStationFile(const QString& path)
{
    return m_failure.check(QStringLiteral("remove ") + path, ShareCopy::removeWithinStation(path));
}

// A command that timed out or could not start fails the cycle. An FTP error does not by
// itself (the file the command should have produced is then missing), but it is the reason
// the log gives when the cycle fails later.
bool Multi::commandCompleted(int camera, const QString& command)
{
    const bool completed = Run_Ftp_Command(camera, command) == FtpCommandWait::Result::Completed;
    const QString& failure = m_commandWait[camera]->failure();
    if (!failure.isEmpty())
        m_failure.fail(command, failure);
    return completed;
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
    PollCycle::logFailedPoll(lcMulti(), camera, m_failure, failure,
                             QStringLiteral("camera stopped"));
    if (!failure.retryLimit) {
        Timer1[camera]->setEnabled(true);
        return;
    }
    m_failureNotice[camera].showRetryStop(*failure.retryLimit);
    StationEvents::communicationErrorStop(lcMulti(), camera, *failure.retryLimit,
                                          m_state.camera(camera).Shot_Point);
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
                        QStringLiteral("Inet1(%1)").arg(camera),
                        QStringLiteral("camera %1, close: %2").arg(camera).arg(error));
}

void Multi::endCycle(int camera)
{
    Timer4[camera]->setEnabled(false);
    Busy_Camera = 0;
    if (Close_Requested)
        emit endProgram();
}
