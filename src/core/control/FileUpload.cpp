/*
 * Builds the libcurl jobs behind the FileUpload functions and turns their results into upload
 * codes. uploadJob checks the host, strips leading slashes from the folder and makes an
 * FtpUploadJob, which stores the bytes under a random temporary name and renames it over the
 * target with commands sent after the transfer. folderJob makes an FtpFolderJob, which sends one
 * command once the request has changed into the folder. Both jobs run through performWithCommands
 * and get the same scaled time bounds from boundJob; uploadCode reads a finished upload's result
 * through curlUploadCode.
 */
#include "core/control/FileUpload.h"

#include "core/control/CommandCodes.h"
#include "core/platform/Timeouts.h"
#include "core/transfer/InetTransfer.h"
#include "core/transfer/TransferParsers.h"
#include "core/transfer/TransferWorker.h"

#include <QRandomGenerator>
#include <QUrl>
#include <cstring>

namespace {

// Runs the prepared request with the FTP commands that follow it (a rename, a deletion, a
// folder command), frees them, and reads the outcome; code gets libcurl's own result.
TransferResult performWithCommands(CurlContext& curl, CURL* easy, curl_slist* commands,
                                   CURLcode* code = nullptr)
{
    // libcurl sends these commands only after the transfer succeeded. The option is cleared before
    // the list is freed, so the handle keeps no pointer to freed memory.
    curl_easy_setopt(easy, CURLOPT_POSTQUOTE, commands);
    const CURLcode performed = curl.perform(easy);
    curl_easy_setopt(easy, CURLOPT_POSTQUOTE, nullptr);
    curl_slist_free_all(commands);
    if (code)
        *code = performed;
    TransferResult result;
    if (performed != CURLE_OK) {
        result = curl.failure(performed);
    } else {
        result.state = TransferState::ResponseCompleted;
        result.text = curl.lastReply();
    }
    // The last reply is read on success and on failure alike, so curlUploadCode can tell whether
    // the login was reached.
    result.responseCode = curl.responseCode(easy);
    return result;
}

// Replies after which no session exists yet: none, the greeting, "password please".
bool beforeLogin(long reply)
{
    // A failure after one of these replies counts as a connect error (-3). Any later reply, such
    // as 230 after the login, makes it a send error (-4).
    return reply == 0 || reply == 220 || reply == 331;
}

// Named libcurl errors map straight to a code. Any other error depends on the last reply. For
// example, a time-out after reply 331 gives UploadConnectError, and the same time-out after 230
// gives UploadSendError.
int curlUploadCode(CURLcode code, long lastReply)
{
    switch (code) {
    case CURLE_OK:
        return CommandCodes::UploadOk;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return CommandCodes::UploadUrlError;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_LOGIN_DENIED:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
        return CommandCodes::UploadConnectError;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_DISK_FULL:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_QUOTE_ERROR:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_COULDNT_SET_TYPE:
        return CommandCodes::UploadServerError;
    default:
        // A time-out or a broken connection before the login means no session was made.
        return beforeLogin(lastReply) ? CommandCodes::UploadConnectError
                                      : CommandCodes::UploadSendError;
    }
}

// STOR of bytes under a temporary name in folder, renamed over name once stored.
class FtpUploadJob final : public TransferJob
{
public:
    // The temporary name is the target name, a dot, eight random hex digits and ".part". Two
    // uploads of the same name therefore do not share a temporary file.
    FtpUploadJob(TransferParsers::FtpSession session, QString folder, QString name,
                 QByteArray bytes)
        : m_session(std::move(session)), m_folder(std::move(folder)), m_name(std::move(name)),
          m_temporary(QStringLiteral("%1.%2.part")
                          .arg(m_name)
                          .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'))),
          m_bytes(std::move(bytes))
    {
    }

    TransferResult run(CurlContext& curl) override
    {
        const QByteArray url = TransferParsers::folderUrl(m_session, m_folder) +
                               TransferParsers::encodePath(m_temporary);
        CURL* easy = curl.ftpRequest(m_session, m_folder, url, bounds, 0);
        // A cancel seen while the request was being prepared ends the job here, before anything is
        // sent.
        if (curl.cancelled())
            return CurlContext::failure(QStringLiteral("cancelled"));
        // RNFR and RNTO follow STOR on the same session. The target is replaced only after the
        // server has accepted the whole temporary file.
        curl_slist* rename = curl_slist_append(
            nullptr, ("RNFR " + TransferParsers::serverName(m_temporary)).constData());
        rename =
            curl_slist_append(rename, ("RNTO " + TransferParsers::serverName(m_name)).constData());
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &FtpUploadJob::readBody);
        curl_easy_setopt(easy, CURLOPT_READDATA, this);
        // The declared size matches exactly what readBody will hand over.
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m_bytes.size()));
        CURLcode code = CURLE_OK;
        const TransferResult result = performWithCommands(curl, easy, rename, &code);
        // A quote error means the file was stored but the rename was refused. The temporary copy
        // is deleted, and the result still reports that failure.
        if (code == CURLE_QUOTE_ERROR)
            removeTemporary(curl); // stored but not renamed: the old file stands
        return result;
    }

    QString what() const override
    {
        return QStringLiteral("upload of %1 to %2/%3").arg(m_name, m_session.host, m_folder);
    }

private:
    static size_t readBody(char* buffer, size_t size, size_t count, void* data)
    {
        auto* job = static_cast<FtpUploadJob*>(data);
        // Each call copies at most libcurl's buffer and advances m_sent. Once all bytes are sent
        // it returns 0, which ends the upload.
        const qsizetype length = std::min<qsizetype>(job->m_bytes.size() - job->m_sent,
                                                     static_cast<qsizetype>(size * count));
        std::memcpy(buffer, job->m_bytes.constData() + job->m_sent, static_cast<size_t>(length));
        job->m_sent += length;
        return static_cast<size_t>(length);
    }

    // This is a separate request without a body on the folder, with DELE as its only command. Its
    // result is dropped, so the refused rename stays the reported outcome.
    void removeTemporary(CurlContext& curl)
    {
        curl_slist* remove = curl_slist_append(
            nullptr, ("DELE " + TransferParsers::serverName(m_temporary)).constData());
        CURL* easy = curl.ftpRequest(m_session, m_folder,
                                     TransferParsers::folderUrl(m_session, m_folder), bounds, 0);
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        performWithCommands(curl, easy, remove);
    }

    const TransferParsers::FtpSession m_session;
    const QString m_folder;
    const QString m_name;
    const QString m_temporary;
    const QByteArray m_bytes;
    // The number of bytes already handed to libcurl. It only grows, up to m_bytes.size().
    qsizetype m_sent = 0;
};

// One FTP command on the folder: a request without a body that only sends the command.
class FtpFolderJob final : public TransferJob
{
public:
    FtpFolderJob(TransferParsers::FtpSession session, QString folder, QByteArray command)
        : m_session(std::move(session)), m_folder(std::move(folder)), m_command(std::move(command))
    {
    }

    TransferResult run(CurlContext& curl) override
    {
        CURL* easy = curl.ftpRequest(m_session, m_folder,
                                     TransferParsers::folderUrl(m_session, m_folder), bounds, 0);
        if (curl.cancelled())
            return CurlContext::failure(QStringLiteral("cancelled"));
        // After the request has changed into the folder, so the name is the folder's.
        curl_slist* quote = curl_slist_append(nullptr, m_command.constData());
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        // The command's outcome is the job's result: a refusal comes back as a failure, not as a
        // completed response.
        return performWithCommands(curl, easy, quote);
    }

    QString what() const override
    {
        return QStringLiteral("%1 in %2/%3")
            .arg(QString::fromUtf8(m_command), m_session.host, m_folder);
    }

private:
    const TransferParsers::FtpSession m_session;
    const QString m_folder;
    const QByteArray m_command;
};

// The folder as the session sees it: relative to the login folder, as in "ftp://host/cam1".
QString sessionFolder(QString folder)
{
    // Every leading slash is removed, so "/cam1" and "//cam1" both become "cam1", a folder
    // relative to the login folder.
    while (folder.startsWith(QLatin1Char('/')))
        folder.remove(0, 1);
    return folder;
}

void boundJob(TransferJob& job)
{
    // All four bounds go through Timeouts::scaled. The low-speed bound is kept in whole seconds
    // and never drops below 1, even when scaling brings it under 1000 ms.
    job.bounds.connectTimeoutMs = Timeouts::scaled(InetTransfer::kConnectTimeoutMs);
    job.bounds.timeoutMs = Timeouts::scaled(InetTransfer::kCommandTimeoutMs);
    job.bounds.lowSpeedSeconds =
        std::max(1, Timeouts::scaled(InetTransfer::kLowSpeedTimeMs) / 1000);
    job.bounds.quitTimeoutMs = Timeouts::scaled(InetTransfer::kQuitTimeoutMs);
}

} // namespace

namespace FileUpload {

bool usableHost(const QString& host)
{
    const QUrl server(QStringLiteral("ftp://") + host + QLatin1Char('/'), QUrl::StrictMode);
    return !host.isEmpty() && server.isValid() && !server.host().isEmpty() &&
           server.userInfo().isEmpty() && server.path() == QLatin1String("/") &&
           !server.hasQuery() && !server.hasFragment();
}

std::unique_ptr<TransferJob> uploadJob(const Request& request, QString* why)
{
    // An empty file name is refused like a bad host. Both return null with *why set, which is code
    // -1.
    if (!usableHost(request.host) || request.name.isEmpty()) {
        *why = QStringLiteral("unusable FTP address (host \"%1\")").arg(request.host);
        return nullptr;
    }
    auto job = std::make_unique<FtpUploadJob>(
        TransferParsers::FtpSession{request.host, request.user, request.password},
        sessionFolder(request.folder), request.name, request.bytes);
    boundJob(*job);
    return job;
}

int uploadCode(const TransferResult& result)
{
    // Only a completed response counts as done. CURLE_FAILED_INIT marks a result that libcurl
    // never produced, and it is reported as a send error.
    if (result.state == TransferState::ResponseCompleted)
        return CommandCodes::UploadOk;
    // A result that never reached libcurl (the worker's watchdog) is a send error.
    return result.code == CURLE_FAILED_INIT ? CommandCodes::UploadSendError
                                            : curlUploadCode(result.code, result.responseCode);
}

std::unique_ptr<TransferJob> folderJob(const Request& where, const QByteArray& command)
{
    // Unlike uploadJob, this does not check the host first. A bad address therefore fails when the
    // job runs.
    auto job = std::make_unique<FtpFolderJob>(
        TransferParsers::FtpSession{where.host, where.user, where.password},
        sessionFolder(where.folder), command);
    boundJob(*job);
    return job;
}

} // namespace FileUpload
