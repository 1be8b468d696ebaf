#pragma once

#include "core/control/FileUpload.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

class ControlUi;
class TransferWorker;
struct MonitorState;
struct TransferResult;

// Moves the command and answer files to and from an Internet camera site: the upload into
// the camera's remote folder on the site's FTP server, and downloads from the site's web
// address, which publishes the same folder. Both report progress and outcome through the
// status label and end with a call of their done function; neither shows a message box. The
// settings used are those of camera Camera_No, read when each transfer starts.
//
// Every transfer runs on the worker of this object (libcurl) and returns at once; its end
// reaches done on the user-interface thread. One transfer runs at a time, the next waits for
// it; abort() ends the running one at once (its done still comes, as a failure, from the
// event loop).
class CommandTransfer final : public QObject
{
    Q_OBJECT
public:
    // ok, and why not: the status text and the reason, for the operator and the log.
    using Done = std::function<void(bool ok, const QString& why)>;

    // Files the command exchange moves are a few hundred bytes; reading stops beyond this.
    static constexpr qint64 kMaxFileBytes = 64 * 1024;

    // The status text of an upload code (CommandCodes::UploadCode); empty outside 0 to -5.
    static QString uploadResultText(int code);

    CommandTransfer(const MonitorState& state, ControlUi& ui, QObject* parent = nullptr);
    ~CommandTransfer() override;

    // The camera's FTP settings, or "" for a Camera_No outside 1-4.
    QString FTP_Host() const;
    QString FTP_User() const;
    QString FTP_Pass() const;
    QString FTP_Dir() const;
    // FTP_Dir with a leading "/".
    QString remoteFolder() const;

    // Uploads a local file (a station path) into the remote folder under its own name.
    void File_UpLoad(const QString& localPath, Done done);
    // Shows the text of an upload code and returns the code.
    int UpLoad_Result(int code);

    // Web address of a file in the camera's remote folder.
    QString Download_URL(const QString& fileName) const;
    // Fetches a file (up to three attempts, a fresh copy each time, at most kMaxFileBytes) and
    // stores it as localFolder + "\" + fileName: the bytes received followed by CR LF.
    void File_DownLoad(const QString& fileName, const QString& localFolder, Done done);

    // An FTP folder command in the remote folder ("MKD name", "RMD name"); refused: !ok.
    void folderCommand(const QByteArray& command, Done done);

    // A bound for every transfer from now on (0: the usual bounds): the station's end gives
    // each transfer only a few seconds.
    void setTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }

    bool running() const { return static_cast<bool>(m_finished); }
    // Ends the running transfer at once: an upload ends with "File UpLoad Cancel", anything
    // else as a failure "cancelled".
    void abort();

private:
    using Finished = std::function<void(const TransferResult& result)>;

    FileUpload::Request ftpRequest() const;
    struct Waiting
    {
        std::unique_ptr<TransferJob> job;
        Finished finished;
    };

    void run(std::unique_ptr<TransferJob> job, Finished finished);
    void start(std::unique_ptr<TransferJob> job, Finished finished);
    void startNext();
    void deliver(const TransferResult& result);
    void downloadAttempt(const QString& url, const QString& target, int attempt, Done done);

    const MonitorState& m_state;
    ControlUi& m_ui;
    std::unique_ptr<TransferWorker> m_worker;
    QTimer m_watchdog;
    quint64 m_generation = 0;
    int m_timeLimitMs = 0;
    Finished m_finished; // of the running transfer
    std::deque<Waiting> m_waiting;
};
