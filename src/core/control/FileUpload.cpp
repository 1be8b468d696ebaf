#include "core/control/FileUpload.h"

#include "core/platform/Timeouts.h"
#include "core/transfer/InetTransfer.h"
#include "core/transfer/TransferParsers.h"
#include "core/transfer/TransferWorker.h"

#include <QUrl>
#include <cstring>

namespace {

// Replies after which no session exists yet: none, the greeting, "password please".
bool beforeLogin(long reply)
{
    return reply == 0 || reply == 220 || reply == 331;
}

int uploadCode(CURLcode code, long lastReply)
{
    switch (code) {
    case CURLE_OK:
        return 0;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return -1;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_LOGIN_DENIED:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
        return -3;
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
        return -5;
    default:
        // A time-out or a broken connection before the login means no session was made.
        return beforeLogin(lastReply) ? -3 : -4;
    }
}

// STOR of bytes into folder/name of the session's server.
class FtpUploadJob final : public TransferJob
{
public:
    FtpUploadJob(TransferParsers::FtpSession session, QString folder, QString name,
                 QByteArray bytes)
        : m_session(std::move(session)), m_folder(std::move(folder)), m_name(std::move(name)),
          m_bytes(std::move(bytes))
    {
    }

    TransferResult run(CurlContext& curl) override
    {
        const QByteArray url =
            TransferParsers::folderUrl(m_session, m_folder) + TransferParsers::encodePath(m_name);
        CURL* easy = curl.ftpRequest(m_session, m_folder, url, bounds, 0);
        if (curl.cancelled())
            return CurlContext::failure(QStringLiteral("cancelled"));
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &FtpUploadJob::readBody);
        curl_easy_setopt(easy, CURLOPT_READDATA, this);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m_bytes.size()));
        const CURLcode code = curl.perform(easy);
        TransferResult result;
        if (code != CURLE_OK) {
            result = curl.failure(code);
        } else {
            result.state = TransferState::ResponseCompleted;
            result.text = curl.lastReply();
        }
        result.responseCode = curl.responseCode(easy);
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
        const qsizetype length = std::min<qsizetype>(job->m_bytes.size() - job->m_sent,
                                                     static_cast<qsizetype>(size * count));
        std::memcpy(buffer, job->m_bytes.constData() + job->m_sent, static_cast<size_t>(length));
        job->m_sent += length;
        return static_cast<size_t>(length);
    }

    const TransferParsers::FtpSession m_session;
    const QString m_folder;
    const QString m_name;
    const QByteArray m_bytes;
    qsizetype m_sent = 0;
};

} // namespace

bool FileUpload::usableHost(const QString& host)
{
    const QUrl server(QStringLiteral("ftp://") + host + QLatin1Char('/'), QUrl::StrictMode);
    return !host.isEmpty() && server.isValid() && !server.host().isEmpty() &&
           server.userInfo().isEmpty() && server.path() == QLatin1String("/") &&
           !server.hasQuery() && !server.hasFragment();
}

int FileUpload::upload(const Request& request)
{
    if (!usableHost(request.host) || request.name.isEmpty()) {
        m_lastError = QStringLiteral("unusable FTP address (host \"%1\")").arg(request.host);
        return -1;
    }
    // The folder is taken from the login folder, as in "ftp://host/cam1".
    QString folder = request.folder;
    while (folder.startsWith(QLatin1Char('/')))
        folder.remove(0, 1);
    auto job = std::make_unique<FtpUploadJob>(
        TransferParsers::FtpSession{request.host, request.user, request.password}, folder,
        request.name, request.bytes);
    job->bounds.connectTimeoutMs = Timeouts::scaled(InetTransfer::kConnectTimeoutMs);
    job->bounds.timeoutMs = Timeouts::scaled(InetTransfer::kCommandTimeoutMs);
    job->bounds.lowSpeedSeconds =
        std::max(1, Timeouts::scaled(InetTransfer::kLowSpeedTimeMs) / 1000);
    job->bounds.quitTimeoutMs = Timeouts::scaled(InetTransfer::kQuitTimeoutMs);
    m_cancelled = false;
    m_running = true;
    const TransferResult result = m_transfer.runJob(std::move(job));
    m_running = false;
    if (m_cancelled) {
        m_lastError = QStringLiteral("cancelled by the operator");
        return -2;
    }
    if (result.state == TransferState::ResponseCompleted) {
        m_lastError.clear();
        return 0;
    }
    m_lastError = result.error;
    // A result that never reached libcurl (the component busy, its watchdog) is a send error.
    return result.code == CURLE_FAILED_INIT ? -4 : uploadCode(result.code, result.responseCode);
}

void FileUpload::cancel()
{
    if (!m_running)
        return;
    m_cancelled = true;
    m_transfer.Cancel();
}
