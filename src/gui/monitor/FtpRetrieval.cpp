// The FTP retrieval session of an Internet camera: change to the camera's folder, list it to
// look for the abnormality marker, close, then download the picture and the shooting
// information from the site's web address. Every command is waited for by pumping window
// events until the component reports completion or the 10-second Timer4 fires.

#include "core/monitor/Archive.h"
#include "core/monitor/PollCycle.h"
#include "core/platform/Logging.h"
#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"
#include "core/platform/ShareCopy.h"
#include "core/transfer/DownloadAddress.h"
#include "core/transfer/FtpCommandWait.h"
#include "core/transfer/InetTransfer.h"
#include "gui/monitor/frmMain.h"

#include <QFile>

namespace {

const QString kTempPicture = QStringLiteral("temp.jpg");
const QString kTempPoint = QStringLiteral("temp2.txt");

} // namespace

// One command of the session: false when it could not start or timed out.
bool frmMain::runCommand(const QString& url, const QString& command)
{
    return m_commandWait->run(url, command) == FtpCommandWait::Result::Completed ||
           m_failure.fail(command, m_commandWait->failure());
}

bool frmMain::ftpSession(const CameraSettings& camera, const QString& archiveName, bool cancelFirst)
{
    if (cancelFirst)
        Inet1->Cancel();
    m_commandWait->resetWatchdog();
    Inet1->setProtocol(InetTransfer::kFtp);
    const QString url = PollCycle::sessionUrl(camera);
    QString abnormalName;
    if (!ftpListingSteps(camera, url, &abnormalName)) {
        failureBranch(url);
        return false;
    }
    Inet1->Cancel();
    if (!GetFile_OpenURL(camera, camera.WEBCAM_Addr, kTempPicture)) {
        failureBranch(url);
        return false;
    }
    if (!storeFetchedFiles(camera, archiveName, abnormalName))
        return false;
    if (camera.Point_en != 1)
        return true;
    if (!GetFile_OpenURL(camera, camera.WEBCAM_Point, kTempPoint)) {
        failureBranch(url);
        return false;
    }
    // The local copy is read and shown before the temporary file goes.
    return fetchShootingInfo(kTempPoint) &&
           m_failure.check(QStringLiteral("remove ") + kTempPoint,
                           ShareCopy::removeWithinStation(kTempPoint));
}

// "cd", "ls " with the abnormality step, and "close", on one connection.
bool frmMain::ftpListingSteps(const CameraSettings& camera, const QString& url,
                              QString* abnormalName)
{
    if (!camera.IjyouTutirmtDirFTP.isEmpty() &&
        !runCommand(url, QStringLiteral("cd ") + camera.IjyouTutirmtDirFTP))
        return false;
    m_commandWait->clearResponse();
    if (!runCommand(url, QStringLiteral("ls ")))
        return false;
    // The abnormality copy waits until the picture is fetched, after "close".
    const PollCycle::AbnormalityStep abnormality = PollCycle::ftpAbnormalityStep(
        m_commandWait->response(), camera, Poll_Camera_No, m_pollCap,
        [this](bool shown) { showAlarm(shown); },
        [this, &url] {
            return runCommand(url, Module1::deleteMarkerCommand())
                       ? Outcome::success()
                       : Outcome::failure(m_commandWait->failure());
        });
    if (!m_failure.check(QStringLiteral("abnormality step"), abnormality.outcome))
        return false;
    if (abnormality.keepsPicture())
        *abnormalName = abnormality.abnormalName;
    return runCommand(url, QStringLiteral("close"));
}

// The downloaded picture becomes the display file and is archived; the connection is closed
// already, so a failure here skips the "quit".
bool frmMain::storeFetchedFiles(const CameraSettings& camera, const QString& archiveName,
                                const QString& abnormalName)
{
    if (!m_failure.check(QStringLiteral("copy picture"),
                         ShareCopy::copyWithinStation(kTempPicture, camera.Image_Addr,
                                                      SafeFile::Content::Picture)) ||
        !m_failure.check(QStringLiteral("archive picture"),
                         ShareCopy::copyWithinStation(camera.Image_Addr, archiveName,
                                                      SafeFile::Content::Picture)))
        return false;
    if (!abnormalName.isEmpty() &&
        !m_failure.check(
            QStringLiteral("keep abnormality picture"),
            ShareCopy::copyWithinStation(archiveName, abnormalName, SafeFile::Content::Picture)))
        return false;
    return m_failure.check(QStringLiteral("remove ") + kTempPicture,
                           ShareCopy::removeWithinStation(kTempPicture));
}

// Lets the command in progress finish or time out, then ends the connection.
void frmMain::failureBranch(const QString& url)
{
    m_commandWait->completionWait();
    m_commandWait->start(url, QStringLiteral("quit")); // an error here changes nothing
    m_commandWait->completionWait();
}

bool frmMain::GetFile_OpenURL(const CameraSettings& camera, const QString& remoteName,
                              const QString& localFile)
{
    const QString step = QStringLiteral("download ") + remoteName;
    const QString address = Make_OpenURL(camera.OpenURLPass, camera.IjyouTutirmtDirFTP, remoteName);
    if (address.isEmpty())
        return m_failure.fail(step, QStringLiteral("the site has no web address"));
    QString error;
    const auto body = Inet1->OpenURL(address, InetTransfer::Kind::Bytes, &error);
    if (!body)
        return m_failure.fail(step, error);
    return m_failure.check(
        step, SafeFile::save(Paths::toHost(localFile), *body, false, SafeFile::Flush::Lazy));
}

bool frmMain::FTPDownLd()
{
    m_pollBusy = true;
    Poll_Camera_No = m_state.Camera_No;
    m_failure.clear();
    bool fetched = false;
    QString archiveName;
    if (MonitorState::isCameraNumber(Poll_Camera_No)) {
        const CameraSettings camera = m_state.camera(Poll_Camera_No);
        fetched = prepareArchive(camera, &archiveName) && fetchCamera(camera, archiveName, false) &&
                  showFetchedPicture(camera);
        if (!fetched && !m_failure.isEmpty())
            qCWarning(lcMonitor).noquote()
                << QStringLiteral("camera %1: picture capture failed at %2")
                       .arg(Poll_Camera_No)
                       .arg(m_failure.text());
    }
    m_pollBusy = false;
    return fetched;
}
