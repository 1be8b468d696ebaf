/*
 * Carries out the site transfers for the camera chosen by Camera_No: FTP uploads and FTP folder
 * commands built from its FTP settings, and web downloads from its open URL. Each job goes to one
 * TransferWorker, and only one job is outstanding at a time; later ones wait in a queue and start
 * as each result comes back. Every job gets a generation number, and deliver passes on only the
 * result that matches the current one. This lets abort, the watchdog and the destructor drop a
 * late result from an abandoned job. Every done or finished function runs from the event loop,
 * never inside the call that began the transfer, and status text goes to the window's ControlUi.
 */
#include "core/control/CommandTransfer.h"

#include "core/control/CommandCodes.h"
#include "core/control/ControlUi.h"
#include "core/platform/Logging.h"
#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"
#include "core/platform/Timeouts.h"
#include "core/settings/MonitorState.h"
#include "core/transfer/DownloadAddress.h"
#include "core/transfer/InetTransfer.h"
#include "core/transfer/TransferJobs.h"
#include "core/transfer/TransferParsers.h"
#include "core/transfer/TransferWorker.h"

#include <QFileInfo>

namespace {

// Only an empty download is tried again; a failed transfer is reported after one attempt.
constexpr int kDownloadAttempts = 3;

const CameraSettings* cameraOf(const MonitorState& state)
{
    // When Camera_No is not a camera number, every settings getter below returns "".
    if (!MonitorState::isCameraNumber(state.Camera_No))
        return nullptr;
    return &state.camera(state.Camera_No);
}

TransferResult cancelled()
{
    return CurlContext::failure(QStringLiteral("cancelled"));
}

bool wasCancelled(const TransferResult& result)
{
    // An operator's abort is recognised by the "cancelled" error that abort() passes, which keeps
    // it apart from real network failures.
    return result.state != TransferState::ResponseCompleted &&
           result.error == QLatin1String("cancelled");
}

} // namespace

QString CommandTransfer::uploadResultText(int code)
{
    switch (code) {
    case CommandCodes::UploadOk:
        return QStringLiteral("File UpLoad OK");
    case CommandCodes::UploadUrlError:
        return QStringLiteral("URL Error");
    case CommandCodes::UploadCancelled:
        return QStringLiteral("File UpLoad Cancel");
    case CommandCodes::UploadConnectError:
        return QStringLiteral("Connect Error");
    case CommandCodes::UploadSendError:
        return QStringLiteral("File Send Error");
    case CommandCodes::UploadServerError:
        return QStringLiteral("Server Error");
    default:
        return QString();
    }
}

CommandTransfer::CommandTransfer(const MonitorState& state, ControlUi& ui, QObject* parent)
    : QObject(parent), m_state(state), m_ui(ui)
{
    // The worker reports each job's result through deliver, where the generation check drops
    // results from jobs abandoned earlier.
    m_worker = std::make_unique<TransferWorker>([this](TransferResult result) { deliver(result); },
                                                Timeouts::scaled(InetTransfer::kQuitTimeoutMs));
    m_watchdog.setSingleShot(true);
    // libcurl bounds every job itself; this also covers a worker still ending a job that was
    // just abandoned.
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        m_worker->abandon();
        // The failure carries the current generation, so deliver accepts it in place of the job's
        // result. Anything the worker sends afterwards finds m_finished empty or a newer
        // generation, and is dropped.
        TransferResult result = CurlContext::failure(QStringLiteral("no answer in time"));
        result.generation = m_generation;
        deliver(result);
    });
}

CommandTransfer::~CommandTransfer()
{
    // Clearing the callback first makes deliver drop any result that arrives while the worker is
    // being joined.
    m_finished = nullptr;
    m_worker.reset(); // joins the worker; its queued results die with this object
}

QString CommandTransfer::FTP_Host() const
{
    const CameraSettings* camera = cameraOf(m_state);
    return camera ? camera->IjyouTutiFTPName : QString();
}

QString CommandTransfer::FTP_User() const
{
    const CameraSettings* camera = cameraOf(m_state);
    return camera ? camera->IjyouTutiFTPUser : QString();
}

QString CommandTransfer::FTP_Pass() const
{
    const CameraSettings* camera = cameraOf(m_state);
    return camera ? camera->IjyouTutiFTPPass : QString();
}

QString CommandTransfer::FTP_Dir() const
{
    const CameraSettings* camera = cameraOf(m_state);
    return camera ? camera->IjyouTutirmtDirFTP : QString();
}

QString CommandTransfer::remoteFolder() const
{
    const QString folder = FTP_Dir();
    // A folder without a leading slash gets one: "cam1" becomes "/cam1", and an empty folder
    // becomes "/".
    return folder.startsWith(QLatin1Char('/')) ? folder : QLatin1Char('/') + folder;
}

void CommandTransfer::run(std::unique_ptr<TransferJob> job, Finished finished)
{
    // A time limit above zero caps each of the job's three bounds; zero or less leaves them as the
    // job set them.
    if (m_timeLimitMs > 0) {
        job->bounds.timeoutMs = std::min(job->bounds.timeoutMs, m_timeLimitMs);
        job->bounds.connectTimeoutMs = std::min(job->bounds.connectTimeoutMs, m_timeLimitMs);
        job->bounds.quitTimeoutMs = std::min(job->bounds.quitTimeoutMs, m_timeLimitMs);
    }
    // A job that is still running keeps new jobs in a first-in, first-out queue.
    if (m_finished) {
        m_waiting.push_back({std::move(job), std::move(finished)});
        return;
    }
    start(std::move(job), std::move(finished));
}

void CommandTransfer::start(std::unique_ptr<TransferJob> job, Finished finished)
{
    job->generation = ++m_generation;
    m_finished = std::move(finished);
    // The watchdog allows the job's whole timeout plus its quit time plus one second. For example,
    // 30000 ms and 5000 ms give 36000 ms before the job is abandoned.
    m_watchdog.start(job->bounds.timeoutMs + job->bounds.quitTimeoutMs + 1000);
    m_worker->post(std::move(job));
}

void CommandTransfer::deliver(const TransferResult& result)
{
    if (result.generation != m_generation || !m_finished)
        return; // abandoned
    m_watchdog.stop();
    // m_finished is cleared before the callback runs. A run() called from inside the callback
    // therefore starts at once, and startNext then waits until that job ends.
    const Finished finished = std::exchange(m_finished, nullptr);
    finished(result);
    startNext();
}

void CommandTransfer::startNext()
{
    if (m_finished || m_waiting.empty())
        return;
    Waiting next = std::move(m_waiting.front());
    m_waiting.pop_front();
    start(std::move(next.job), std::move(next.finished));
}

void CommandTransfer::abort()
{
    if (!m_finished)
        return;
    // With nothing running, abort does nothing. Otherwise the generation is raised so the worker's
    // eventual result is dropped, the callback gets the cancelled result, and the next queued job
    // starts at once.
    m_worker->abandon();
    m_watchdog.stop();
    ++m_generation;
    // Reported from the event loop, as every end of a transfer is.
    QTimer::singleShot(0, this,
                       [finished = std::exchange(m_finished, nullptr)] { finished(cancelled()); });
    startNext();
}

FileUpload::Request CommandTransfer::ftpRequest() const
{
    FileUpload::Request request;
    // Spaces around the host, user and password in the settings are removed before use.
    request.host = FTP_Host().trimmed();
    request.user = FTP_User().trimmed();
    request.password = FTP_Pass().trimmed();
    request.folder = remoteFolder();
    return request;
}

void CommandTransfer::File_UpLoad(const QString& localPath, Done done)
{
    m_ui.showStatus(QStringLiteral("Now File UpLoad.."));
    const QString hostPath = Paths::toHost(localPath);
    FileUpload::Request request = ftpRequest();
    request.name = QFileInfo(hostPath).fileName();
    const auto finish = [this, request, done](int code, const QString& why) {
        const QString text = uploadResultText(code);
        if (code != CommandCodes::UploadOk)
            qCWarning(lcControl).noquote()
                << QStringLiteral("camera %1: upload of %2 to %3%4: %5 (%6)")
                       .arg(m_state.Camera_No)
                       .arg(request.name, request.host, request.folder, text, why);
        // Every outcome, success included, passes through UpLoad_Result so the status line shows
        // its text. done gets an empty reason on success, or the status text and the cause.
        UpLoad_Result(code);
        done(code == CommandCodes::UploadOk,
             code == CommandCodes::UploadOk ? QString() : text + QStringLiteral(": ") + why);
    };
    QString why;
    std::unique_ptr<TransferJob> job;
    // The local file is read in full, up to kMaxFileBytes. A read failure is reported as a send
    // error and a bad request as a URL error, both from the event loop, so done never runs before
    // File_UpLoad returns.
    if (const Outcome read = SafeFile::read(hostPath, kMaxFileBytes, &request.bytes); !read) {
        QTimer::singleShot(
            0, this, [finish, why = read.error] { finish(CommandCodes::UploadSendError, why); });
        return;
    }
    job = FileUpload::uploadJob(request, &why);
    if (!job) {
        QTimer::singleShot(0, this, [finish, why] { finish(CommandCodes::UploadUrlError, why); });
        return;
    }
    run(std::move(job), [finish](const TransferResult& result) {
        if (wasCancelled(result))
            finish(CommandCodes::UploadCancelled, QStringLiteral("cancelled by the operator"));
        else
            finish(FileUpload::uploadCode(result), result.error);
    });
}

int CommandTransfer::UpLoad_Result(int code)
{
    const QString text = uploadResultText(code);
    // A code with no text leaves the status line as it is; the code is returned unchanged.
    if (!text.isEmpty())
        m_ui.showStatus(text);
    return code;
}

void CommandTransfer::folderCommand(const QByteArray& command, Done done)
{
    const FileUpload::Request where = ftpRequest();
    // A host that FileUpload does not accept fails without a job being queued.
    if (!FileUpload::usableHost(where.host)) {
        QTimer::singleShot(0, this,
                           [done] { done(false, QStringLiteral("unusable FTP address")); });
        return;
    }
    run(FileUpload::folderJob(where, command), [done](const TransferResult& result) {
        // Success means only that the transfer reached ResponseCompleted; result.error goes along
        // as the reason either way.
        done(result.state == TransferState::ResponseCompleted, result.error);
    });
}

QString CommandTransfer::Download_URL(const QString& fileName) const
{
    const CameraSettings* camera = cameraOf(m_state);
    // With no camera the URL is empty, so the download fails when the address is parsed.
    return camera ? Make_OpenURL(camera->OpenURLPass, remoteFolder(), fileName) : QString();
}

void CommandTransfer::File_DownLoad(const QString& fileName, const QString& localFolder, Done done)
{
    m_ui.showStatus(QStringLiteral("Now File DownLoad.."));
    // The copy is saved under the file's own name inside localFolder, converted to a host path.
    downloadAttempt(Download_URL(fileName), Paths::toHost(Paths::join(localFolder, fileName)), 0,
                    std::move(done));
}

void CommandTransfer::downloadAttempt(const QString& url, const QString& target, int attempt,
                                      Done done)
{
    const auto fail = [this, url, done](const QString& why) {
        qCWarning(lcControl).noquote() << QStringLiteral("camera %1: download of %2: %3")
                                              .arg(m_state.Camera_No)
                                              .arg(TransferParsers::addressForLog(url), why);
        m_ui.showStatus(QStringLiteral("File DownLoad Error"));
        done(false, QStringLiteral("File DownLoad Error: ") + why);
    };
    QString why;
    const std::optional<QUrl> address = TransferParsers::parseWebAddress(url, &why);
    if (!address) {
        QTimer::singleShot(0, this, [fail, why] { fail(why); });
        return;
    }
    auto job = std::make_unique<WebDownloadJob>(*address, kMaxFileBytes);
    job->bounds.timeoutMs = Timeouts::scaled(InetTransfer::kDownloadTimeoutMs);
    job->bounds.connectTimeoutMs = Timeouts::scaled(InetTransfer::kConnectTimeoutMs);
    // The low-speed limit is given in whole seconds and is never less than one: a scaled 500 ms
    // would give 0 and becomes 1.
    job->bounds.lowSpeedSeconds =
        std::max(1, Timeouts::scaled(InetTransfer::kLowSpeedTimeMs) / 1000);
    job->bounds.quitTimeoutMs = Timeouts::scaled(InetTransfer::kQuitTimeoutMs);
    run(std::move(job), [this, url, target, attempt, done, fail](const TransferResult& result) {
        if (wasCancelled(result)) {
            // A cancelled download is neither logged nor shown.
            done(false, result.error); // the exchange has moved on: nothing to show
            return;
        }
        if (result.state != TransferState::ResponseCompleted) {
            // Both curl codes are taken to mean the answer went past kMaxFileBytes.
            const bool tooLong =
                result.code == CURLE_FILESIZE_EXCEEDED || result.code == CURLE_WRITE_ERROR;
            fail(tooLong ? QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes)
                         : result.error);
            return;
        }
        if (result.text.isEmpty()) {
            // An empty answer is taken for nothing received: another attempt follows.
            if (attempt + 1 < kDownloadAttempts)
                downloadAttempt(url, target, attempt + 1, done);
            else
                fail(QStringLiteral("empty file, %1 attempts").arg(kDownloadAttempts));
            return;
        }
        // A downloaded copy needs no flush to disk: a lost one is fetched again next cycle.
        const Outcome saved =
            SafeFile::save(target, result.text + "\r\n", false, SafeFile::Flush::Lazy);
        // A failed save is reported like a failed download, so done gets false.
        if (!saved) {
            fail(saved.error);
            return;
        }
        m_ui.showStatus(QStringLiteral("File DownLoad OK"));
        done(true, QString());
    });
}
