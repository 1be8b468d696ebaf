#include "core/control/FileUpload.h"

#include "core/platform/EventWait.h"
#include "core/platform/Timeouts.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <cstring>
#include <curl/curl.h>
#include <mutex>

struct FileUpload::Job
{
    Request request;
    QByteArray url;
    int connectTimeoutMs = 0;
    int totalTimeoutMs = 0;
    long lowSpeedSeconds = 1;

    std::atomic<bool> abort{false}; // read by the thread's progress callback
    int code = -4;                  // written by the thread before it wakes the window
    QString why;

    // User-interface thread only.
    bool wake = false;
    bool operatorCancelled = false;

    // The thread only.
    qsizetype sent = 0;
    bool loggedIn = false;
};

namespace {

std::once_flag g_curlInit;

using Job = FileUpload::Job;

size_t readBody(char* buffer, size_t size, size_t count, void* data)
{
    auto* job = static_cast<Job*>(data);
    const QByteArray& bytes = job->request.bytes;
    const qsizetype length =
        std::min<qsizetype>(bytes.size() - job->sent, static_cast<qsizetype>(size * count));
    std::memcpy(buffer, bytes.constData() + job->sent, static_cast<size_t>(length));
    job->sent += length;
    return static_cast<size_t>(length);
}

// FTP replies arrive here; "230" means the login was accepted.
size_t watchReplies(char* buffer, size_t size, size_t count, void* data)
{
    const size_t length = size * count;
    if (length >= 3 && std::memcmp(buffer, "230", 3) == 0)
        static_cast<Job*>(data)->loggedIn = true;
    return length;
}

int abortWhenAsked(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Job*>(data)->abort.load() ? 1 : 0;
}

int uploadCode(CURLcode code, bool loggedIn)
{
    switch (code) {
    case CURLE_OK:
        return 0;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return -1;
    case CURLE_ABORTED_BY_CALLBACK:
        return -2;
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
        return loggedIn ? -4 : -3;
    }
}

void runJob(const std::shared_ptr<Job>& job)
{
    CURL* easy = curl_easy_init();
    char errorText[CURL_ERROR_SIZE] = {};
    CURLcode code = CURLE_FAILED_INIT;
    if (easy) {
        const Job& j = *job;
        curl_easy_setopt(easy, CURLOPT_URL, j.url.constData());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
        if (!j.request.user.isEmpty()) {
            curl_easy_setopt(easy, CURLOPT_USERNAME, j.request.user.toUtf8().constData());
            curl_easy_setopt(easy, CURLOPT_PASSWORD, j.request.password.toUtf8().constData());
        }
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(easy, CURLOPT_READDATA, job.get());
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(j.request.bytes.size()));
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, watchReplies);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, job.get());
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, abortWhenAsked);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, job.get());
        curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(j.connectTimeoutMs));
        curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                         std::max(1L, static_cast<long>(j.connectTimeoutMs / 1000)));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(j.totalTimeoutMs));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, j.lowSpeedSeconds);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
        code = curl_easy_perform(easy);
        curl_easy_cleanup(easy); // sends QUIT
    }
    job->code = uploadCode(code, job->loggedIn);
    job->why =
        errorText[0] ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(code));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [job] { job->wake = true; }, Qt::QueuedConnection);
}

} // namespace

FileUpload::FileUpload()
{
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

FileUpload::~FileUpload()
{
    cancel();
    reap();
}

QByteArray FileUpload::address(const QString& host, const QString& folder, const QString& name)
{
    const QUrl server(QStringLiteral("ftp://") + host + QLatin1Char('/'), QUrl::StrictMode);
    if (host.isEmpty() || !server.isValid() || server.host().isEmpty() ||
        !server.userInfo().isEmpty() || server.path() != QLatin1String("/") || server.hasQuery() ||
        server.hasFragment())
        return QByteArray();
    QUrl url = server;
    QString path = folder.startsWith(QLatin1Char('/')) ? folder : QLatin1Char('/') + folder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + name, QUrl::DecodedMode);
    return url.toEncoded();
}

int FileUpload::upload(const Request& request)
{
    reap();
    auto job = std::make_shared<Job>();
    job->request = request;
    job->url = address(request.host, request.folder, request.name);
    if (job->url.isEmpty() || request.name.isEmpty()) {
        m_lastError = QStringLiteral("unusable FTP address (host \"%1\")").arg(request.host);
        return -1;
    }
    job->connectTimeoutMs = Timeouts::scaled(kConnectTimeoutMs);
    job->totalTimeoutMs = Timeouts::scaled(kTotalTimeoutMs);
    job->lowSpeedSeconds = std::max(1, Timeouts::scaled(kLowSpeedTimeMs) / 1000);
    m_job = job;
    m_thread = std::thread(runJob, job);

    // libcurl bounds the upload itself; this only covers a thread that would not come back.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [job] {
        job->abort = true;
        job->wake = true;
    });
    watchdog.start(job->totalTimeoutMs + 5000);
    EventWait::pumpUntil(job->wake);
    watchdog.stop();
    m_job.reset();

    if (job->operatorCancelled) {
        m_lastError = QStringLiteral("cancelled by the operator");
        return -2;
    }
    if (job->abort) {
        m_lastError = QStringLiteral("no end within %1 s").arg(job->totalTimeoutMs / 1000.0);
        return -4;
    }
    m_lastError = job->code == 0 ? QString() : job->why;
    return job->code;
}

void FileUpload::cancel()
{
    if (!m_job)
        return;
    m_job->operatorCancelled = true;
    m_job->abort = true;
    m_job->wake = true;
}

void FileUpload::reap()
{
    if (m_thread.joinable())
        m_thread.join();
}
