#pragma once

#include "core/common/Outcome.h"
#include "core/monitor/Archive.h"
#include "core/monitor/PointFile.h"
#include "core/monitor/PollCycle.h"
#include "core/platform/SafeFile.h"
#include "core/settings/CameraSettings.h"

#include <QLoggingCategory>
#include <QObject>
#include <functional>
#include <optional>

class FtpCommandWait;
class InetTransfer;
struct StationEvent;

// How the main window's poll and the multi-camera view's cycle differ, written down once.
struct PollProfile
{
    enum class Session {
        // "cd", "ls " and "close" on the FTP connection, then the picture and the shooting
        // information from the site's web address; a failed session ends with "quit".
        ListThenDownload,
        // "cd", "pwd", "GET" of the picture, "ls ", "GET" of the shooting information, all
        // in the session, which always ends with "close".
        GetInSession,
    };

    Session session = Session::ListThenDownload;
    int watchdogMs = 0;            // each FTP command's watchdog (scaled for tests)
    bool ftpErrorEndsWait = false; // an FTP error ends a command's wait, or the watchdog does
    // An archive size that is no number (no cap): the poll ends quietly, nothing counted (main
    // window), or it runs and keeps every picture (multi-camera view).
    bool uncappedEndsQuietly = true;
    // The FTP command in progress is abandoned before the session starts.
    bool cancelFirst = true;
    // Each camera has its own temporary files, or the window has one pair.
    bool temporariesPerCamera = false;
    const QLoggingCategory& (*category)() = nullptr;
    // What the retry limit stops, for the failure's log line.
    QString stopped;

    // The main window's poll of the camera in view: 10 s per command, an FTP error waits for
    // the watchdog.
    static PollProfile mainWindow();
    // The main window's picture capture for the camera control: the same, nothing cancelled.
    static PollProfile pictureCapture();
    // The multi-camera view's cycle of one camera: 20 s per command, an FTP error ends the
    // wait at once.
    static PollProfile multiCamera();

    QString temporaryPicture(int camera) const;
    QString temporaryPoint(int camera) const;
};

// What went wrong when it is not the network, as the operator is told in the stop notice, the
// event log and the desktop notification: a station folder the poll cannot archive in, a
// refused FTP login. Empty for every other failure, which is the communication error.
struct PollFault
{
    QString heading; // in place of "通信エラ－"
    QString message; // in place of "接続先のPCとの通信ができません。"
    bool isEmpty() const { return message.isEmpty(); }
    // stationFolder: the archive or abnormality folder as the settings name it.
    static PollFault archiveFolder(const QString& stationFolder);
    static PollFault loginRefused(const QString& reason);
};

// What one poll ended with. The picture is the display file the poll wrote; a window shows
// it, and the poll is a success only once the picture is shown.
struct PollOutcome
{
    enum class Result {
        Fetched,      // the picture (and shooting information) are there to be shown
        Failed,       // counted as a failure, with the step and the reason
        EndedQuietly, // nothing fetched, nothing counted (no archive cap in the main window)
    };

    Result result = Result::Failed;
    int camera = 0;
    CameraSettings settings; // the copy the poll worked with
    QString picture;         // the display file (a station path) when fetched
    QByteArray pictureBytes; // its bytes, when the poll holds them (LAN)
    QString archiveName;
    bool archived = false; // the picture was written to archiveName (also by a failed poll)
    std::optional<ShootingInfo> shootingInfo; // read from the site's point file
    std::optional<bool> alarm;                // shown (true) or hidden by this poll
    PollCycle::FailureReason failure;
    PollFault fault; // a failure that is not the network's, if so

    bool fetched() const { return result == Result::Fetched; }
    // The facts a poll event carries: how the camera is reached, its limit, its place and
    // shooting time (the site's when read, else the settings' place) and the picture it
    // archived, if any.
    StationEvent facts() const;
};

// One poll of one camera, from its start to one finished signal: takes a copy of the camera's
// settings when made, then runs the LAN or Internet steps (share copies on the copy workers,
// FTP commands and downloads on the transfer component's worker, archive, marker and cap,
// point file) as a chain of asynchronous steps. Nothing in it waits: each step starts the next
// from its own completion, so the window's events (other cameras' polls included) go on.
// The window keeps no poll state: this object's existence is the poll in progress.
class CameraPoller final : public QObject
{
    Q_OBJECT
public:
    // commands and transfer are the window's FTP wait and transfer component for the camera;
    // they are used by an Internet camera only and must outlive the poll.
    CameraPoller(int camera, const CameraSettings& settings, const PollProfile& profile,
                 FtpCommandWait* commands, InetTransfer* transfer, QObject* parent = nullptr);
    ~CameraPoller() override;

    // Starts the poll; finished is emitted later, never from inside this call.
    void start();

    int camera() const { return m_outcome.camera; }

signals:
    void finished(const PollOutcome& outcome);

private:
    using Step = std::function<void()>;

    bool internet() const { return m_outcome.settings.IT_select != 0; }
    bool prepareArchive();
    // The poll cannot keep its picture in the folder: a counted failure the operator is told of.
    void archiveFolderFailed(const QString& step, const QString& folder, const QString& error);

    // LAN.
    void pollLan();
    void lanAbnormality(Step next);
    void lanShootingInfo(Step next);

    // Internet, the main window's session.
    void listingSession();
    void planListingSession();
    // The web address of a file of the site's remote folder; empty without a download base.
    QString webAddress(const QString& remoteName) const;
    void listingCommands(Step next);
    void downloadPicture();
    void downloadShootingInfo();
    bool storeDownloadedPicture();
    void quitSession();

    // Internet, the multi-camera view's session.
    void getSession();
    void getPicture(Step next);
    void getListing(Step next);
    void getShootingInfo(Step next);
    void closeSession();

    // Steps every session uses.
    // Reads a file of the camera's share on a copy worker (bounded as a copy is): next gets
    // its bytes.
    void readFromShare(const QString& step, const QString& from, SafeFile::Content content,
                       std::function<void(const QByteArray&)> next);
    bool writeFile(const QString& step, const QString& to, const QByteArray& bytes);
    bool writeArchive(const QByteArray& picture);
    bool copyWithinStation(const QString& step, const QString& from, const QString& to,
                           SafeFile::Content content = SafeFile::Content::Picture);
    bool removeWithinStation(const QString& path);
    // A file the poll wrote: the archive picture is then there.
    void noteWritten(const QString& stationPath);
    void download(const QString& remoteName, const QString& localFile, Step next);
    // One command: next runs when it has completed (main window: an FTP error waits for the
    // watchdog; multi-camera view: an FTP error is recorded but ends the wait at once).
    void command(const QString& text, Step next);
    bool readShootingInfo(const QString& stationPath);

    // The abnormality step of either kind of site, from a marker found (or not): what the
    // poll is to do next. A marker raises the alarm.
    enum class Abnormality { None, Unprepared, KeepPicture, RemoveMarker };
    Abnormality abnormalityStep(bool markerFound);
    // The site's marker is gone with a full abnormality folder: the alarm goes down.
    void markerGone();
    void removeMarker(Step next);

    void fail();
    void finish(PollOutcome::Result result);

    const PollProfile m_profile;
    FtpCommandWait* const m_commands;
    InetTransfer* const m_transfer;
    PollOutcome m_outcome;
    std::optional<qint32> m_cap;
    Module1::PreparedArchive m_archive; // its folder held until the poll ends
    QString m_url;                      // FTP session url
    PollCycle::AbnormalityPlan m_abnormality;
    bool m_finished = false;
};
