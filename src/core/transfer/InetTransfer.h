#pragma once

#include "core/transfer/TransferWorker.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SessionProgress;

// The station's Internet transfer component: one FTP session at a time on a camera site's
// server, plus whole-file downloads from the site's web address. Each window owns one.
//
// An FTP command runs on the component's own worker thread (libcurl); Execute returns at once
// and the outcome arrives as StateChanged on the thread that owns the component, after the
// command's response text is ready for GetChunk. Exactly one state is emitted per command:
//
//   command                  success                      failure
//   "cd " + folder           12, the server's last reply  11 (a missing folder: 550)
//   "pwd"                    12, the PWD reply with the folder
//   "ls "                    12, the listing of the session's current folder
//   "GET " + remote + " " + local
//                            12, the file written to local (a station path)
//   "DELETE " + name         12, the server's reply
//   "close", "quit"          10 always: the connection is ended (QUIT when it is healthy)
//
// State 10 is never emitted for a failing command, even when the connection broke under it:
// the main window ends its wait on 12 or 10 and would take a 10 for a finished command, so a
// failure is always 11. A connection that the server dropped between two commands is simply
// opened again by the next command. "close"/"quit" end both windows' waits (main: 12 or 10,
// multi-camera: 10, 11 or 12) and reset the current folder to the login folder.
//
// Command words are accepted in any letter case; "ls" (or "dir") may name a folder to list
// instead of the current one. GET splits its two names at the last blank
// (a remote name may contain blanks, the station's working names never do); either name may
// instead be put in double quotes. A failed GET leaves no file under the local name, so an
// older copy can never be taken for the one just fetched.
//
// Every wait is bounded; a silent or hostile server cannot freeze the station or fill memory:
//   connect time-out                         15 s
//   FTP command, whole exchange              30 s
//   startOpenURL, whole download (redirects) 30 s
//   low speed: under 1 byte/s for            15 s  aborts a transfer
//   FTP response text (a listing)            4 MiB, longer is an error (11)
//   file fetched by GET, downloaded body     16 MiB (a picture is well under 1 MiB), longer
//                                            is an error
//   QUIT when a session ends                  5 s
// The times pass through Timeouts::scaled, which only tests shorten. Cancel takes effect for
// the caller at once; on the worker, a transfer waiting on the network (a silent server
// included) is woken and dropped at once, and one inside libcurl's wait for the closing reply
// of a transfer within about a second.
//
// startOpenURL follows a redirect only to the same scheme, host and port: a site cannot send the
// station to a server the operator never configured. Names reach the FTP server in CP932 when
// they hold a character outside ASCII (see TransferParsers::serverName). An empty user name
// logs in anonymously.
//
// Every refused address, failed command and failed download writes one warning line to the
// vantix.transfer log: the component's object name, the step, the server and the reason.
// Addresses are logged without user name and password.
class InetTransfer : public QObject
{
    Q_OBJECT
public:
    enum State {
        Disconnected = TransferState::Disconnected,
        Error = TransferState::Error,
        ResponseCompleted = TransferState::ResponseCompleted
    };
    static constexpr int kFtp = 2;

    static constexpr int kConnectTimeoutMs = 15'000;
    static constexpr int kCommandTimeoutMs = 30'000;
    static constexpr int kDownloadTimeoutMs = 30'000;
    static constexpr int kLowSpeedTimeMs = 15'000;
    static constexpr int kQuitTimeoutMs = 5'000;
    static constexpr qint64 kResponseCap = 4 * 1024 * 1024;
    static constexpr qint64 kBodyCap = 16 * 1024 * 1024;

    explicit InetTransfer(QObject* parent = nullptr);
    // Abandons what runs, ends the session (QUIT on a healthy connection, bounded) and joins
    // the worker.
    ~InetTransfer() override;
    InetTransfer(const InetTransfer&) = delete;
    InetTransfer& operator=(const InetTransfer&) = delete;

    // Setting the protocol opens a new session: the next command starts from the login folder.
    // Only FTP (2) is spoken; other values are kept but make Execute refuse.
    void setProtocol(int protocol);
    int protocol() const { return m_protocol; }

    // Starts one FTP command and returns at once. Returns false (and sets *error) when it
    // cannot start: another operation runs, the url is not "ftp://user:pass@host[:port]", the
    // protocol is not FTP or the command is unknown or malformed. The user name ends at the
    // first ":" after "ftp://" and the password at the last "@", so a password may hold both
    // characters without escapes; an empty user name logs in as "anonymous".
    bool Execute(const QString& url, const QString& command, QString* error = nullptr);

    // Next piece (at most size characters) of the last command's response text; empty when it
    // is exhausted. After state 11 the text says what went wrong. A surrogate pair is never
    // split across two pieces.
    QString GetChunk(int size);

    // Abandons whatever runs: its completion is never reported (a download or job started
    // reports its failure, later), and a new operation may start at once.
    void Cancel();

    // What a download reports: the body as received, or why there is none.
    struct Download
    {
        std::optional<QByteArray> body;
        QString error;
    };
    using DownloadDone = std::function<void(const Download&)>;
    using JobDone = std::function<void(const TransferResult&)>;

    // Whole body of a web (http or https) address, downloaded without waiting: done runs
    // once, later, on this component's thread. No body on failure: unreachable, time-out,
    // HTTP status 400 or more, body over the cap, a redirect to another server, another
    // operation running, or Cancel. The bytes come as received; text is decoded by the caller,
    // which knows the file's code page.
    void startOpenURL(const QString& url, DownloadDone done);

    // Runs a job of another subsystem on this component's worker (see TransferWorker.h)
    // without waiting: done runs once, later, with its result (a failed one when refused
    // because another operation runs, cancelled or not answered in time). Fills in the job's
    // bounds when it leaves them at 0.
    void startJob(std::unique_ptr<TransferJob> job, JobDone done);

    // One step of a session planned ahead: an FTP command as Execute takes it, or (command
    // empty) a web address downloaded as startOpenURL downloads it.
    struct SessionStep
    {
        QString command;
        QString address;
        // For a command: whether the session goes on once it has completed, judged on the
        // worker from its response text (a listing, say). Null goes on.
        std::function<bool(const QString& response)> goesOn;
    };
    // What one step of the session ended with.
    struct StepOutcome
    {
        int state = Error; // a command's state, as StateChanged would have said it
        QString response;  // a command's response text, as GetChunk would have given it
        bool loginRefused = false;
        Download download; // a download's body, or why there is none
    };

    // Runs the steps one after another on the worker as one operation, each with the bounds,
    // log line and effect on the session it has alone (a "cd" moves the session's folder,
    // "close" ends the session), so that the whole session crosses to the worker and back
    // once. The sequence ends after a step that failed, after a command whose goesOn says so,
    // after stopSession, or on Cancel. The steps' outcomes are read with sessionStep, also
    // while the session runs; ended runs once, later, when the operation is over (also when it
    // was cancelled). Returns false (with *error, nothing started, nothing logged) when it
    // cannot start (another operation runs, the session's server could not be reached earlier,
    // a step is refused): the caller then has every step run on its own.
    bool startSession(const QString& url, const std::vector<SessionStep>& steps,
                      std::function<void()> ended, QString* error = nullptr);
    // The outcome of step (0 being the first) of the last session, once it has ended.
    std::optional<StepOutcome> sessionStep(std::size_t step);
    // When step began on the worker, once it has.
    std::optional<std::chrono::steady_clock::time_point> sessionStepStarted(std::size_t step) const;
    bool sessionRunning() const;
    // Why the last session ended before its steps did (cancelled, no answer in time), if so.
    QString sessionEnd() const;
    // No step of the session starts after the one running. When that one ends it is reported
    // as a command is, with StateChanged: nobody awaits it as a step any more.
    void stopSession();

    // True from the start of an operation until its completion has been reported (or it was
    // cancelled); becoming false always coincides with an event, so a wait that pumps events
    // on it wakes.
    bool StillExecuting() const { return m_active; }
    // The last command failed because the server refused the session's user or password
    // (FTP 530): no wait changes that, and GetChunk says "FTPログインが拒否されました（530）".
    bool loginRefused() const { return m_loginRefused; }

signals:
    void StateChanged(int state);

private:
    struct PendingJob;
    struct PlannedSession;

    TransferWorker& worker();
    void deliver(const TransferResult& result);
    // What a finished command changes in the session, its failure logged.
    void applyCommandResult(const TransferResult& result, const QString& what);
    QString ftpRefusal(const QString& url,
                       std::optional<TransferParsers::FtpSession>& session) const;
    std::unique_ptr<TransferJob> commandJob(const TransferParsers::FtpSession& session,
                                            const TransferParsers::FtpCommand& command) const;
    void applySessionSteps(std::size_t count);
    void sessionEnded(const TransferResult& result);
    void endSession(const QString& host);
    void reportLater(TransferResult result);
    void finishJob(TransferResult result);
    // The download job of a web address; null (with *error, logged) for an address refused.
    std::unique_ptr<TransferJob> downloadJob(const QString& url, QString* error) const;
    void fillBounds(TransferBounds& bounds, int defaultTimeoutMs) const;
    void logFailure(const QString& what, const QString& reason, bool refused = false) const;

    std::unique_ptr<TransferWorker> m_worker;
    int m_protocol = kFtp;
    bool m_active = false;
    quint64 m_generation = 0; // of the operation whose completion is awaited
    QString m_folder;         // session's current folder: "" login, "a/b" relative, "/a" absolute
    QString m_unreachable;    // why the session's server could not be worked with, if so
    bool m_loginRefused = false;
    QString m_response;
    qsizetype m_chunkPos = 0;
    quint64 m_lastGeneration = 0;
    QString m_what;                            // the running step as the log names it
    std::unique_ptr<PendingJob> m_job;         // the job of startJob whose result is awaited
    std::unique_ptr<PlannedSession> m_session; // the last session of startSession
};
