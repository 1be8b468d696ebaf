// The multi-camera poll cycle: one fetch of camera N per tick of its Timer1(N), one cycle at a
// time for the whole window.

#include "core/monitor/Archive.h"
#include "core/monitor/PointFile.h"
#include "core/platform/ControlTimer.h"
#include "core/platform/EventWait.h"
#include "core/platform/Paths.h"
#include "core/platform/ShareCopy.h"
#include "core/platform/Timeouts.h"
#include "core/transfer/InetTransfer.h"
#include "gui/multi/Multi.h"

#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <cstdio>
#include <limits>

namespace {

constexpr int kWatchdogMs = 20000;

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
        Text2[camera]->hide();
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

    QString preparedLast = archiveName;
    const QString marker = Module1::markerPath(settings.SaveFilePass);
    if (Module1::File_Exists(marker)) {
        Label4[camera - 1]->show();
        const Module1::PreparedArchive abnormal =
            Module1::Prepare_Archive_File(settings.SaveIjyouFilePath, camera, Archive_Cap_MB);
        if (!abnormal.ok())
            return false;
        preparedLast = abnormal.name;
        if (abnormal.deleted == 1) {
            // The abnormality folder is full: the marker is taken away and the alarm cleared.
            if (!removeStationFile(marker))
                return false;
            Label4[camera - 1]->hide();
        } else if (!copyFromCamera(settings.CAM_Addr, abnormal.name)) {
            return false;
        }
    }

    if (settings.Point_en != 1)
        return true;
    // The picture is copied once more, so the file kept last matches the information read.
    return copyFromCamera(settings.CAM_Point, PointFile::localPath(camera)) &&
           copyFromCamera(settings.CAM_Addr, preparedLast) && showShootingInfo(camera);
}

bool Multi::pollFtp(int camera, const CameraSettings& settings, const QString& archiveName)
{
    Timer4[camera]->setInterval(Timeouts::scaled(kWatchdogMs));
    Timer4[camera]->setEnabled(false);
    m_sessionUrl[camera] = QStringLiteral("ftp://") + settings.IjyouTutiFTPUser + QLatin1Char(':') +
                           settings.IjyouTutiFTPPass + QLatin1Char('@') + settings.IjyouTutiFTPName;
    Inet1[camera]->setProtocol(InetTransfer::kFtp);

    if (!settings.IjyouTutirmtDirFTP.isEmpty() &&
        Run_Ftp_Command(camera, QStringLiteral("cd ") + settings.IjyouTutirmtDirFTP) !=
            CommandResult::Completed)
        return false;
    if (Run_Ftp_Command(camera, QStringLiteral("pwd")) != CommandResult::Completed)
        return false;

    const QString image = temporaryName(camera, "jpg");
    if (Run_Ftp_Command(camera, QStringLiteral("GET %1 %2").arg(settings.WEBCAM_Addr, image)) !=
        CommandResult::Completed)
        return false;
    const bool kept = copyWithinStation(image, settings.Image_Addr) &&
                      copyWithinStation(settings.Image_Addr, archiveName);
    if (!removeStationFile(image) || !kept)
        return false;

    Ftp_Response[camera].clear();
    if (Run_Ftp_Command(camera, QStringLiteral("ls ")) != CommandResult::Completed)
        return false;
    if (!ftpAbnormalityStep(camera, settings, archiveName))
        return false;

    if (settings.Point_en != 1)
        return true;
    const QString info = temporaryName(camera, "txt");
    if (Run_Ftp_Command(camera, QStringLiteral("GET %1 %2").arg(settings.WEBCAM_Point, info)) !=
        CommandResult::Completed)
        return false;
    const bool copied = copyWithinStation(info, PointFile::localPath(camera));
    return removeStationFile(info) && copied && showShootingInfo(camera);
}

bool Multi::ftpAbnormalityStep(int camera, const CameraSettings& settings,
                               const QString& archiveName)
{
    if (!Module1::listingHasMarker(Ftp_Response[camera]))
        return true;
    Label4[camera - 1]->show();
    const Module1::PreparedArchive abnormal =
        Module1::Prepare_Archive_File(settings.SaveIjyouFilePath, camera, Archive_Cap_MB);
    if (!abnormal.ok())
        return false;
    if (abnormal.deleted == 1) {
        // A marker the server did not delete is simply found again by the next cycle.
        if (Run_Ftp_Command(camera, Module1::deleteMarkerCommand()) == CommandResult::NotStarted)
            return false;
        Label4[camera - 1]->hide();
        return true;
    }
    return copyWithinStation(archiveName, abnormal.name);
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

Multi::CommandResult Multi::Run_Ftp_Command(int camera, const QString& command, QString* error)
{
    Ftp_Done[camera] = false;
    // Every command gets the whole watchdog time, also when the timer was still on.
    Timer4[camera]->setEnabled(false);
    Timer4[camera]->setEnabled(true);
    Ftp_TimedOut[camera] = false;
    if (!Inet1[camera]->Execute(m_sessionUrl[camera], command, error)) {
        Timer4[camera]->setEnabled(false);
        return CommandResult::NotStarted;
    }
    // Ended by this camera's own component (10, 11 or 12) or its own watchdog only.
    EventWait::pumpUntil(Ftp_Done[camera]);
    Timer4[camera]->setEnabled(false);
    return Ftp_TimedOut[camera] ? CommandResult::TimedOut : CommandResult::Completed;
}

void Multi::countFailure(int camera)
{
    Text2[camera]->show();
    qint16& count = m_state.camera(camera).Retry_Count;
    if (count < std::numeric_limits<qint16>::max())
        ++count; // a negative limit is never reached; the count stops short of overflowing
    Text2[camera]->setText(QString::number(count));
    for (const CameraSettings& settings : m_state.Cameras) {
        if (settings.Retry_Count == settings.Retry_limit) {
            stopOnCommunicationError(camera);
            return;
        }
    }
    Timer1[camera]->setEnabled(true);
}

void Multi::stopOnCommunicationError(int camera)
{
    for (QLineEdit* box : {Text7[camera], Text8[camera], Text9[camera], Text10[camera]})
        box->show();
    Text2[camera]->hide();
    CameraSettings& settings = m_state.camera(camera);
    Text10[camera]->setText(QString::number(settings.Retry_limit));
    settings.Retry_Count = 0;
    Timer1[camera]->setEnabled(false);
    setLamp(camera, false);
}

void Multi::closeSession(int camera)
{
    if (m_state.camera(camera).IT_select == 0)
        return;
    waitOutCommand(camera);
    QString error;
    if (Run_Ftp_Command(camera, QStringLiteral("close"), &error) == CommandResult::NotStarted)
        writeDiagnostic(Inet1[camera]->StillExecuting() ? kStillExecuting : kInvalidCall,
                        QStringLiteral("Inet1(%1)").arg(camera), error);
}

// A command given up by the watchdog may still be running, and "close" cannot start before it
// ends. The wait for it has the watchdog's bound; whatever still runs then is abandoned.
void Multi::waitOutCommand(int camera)
{
    if (!Inet1[camera]->StillExecuting())
        return;
    Ftp_Done[camera] = false;
    Timer4[camera]->setEnabled(false);
    Timer4[camera]->setEnabled(true);
    EventWait::pumpUntil(Ftp_Done[camera]);
    Timer4[camera]->setEnabled(false);
    if (Inet1[camera]->StillExecuting())
        Inet1[camera]->Cancel();
}

void Multi::endCycle(int camera)
{
    Timer4[camera]->setEnabled(false);
    Busy_Camera = 0;
    if (Close_Requested)
        emit endProgram();
}
