#include "core/monitor/CameraPoller.h"

#include "core/monitor/Archive.h"
#include "core/monitor/StationEventSource.h"
#include "core/platform/Logging.h"
#include "core/platform/Paths.h"
#include "core/platform/ShareCopy.h"
#include "core/transfer/DownloadAddress.h"
#include "core/transfer/FtpCommandWait.h"
#include "core/transfer/InetTransfer.h"
#include "core/transfer/TransferCodes.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

namespace {

// The watchdogs of the two windows' FTP commands.
constexpr int kMainWatchdogMs = 10'000;
constexpr int kMultiWatchdogMs = 20'000;

// An error that ends a cycle without a count is shown to nobody; it goes to the log.
void writeDiagnostic(const QLoggingCategory& category, int number, const QString& source,
                     const QString& description)
{
    qCWarning(category).noquote() << QStringLiteral("ｴﾗｰ番号 %1 %2 でｴﾗｰが発生しました。\n%3")
                                         .arg(number)
                                         .arg(source, description);
}

// A continuation of the poll, dropped when the poll is gone by the time it comes.
template <typename Step> auto guarded(CameraPoller* poller, Step step)
{
    return [self = QPointer<CameraPoller>(poller), step = std::move(step)](auto&&... args) {
        if (self)
            step(std::forward<decltype(args)>(args)...);
    };
}

} // namespace

PollProfile PollProfile::mainWindow()
{
    PollProfile profile;
    profile.session = Session::ListThenDownload;
    profile.watchdogMs = kMainWatchdogMs;
    profile.ftpErrorEndsWait = false;
    profile.uncappedEndsQuietly = true;
    profile.cancelFirst = true;
    profile.temporariesPerCamera = false;
    profile.category = &lcMonitor;
    profile.stopped = QStringLiteral("monitoring stopped");
    return profile;
}

PollProfile PollProfile::pictureCapture()
{
    PollProfile profile = mainWindow();
    profile.cancelFirst = false;
    return profile;
}

PollProfile PollProfile::multiCamera()
{
    PollProfile profile;
    profile.session = Session::GetInSession;
    profile.watchdogMs = kMultiWatchdogMs;
    profile.ftpErrorEndsWait = true;
    profile.uncappedEndsQuietly = false;
    profile.cancelFirst = false;
    profile.temporariesPerCamera = true;
    profile.category = &lcMulti;
    profile.stopped = QStringLiteral("camera stopped");
    return profile;
}

// One camera's leftovers are never taken for another camera's download.
QString PollProfile::temporaryPicture(int camera) const
{
    return temporariesPerCamera ? QStringLiteral("temp%1.jpg").arg(camera)
                                : QStringLiteral("temp.jpg");
}

QString PollProfile::temporaryPoint(int camera) const
{
    return temporariesPerCamera ? QStringLiteral("temp%1.txt").arg(camera)
                                : QStringLiteral("temp2.txt");
}

PollFault PollFault::archiveFolder(const QString& stationFolder)
{
    return {QStringLiteral("保存エラ－"),
            QStringLiteral("保存フォルダに書き込めません: %1").arg(Paths::toHost(stationFolder))};
}

PollFault PollFault::loginRefused(const QString& reason)
{
    return {QStringLiteral("ログインエラ－"), reason};
}

StationEvent PollOutcome::facts() const
{
    StationEvent facts = PollCycle::pollFacts(settings, archived ? archiveName : QString());
    if (shootingInfo) {
        facts.place = shootingInfo->place;
        facts.shotTime = shootingInfo->time;
    }
    return facts;
}

CameraPoller::CameraPoller(int camera, const CameraSettings& settings, const PollProfile& profile,
                           FtpCommandWait* commands, InetTransfer* transfer, QObject* parent)
    : QObject(parent), m_profile(profile), m_commands(commands), m_transfer(transfer)
{
    m_outcome.camera = camera;
    m_outcome.settings = settings;
}

CameraPoller::~CameraPoller()
{
    if (!m_finished && m_commands)
        m_commands->abandonWait();
}

void CameraPoller::start()
{
    // Started from the next event, so that the window hears of the end after it has returned.
    QTimer::singleShot(0, this, [this] {
        if (!prepareArchive())
            return;
        if (!internet())
            pollLan();
        else if (m_profile.session == PollProfile::Session::ListThenDownload)
            listingSession();
        else
            getSession();
    });
}

// The poll's cap comes from its own settings: a size that is not a number is no cap, so no
// cap another poll left behind can ever delete this camera's pictures. False when the poll has
// ended already: quietly for no cap (main window), as a counted failure for an archive folder
// that cannot be used (missing, unreadable, its oldest picture not deletable).
bool CameraPoller::prepareArchive()
{
    const CameraSettings& settings = m_outcome.settings;
    const int camera = m_outcome.camera;
    m_cap = Module1::archiveCapMb(settings.SaveFileSize);
    if (!m_cap && m_profile.uncappedEndsQuietly) {
        qCInfo(m_profile.category()).noquote()
            << QStringLiteral("camera %1: poll ended without a count: archive size \"%2\" is "
                              "not a number")
                   .arg(camera)
                   .arg(settings.SaveFileSize);
        finish(PollOutcome::Result::EndedQuietly);
        return false;
    }
    m_archive = Module1::Prepare_Archive_File(settings.SaveFilePass, camera, m_cap);
    m_outcome.archiveName = m_archive.name;
    if (m_archive.ok())
        return true;
    archiveFolderFailed(QStringLiteral("prepare archive"), settings.SaveFilePass, m_archive.error);
    finish(PollOutcome::Result::Failed);
    return false;
}

void CameraPoller::archiveFolderFailed(const QString& step, const QString& folder,
                                       const QString& error)
{
    m_outcome.failure.fail(step, error);
    if (m_outcome.fault.isEmpty())
        m_outcome.fault = PollFault::archiveFolder(folder);
}

// ---- LAN ----

// The site's picture is read once: the display file, the archive picture and the abnormality
// picture are written from those bytes, and the window decodes them, so every file of the poll
// holds the picture shown.
void CameraPoller::pollLan()
{
    readFromShare(QStringLiteral("copy picture"), m_outcome.settings.CAM_Addr,
                  SafeFile::Content::Picture, [this](const QByteArray& picture) {
                      m_outcome.pictureBytes = picture;
                      if (!writeFile(QStringLiteral("copy picture"), m_outcome.settings.Image_Addr,
                                     picture) ||
                          !writeArchive(picture)) {
                          fail();
                          return;
                      }
                      lanAbnormality([this] {
                          lanShootingInfo([this] { finish(PollOutcome::Result::Fetched); });
                      });
                  });
}

// A marker in the camera's archive folder: the site's picture is kept in the abnormality
// folder, or, with that folder full, the marker is deleted.
void CameraPoller::lanAbnormality(Step next)
{
    const CameraSettings& settings = m_outcome.settings;
    const QString markerPath = Module1::markerPath(settings.SaveFilePass);
    switch (abnormalityStep(Module1::File_Exists(markerPath))) {
    case Abnormality::None:
        next();
        return;
    case Abnormality::Unprepared:
        fail();
        return;
    case Abnormality::KeepPicture:
        if (writeFile(QStringLiteral("abnormality step"), m_abnormality.abnormalName,
                      m_outcome.pictureBytes))
            next();
        else
            fail();
        return;
    case Abnormality::RemoveMarker:
        break;
    }
    QFile marker(Paths::toHost(markerPath));
    if (!marker.remove()) {
        m_outcome.failure.fail(
            QStringLiteral("abnormality step"),
            QStringLiteral("cannot delete %1: %2").arg(marker.fileName(), marker.errorString()));
        fail();
        return;
    }
    markerGone();
    next();
}

void CameraPoller::lanShootingInfo(Step next)
{
    if (m_outcome.settings.Point_en != 1) {
        next();
        return;
    }
    const QString step = QStringLiteral("copy shooting information");
    readFromShare(step, m_outcome.settings.CAM_Point, SafeFile::Content::AnyFile,
                  [this, step, next = std::move(next)](const QByteArray& point) {
                      const QString local = PointFile::localPath(m_outcome.camera);
                      QString error;
                      if (!writeFile(step, local, point)) {
                          fail();
                          return;
                      }
                      m_outcome.shootingInfo = PointFile::parse(point, local, &error);
                      if (!m_outcome.shootingInfo) {
                          m_outcome.failure.fail(QStringLiteral("read shooting information"),
                                                 error);
                          fail();
                          return;
                      }
                      next();
                  });
}

// ---- Internet: list on the connection, download from the web address ----

void CameraPoller::listingSession()
{
    if (m_profile.cancelFirst)
        m_transfer->Cancel();
    m_commands->resetWatchdog();
    m_transfer->setProtocol(InetTransfer::kFtp);
    m_url = PollCycle::sessionUrl(m_outcome.settings);
    planListingSession();
    listingCommands([this] {
        // After "close" nothing of the session is left to abandon: the downloads of the plan
        // are the poll's own next steps.
        if (!m_commands->planned())
            m_transfer->Cancel();
        downloadPicture();
    });
}

// The session as it runs when the site reports no abnormality goes to the worker as one
// operation, and the steps below await its steps one by one. A marker in the listing ends the
// plan after "ls ": the abnormality step decides what follows, command by command.
void CameraPoller::planListingSession()
{
    const CameraSettings& settings = m_outcome.settings;
    std::vector<InetTransfer::SessionStep> steps;
    if (!settings.IjyouTutirmtDirFTP.isEmpty())
        steps.push_back({QStringLiteral("cd ") + settings.IjyouTutirmtDirFTP, {}, {}});
    steps.push_back({QStringLiteral("ls "), {}, [](const QString& listing) {
                         return !Module1::listingHasMarker(listing);
                     }});
    steps.push_back({QStringLiteral("close"), {}, {}});
    QStringList files{settings.WEBCAM_Addr};
    if (settings.Point_en == 1)
        files << settings.WEBCAM_Point;
    for (const QString& file : files) {
        const QString address = webAddress(file);
        if (address.isEmpty())
            break; // its failure is the poll's own
        steps.push_back({{}, address, {}});
    }
    m_commands->planSession(m_url, steps);
}

QString CameraPoller::webAddress(const QString& remoteName) const
{
    const CameraSettings& settings = m_outcome.settings;
    return Make_OpenURL(settings.OpenURLPass, settings.IjyouTutirmtDirFTP, remoteName);
}

// "cd", "ls " with the abnormality step, and "close", on one connection.
void CameraPoller::listingCommands(Step next)
{
    const CameraSettings& settings = m_outcome.settings;
    const auto afterClose = [this, next = std::move(next)] {
        command(QStringLiteral("close"), next);
    };
    const auto list = [this, afterClose] {
        m_commands->clearResponse();
        command(QStringLiteral("ls "), [this, afterClose] {
            // The abnormality copy waits until the picture is fetched, after "close".
            switch (abnormalityStep(Module1::listingHasMarker(m_commands->response()))) {
            case Abnormality::Unprepared:
                quitSession();
                return;
            case Abnormality::RemoveMarker:
                removeMarker(afterClose);
                return;
            default:
                afterClose();
                return;
            }
        });
    };
    if (settings.IjyouTutirmtDirFTP.isEmpty())
        list();
    else
        command(QStringLiteral("cd ") + settings.IjyouTutirmtDirFTP, list);
}

void CameraPoller::downloadPicture()
{
    const QString temporary = m_profile.temporaryPicture(m_outcome.camera);
    download(m_outcome.settings.WEBCAM_Addr, temporary, [this] {
        // The connection is closed already: a failure from here skips the "quit".
        if (!storeDownloadedPicture()) {
            finish(PollOutcome::Result::Failed);
            return;
        }
        if (m_outcome.settings.Point_en == 1)
            downloadShootingInfo();
        else
            finish(PollOutcome::Result::Fetched);
    });
}

// The downloaded picture becomes the display file and is archived.
bool CameraPoller::storeDownloadedPicture()
{
    const CameraSettings& settings = m_outcome.settings;
    const QString temporary = m_profile.temporaryPicture(m_outcome.camera);
    if (!copyWithinStation(QStringLiteral("copy picture"), temporary, settings.Image_Addr) ||
        !copyWithinStation(QStringLiteral("archive picture"), settings.Image_Addr,
                           m_outcome.archiveName))
        return false;
    if (m_abnormality.keepsPicture() &&
        !copyWithinStation(QStringLiteral("keep abnormality picture"), m_outcome.archiveName,
                           m_abnormality.abnormalName))
        return false;
    return removeWithinStation(temporary);
}

void CameraPoller::downloadShootingInfo()
{
    const QString temporary = m_profile.temporaryPoint(m_outcome.camera);
    download(m_outcome.settings.WEBCAM_Point, temporary, [this, temporary] {
        // The local copy is read before the temporary file goes.
        const bool shown =
            copyWithinStation(QStringLiteral("copy shooting information"), temporary,
                              PointFile::localPath(m_outcome.camera), SafeFile::Content::AnyFile) &&
            readShootingInfo(PointFile::localPath(m_outcome.camera)) &&
            removeWithinStation(temporary);
        finish(shown ? PollOutcome::Result::Fetched : PollOutcome::Result::Failed);
    });
}

// The failure branch of the session: the command in progress finishes or times out, then
// "quit" ends the connection, whatever it answers.
void CameraPoller::quitSession()
{
    m_commands->completionWait(guarded(this, [this] {
        m_commands->start(m_url, QStringLiteral("quit"));
        m_commands->completionWait(guarded(this, [this] { finish(PollOutcome::Result::Failed); }));
    }));
}

// ---- Internet: everything inside the session ----

void CameraPoller::getSession()
{
    m_commands->resetWatchdog();
    m_url = PollCycle::sessionUrl(m_outcome.settings);
    m_transfer->setProtocol(InetTransfer::kFtp);
    const auto fromPwd = [this] {
        command(QStringLiteral("pwd"), [this] {
            getPicture([this] {
                getListing([this] {
                    getShootingInfo([this] {
                        m_outcome.result = PollOutcome::Result::Fetched;
                        closeSession();
                    });
                });
            });
        });
    };
    const QString& folder = m_outcome.settings.IjyouTutirmtDirFTP;
    if (folder.isEmpty())
        fromPwd();
    else
        command(QStringLiteral("cd ") + folder, fromPwd);
}

void CameraPoller::getPicture(Step next)
{
    const CameraSettings& settings = m_outcome.settings;
    const QString image = m_profile.temporaryPicture(m_outcome.camera);
    command(QStringLiteral("GET %1 %2").arg(settings.WEBCAM_Addr, image),
            [this, image, next = std::move(next)] {
                const CameraSettings& settings = m_outcome.settings;
                const bool kept =
                    copyWithinStation(QStringLiteral("copy picture"), image, settings.Image_Addr) &&
                    copyWithinStation(QStringLiteral("archive picture"), settings.Image_Addr,
                                      m_outcome.archiveName);
                if (!removeWithinStation(image) || !kept)
                    fail();
                else
                    next();
            });
}

void CameraPoller::getListing(Step next)
{
    m_commands->clearResponse();
    command(QStringLiteral("ls "), [this, next = std::move(next)] {
        switch (abnormalityStep(Module1::listingHasMarker(m_commands->response()))) {
        case Abnormality::None:
            next();
            return;
        case Abnormality::Unprepared:
            fail();
            return;
        case Abnormality::RemoveMarker:
            removeMarker(next);
            return;
        case Abnormality::KeepPicture:
            break;
        }
        if (copyWithinStation(QStringLiteral("keep abnormality picture"), m_outcome.archiveName,
                              m_abnormality.abnormalName))
            next();
        else
            fail();
    });
}

void CameraPoller::getShootingInfo(Step next)
{
    const CameraSettings& settings = m_outcome.settings;
    if (settings.Point_en != 1) {
        next();
        return;
    }
    const QString info = m_profile.temporaryPoint(m_outcome.camera);
    command(QStringLiteral("GET %1 %2").arg(settings.WEBCAM_Point, info),
            [this, info, next = std::move(next)] {
                const QString local = PointFile::localPath(m_outcome.camera);
                const bool copied = copyWithinStation(QStringLiteral("copy shooting information"),
                                                      info, local, SafeFile::Content::AnyFile);
                if (removeWithinStation(info) && copied && readShootingInfo(local))
                    next();
                else
                    fail();
            });
}

// Every cycle of an Internet camera ends its session with "close", after waiting out a
// command the watchdog gave up. The session is the one this poll ran: its own copy of the
// settings decides, not what the settings window may have saved meanwhile.
void CameraPoller::closeSession()
{
    m_commands->waitOutRunningCommand(guarded(this, [this] {
        m_commands->run(
            m_url, QStringLiteral("close"), guarded(this, [this](FtpCommandWait::Result result) {
                if (result == FtpCommandWait::Result::NotStarted)
                    writeDiagnostic(m_profile.category(),
                                    m_transfer->StillExecuting() ? TransferCodes::kStillExecuting
                                                                 : TransferCodes::kInvalidCall,
                                    QStringLiteral("Inet1(%1)").arg(m_outcome.camera),
                                    QStringLiteral("camera %1, close: %2")
                                        .arg(m_outcome.camera)
                                        .arg(m_commands->failure()));
                finish(m_outcome.result);
            }));
    }));
}

// ---- Steps ----

void CameraPoller::readFromShare(const QString& step, const QString& from,
                                 SafeFile::Content content,
                                 std::function<void(const QByteArray&)> next)
{
    ShareCopy::startReadFromCamera(
        from, content, this,
        [this, step, next = std::move(next)](const Outcome& outcome, const QByteArray& bytes) {
            if (m_outcome.failure.check(step, outcome))
                next(bytes);
            else
                fail();
        });
}

bool CameraPoller::writeFile(const QString& step, const QString& to, const QByteArray& bytes)
{
    // Pictures are replaced by a rename but not flushed one by one: a lost one is fetched again.
    if (!m_outcome.failure.check(
            step, SafeFile::save(Paths::toHost(to), bytes, false, SafeFile::Flush::Lazy)))
        return false;
    noteWritten(to);
    return true;
}

// The archive picture goes into the folder its name was prepared in.
bool CameraPoller::writeArchive(const QByteArray& picture)
{
    if (!m_outcome.failure.check(QStringLiteral("archive picture"),
                                 Module1::writeArchivePicture(m_archive, picture)))
        return false;
    noteWritten(m_outcome.archiveName);
    return true;
}

bool CameraPoller::copyWithinStation(const QString& step, const QString& from, const QString& to,
                                     SafeFile::Content content)
{
    if (!m_outcome.failure.check(step, ShareCopy::copyWithinStation(from, to, content)))
        return false;
    noteWritten(to);
    return true;
}

void CameraPoller::noteWritten(const QString& stationPath)
{
    if (stationPath == m_outcome.archiveName)
        m_outcome.archived = true;
}

bool CameraPoller::removeWithinStation(const QString& path)
{
    return m_outcome.failure.check(QStringLiteral("remove ") + path,
                                   ShareCopy::removeWithinStation(path));
}

void CameraPoller::download(const QString& remoteName, const QString& localFile, Step next)
{
    const QString step = QStringLiteral("download ") + remoteName;
    const QString address = webAddress(remoteName);
    if (address.isEmpty()) {
        m_outcome.failure.fail(step, QStringLiteral("the site has no web address"));
        quitSession();
        return;
    }
    m_commands->download(address, [self = QPointer<CameraPoller>(this), step, localFile,
                                   next = std::move(next)](const InetTransfer::Download& result) {
        if (!self)
            return;
        PollCycle::FailureReason& failure = self->m_outcome.failure;
        if (!result.body) {
            failure.fail(step, result.error);
            self->quitSession();
            return;
        }
        if (!failure.check(step, SafeFile::save(Paths::toHost(localFile), *result.body, false,
                                                SafeFile::Flush::Lazy))) {
            self->quitSession();
            return;
        }
        next();
    });
}

void CameraPoller::command(const QString& text, Step next)
{
    m_commands->run(
        m_url, text,
        guarded(this, [this, text, next = std::move(next)](FtpCommandWait::Result result) {
            const QString& why = m_commands->failure();
            if (result == FtpCommandWait::Result::Refused)
                m_outcome.fault = PollFault::loginRefused(why);
            if (m_profile.session == PollProfile::Session::ListThenDownload) {
                // A command that could not start or timed out fails the session.
                if (result == FtpCommandWait::Result::Completed) {
                    next();
                    return;
                }
                m_outcome.failure.fail(text, why);
                quitSession();
                return;
            }
            // In the session of the multi-camera view an FTP error does not fail the cycle by
            // itself (the file the command should have produced is then missing), but it is
            // the reason the log gives when the cycle fails later.
            if (!why.isEmpty())
                m_outcome.failure.fail(text, why);
            if (result == FtpCommandWait::Result::Completed)
                next();
            else
                fail();
        }));
}

// The full abnormality folder lets the marker go: main window, a "DELETE" that fails fails the
// poll; multi-camera view, a marker the server did not delete is simply found again by the
// next cycle, so only a "DELETE" that cannot start fails it.
void CameraPoller::removeMarker(Step next)
{
    const QString text = Module1::deleteMarkerCommand();
    m_commands->run(
        m_url, text,
        guarded(this, [this, text, next = std::move(next)](FtpCommandWait::Result result) {
            const bool strict = m_profile.session == PollProfile::Session::ListThenDownload;
            const bool failed = strict ? result != FtpCommandWait::Result::Completed
                                       : result == FtpCommandWait::Result::NotStarted ||
                                             result == FtpCommandWait::Result::Refused;
            if (failed) {
                m_outcome.failure.fail(QStringLiteral("abnormality step"), m_commands->failure());
                if (strict)
                    quitSession();
                else
                    fail();
                return;
            }
            markerGone();
            next();
        }));
}

CameraPoller::Abnormality CameraPoller::abnormalityStep(bool markerFound)
{
    m_abnormality =
        PollCycle::planAbnormality(markerFound, m_outcome.settings, m_outcome.camera, m_cap);
    if (!m_abnormality.markerFound)
        return Abnormality::None;
    m_outcome.alarm = true;
    if (!m_abnormality.ok()) {
        archiveFolderFailed(QStringLiteral("abnormality step"),
                            m_outcome.settings.SaveIjyouFilePath, m_abnormality.prepared.error);
        return Abnormality::Unprepared;
    }
    return m_abnormality.removeMarker ? Abnormality::RemoveMarker : Abnormality::KeepPicture;
}

void CameraPoller::markerGone()
{
    PollCycle::markerRemoved(m_outcome.settings, m_outcome.camera);
    m_outcome.alarm = false;
}

bool CameraPoller::readShootingInfo(const QString& stationPath)
{
    QString error;
    std::optional<ShootingInfo> info = PointFile::read(stationPath, &error);
    if (!info)
        return m_outcome.failure.fail(QStringLiteral("read shooting information"), error);
    m_outcome.shootingInfo = std::move(info);
    return true;
}

// A failed step: the multi-camera view's session still ends with "close".
void CameraPoller::fail()
{
    m_outcome.result = PollOutcome::Result::Failed;
    if (internet() && m_profile.session == PollProfile::Session::GetInSession)
        closeSession();
    else
        finish(PollOutcome::Result::Failed);
}

void CameraPoller::finish(PollOutcome::Result result)
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_commands)
        m_commands->dropPlan(); // what the poll did not await is not done for it
    m_archive.folder.reset();
    m_outcome.result = result;
    if (result == PollOutcome::Result::Fetched)
        m_outcome.picture = m_outcome.settings.Image_Addr;
    emit finished(m_outcome);
}
