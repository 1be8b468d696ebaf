// The FTP retrieval session of an Internet camera: change to the camera's folder, list it to
// look for the abnormality marker, close, then download the picture and the shooting
// information from the site's web address. Every command is waited for by pumping window
// events until the component reports completion or the 10-second Timer4 fires.

#include "core/monitor/Archive.h"
#include "core/monitor/PollCycle.h"
#include "core/platform/Paths.h"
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
    return m_commandWait->run(url, command) == FtpCommandWait::Result::Completed;
}

bool frmMain::ftpSession(const CameraSettings& camera, const QString& archiveName, bool cancelFirst)
{
    if (cancelFirst)
        Inet1->Cancel();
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
    return fetchShootingInfo(kTempPoint) && QFile::remove(Paths::toHost(kTempPoint));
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
        m_commandWait->response(), camera, Poll_Camera_No, Archive_Cap_MB,
        [this](bool shown) { showAlarm(shown); },
        [this, &url] { return runCommand(url, Module1::deleteMarkerCommand()); });
    if (!abnormality.ok)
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
    if (!ShareCopy::copyWithinStation(kTempPicture, camera.Image_Addr) ||
        !ShareCopy::copyWithinStation(camera.Image_Addr, archiveName))
        return false;
    if (!abnormalName.isEmpty() && !ShareCopy::copyWithinStation(archiveName, abnormalName))
        return false;
    return QFile::remove(Paths::toHost(kTempPicture));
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
    const QString address = Make_OpenURL(camera.OpenURLPass, camera.IjyouTutirmtDirFTP, remoteName);
    if (address.isEmpty())
        return false;
    const auto body = Inet1->OpenURL(address, InetTransfer::Kind::Bytes);
    if (!body)
        return false;
    QFile file(Paths::toHost(localFile));
    // A full disk shows at the flush: a cut picture must not pass for the fetched one.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(*body) == body->size() && file.flush();
}

bool frmMain::FTPDownLd()
{
    m_pollBusy = true;
    Poll_Camera_No = m_state.Camera_No;
    bool fetched = false;
    QString archiveName;
    if (Poll_Camera_No >= 1 && Poll_Camera_No <= 4) {
        const CameraSettings camera = m_state.camera(Poll_Camera_No);
        fetched = prepareArchive(camera, &archiveName) && fetchCamera(camera, archiveName, false) &&
                  loadPicture(camera.Image_Addr);
    }
    m_pollBusy = false;
    return fetched;
}
