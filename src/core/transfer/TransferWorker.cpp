#include "core/transfer/TransferWorker.h"

#include "core/platform/SafeFile.h"

#include <QSocketNotifier>
#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using TransferParsers::FtpSession;

namespace {

// The longest reply the server may send for one command: an endless reply is a hostile server.
constexpr qsizetype kReplyCap = 64 * 1024;

// Failures that say the server cannot be worked with at all, rather than that one command
// was refused.
bool isServerUnreachable(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_LOGIN_DENIED:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
        return true;
    default:
        return false;
    }
}

// Reads what a signalling pipe holds (it is non-blocking): the bytes only woke the reader.
void drainPipe(int fd)
{
    char bytes[64];
    while (fd >= 0 && ::read(fd, bytes, sizeof bytes) == ssize_t(sizeof bytes)) {
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CurlContext

CurlContext::CurlContext(const std::atomic<quint64>& live, int wakeFd)
    : m_live(live), m_wakeFd(wakeFd), m_multi(curl_multi_init()), m_ftp(curl_easy_init()),
      m_web(curl_easy_init())
{
    // Every file a site publishes changes from one fetch to the next (pictures, command and
    // answer files): a cache on the way must fetch a fresh copy, never serve its own.
    m_freshCopy = curl_slist_append(nullptr, "Cache-Control: no-cache");
    m_freshCopy = curl_slist_append(m_freshCopy, "Pragma: no-cache");
}

CurlContext::~CurlContext()
{
    if (m_ftp)
        curl_easy_cleanup(m_ftp);
    if (m_web)
        curl_easy_cleanup(m_web);
    if (m_multi)
        curl_multi_cleanup(m_multi);
    curl_slist_free_all(m_freshCopy);
}

bool CurlContext::stale(quint64 generation) const
{
    return generation != 0 && generation != m_live.load();
}

bool CurlContext::cancelled() const
{
    return stale(m_running);
}

size_t CurlContext::onWrite(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const qint64 bytes = static_cast<qint64>(size * count);
    if (sink->size + bytes > sink->cap) {
        sink->overflow = true;
        return 0;
    }
    sink->size += bytes;
    if (sink->file) {
        if (!sink->file->write(data, bytes)) {
            sink->writeFailed = true;
            return 0;
        }
    } else {
        sink->data.append(data, bytes);
    }
    return size * count;
}

size_t CurlContext::onReply(char* data, size_t size, size_t count, void* user)
{
    auto* replies = static_cast<Replies*>(user);
    const QByteArray line(data, static_cast<qsizetype>(size * count));
    if (replies->pending.size() + line.size() > kReplyCap) {
        replies->overflow = true;
        return 0;
    }
    replies->pending += line;
    if (TransferParsers::isFinalReplyLine(line)) {
        replies->last = replies->pending.trimmed();
        replies->pending.clear();
    }
    return size * count;
}

int CurlContext::onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const CurlContext*>(user)->cancelled() ? 1 : 0;
}

// Every request starts from libcurl's defaults plus the station's options, so nothing a job
// set (an upload, a quoted command) leaks into the next one. The reset keeps the connection.
void CurlContext::reset(CURL* easy, const TransferBounds& bounds, qint64 cap,
                        SafeFile::Replacement* file)
{
    curl_easy_reset(easy);
    m_sink = Sink{};
    m_sink.cap = cap;
    m_sink.file = file;
    m_replies = Replies{};
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlContext::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlContext::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &m_sink);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorText);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max(1, bounds.lowSpeedSeconds)));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(bounds.timeoutMs));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(bounds.connectTimeoutMs, bounds.timeoutMs)));
}

CURL* CurlContext::ftpRequest(const FtpSession& session, const QString& folder,
                              const QByteArray& url, const TransferBounds& bounds, qint64 cap,
                              SafeFile::Replacement* file)
{
    // A request for another server or account ends the previous connection first.
    if (m_kept && !(*m_kept == session))
        endSession(bounds.quitTimeoutMs);
    reset(m_ftp, bounds, cap, file);
    curl_easy_setopt(m_ftp, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(m_ftp, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(m_ftp, CURLOPT_HEADERFUNCTION, &CurlContext::onReply);
    curl_easy_setopt(m_ftp, CURLOPT_HEADERDATA, &m_replies);
    curl_easy_setopt(m_ftp, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     static_cast<long>(std::max(1, (bounds.timeoutMs + 999) / 1000)));
    curl_easy_setopt(m_ftp, CURLOPT_URL, url.constData());
    curl_easy_setopt(m_ftp, CURLOPT_USERNAME, session.loginUser().constData());
    curl_easy_setopt(m_ftp, CURLOPT_PASSWORD, session.loginPassword().constData());
    m_pendingSession = session;
    m_pendingFolder = folder;
    return m_ftp;
}

CURL* CurlContext::webRequest(const QByteArray& url, const TransferBounds& bounds, qint64 cap)
{
    reset(m_web, bounds, cap, nullptr);
    curl_easy_setopt(m_web, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are the job's to judge: libcurl would follow one to any server.
    curl_easy_setopt(m_web, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(m_web, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(m_web, CURLOPT_USERAGENT, "VANTIX/3.11");
    curl_easy_setopt(m_web, CURLOPT_HTTPHEADER, m_freshCopy);
    curl_easy_setopt(m_web, CURLOPT_URL, url.constData());
    return m_web;
}

CURLcode CurlContext::perform(CURL* easy)
{
    m_errorText[0] = '\0';
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    bool done = false;
    while (!done) {
        int running = 0;
        if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                done = true;
            }
        }
        if (done || cancelled())
            break;
        // Sleeps until a socket is ready, libcurl's next time-out, or a Cancel.
        curl_waitfd wakeFd{m_wakeFd, CURL_WAIT_POLLIN, 0};
        if (curl_multi_poll(m_multi, &wakeFd, 1, 1000, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (wakeFd.revents)
            drainPipe(m_wakeFd);
    }
    bool kept = false;
    if (done) {
        // Read while the handle is still in the multi handle: libcurl then reports whether
        // the connection went back to its cache or was closed.
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK)
            kept = socket != CURL_SOCKET_BAD;
    }
    curl_multi_remove_handle(m_multi, easy);
    if (easy == m_ftp) {
        if (kept) {
            m_kept = m_pendingSession;
            m_keptFolder = m_pendingFolder;
        } else {
            m_kept.reset();
        }
    }
    return result;
}

// Sends QUIT on the kept connection and closes it: a request that needs no further command
// on the folder the connection is already in, with reuse forbidden afterwards.
void CurlContext::endSession(int quitTimeoutMs)
{
    if (!m_kept)
        return;
    const FtpSession session = *m_kept;
    const QString folder = m_keptFolder;
    m_kept.reset();
    const TransferBounds bounds{quitTimeoutMs, quitTimeoutMs, std::max(1, quitTimeoutMs / 1000),
                                quitTimeoutMs};
    CURL* easy =
        ftpRequest(session, folder, TransferParsers::folderUrl(session, folder), bounds, kReplyCap);
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    perform(easy);
}

QByteArray CurlContext::takeBody()
{
    QByteArray body = std::move(m_sink.data);
    m_sink.data = QByteArray();
    return body;
}

long CurlContext::responseCode(CURL* easy) const
{
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

QString CurlContext::describe(CURLcode code) const
{
    if (code == CURLE_ABORTED_BY_CALLBACK && cancelled())
        return QStringLiteral("cancelled");
    if (m_sink.overflow || code == CURLE_FILESIZE_EXCEEDED)
        return QStringLiteral("larger than the %1 MiB allowed").arg(m_sink.cap / (1024 * 1024));
    if (m_replies.overflow)
        return QStringLiteral("server reply too long");
    if (m_sink.writeFailed)
        return QStringLiteral("local file could not be written");
    if (code == CURLE_LOGIN_DENIED) {
        // Said as the operator reads it: the server answered, it refused the user or password.
        const long reply = responseCode(m_ftp);
        return reply > 0 ? QStringLiteral("FTPログインが拒否されました（%1）").arg(reply)
                         : QStringLiteral("FTPログインが拒否されました");
    }
    const QString detail = QString::fromUtf8(m_errorText).trimmed();
    return detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : detail;
}

TransferResult CurlContext::failure(CURLcode code) const
{
    TransferResult result = failure(describe(code));
    result.code = code;
    result.serverUnreachable = isServerUnreachable(code);
    return result;
}

TransferResult CurlContext::failure(const QString& reason)
{
    TransferResult result;
    result.state = TransferState::Error;
    result.code = CURLE_FAILED_INIT;
    result.error = reason;
    result.text = reason.toUtf8();
    return result;
}

// ---------------------------------------------------------------------------------------------
// TransferWorker

TransferWorker::Signal::Signal()
{
    if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        m_fds[0] = m_fds[1] = -1;
}

TransferWorker::Signal::~Signal()
{
    for (const int fd : m_fds)
        if (fd >= 0)
            ::close(fd);
}

// A full pipe already wakes its reader: the byte that did not fit is not needed.
void TransferWorker::Signal::raise() const
{
    if (m_fds[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_fds[1], &byte, 1);
    }
}

void TransferWorker::Signal::drain() const
{
    drainPipe(m_fds[0]);
}

TransferWorker::TransferWorker(Deliver deliver, int quitTimeoutMs)
    : m_deliver(std::move(deliver)), m_quitTimeoutMs(quitTimeoutMs),
      m_resultsReady(std::make_unique<QSocketNotifier>(m_results.readFd(), QSocketNotifier::Read))
{
    QObject::connect(m_resultsReady.get(), &QSocketNotifier::activated,
                     [this] { deliverResults(); });
    m_thread = std::thread([this] { run(); });
}

TransferWorker::~TransferWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_live.store(0);
    m_jobPosted.raise();
    m_abandoned.raise();
    m_thread.join();
    m_resultsReady.reset(); // before its pipe closes
}

void TransferWorker::post(std::unique_ptr<TransferJob> job)
{
    if (job->generation != 0)
        m_live.store(job->generation);
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
    }
    m_jobPosted.raise();
}

void TransferWorker::abandon()
{
    m_live.store(0);
    m_abandoned.raise();
}

// On the owner's thread. A result abandoned while it waited here is wanted no more; a delivery
// may end this worker's owner, and with it the worker.
void TransferWorker::deliverResults()
{
    m_results.drain();
    const std::weak_ptr<int> alive = m_alive;
    const Deliver deliver = m_deliver;
    for (;;) {
        TransferResult result;
        {
            std::lock_guard lock(m_mutex);
            if (m_done.empty())
                return;
            result = std::move(m_done.front());
            m_done.pop_front();
        }
        if (stale(result.generation))
            continue;
        deliver(std::move(result));
        if (alive.expired())
            return;
    }
}

bool TransferWorker::stale(quint64 generation) const
{
    return generation != 0 && generation != m_live.load();
}

// The next job, waiting for one; null once the worker is to stop.
std::unique_ptr<TransferJob> TransferWorker::nextJob()
{
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return nullptr;
            if (!m_queue.empty()) {
                std::unique_ptr<TransferJob> job = std::move(m_queue.front());
                m_queue.pop_front();
                return job;
            }
        }
        pollfd wake{m_jobPosted.readFd(), POLLIN, 0};
        ::poll(&wake, 1, -1);
        m_jobPosted.drain();
    }
}

void TransferWorker::run()
{
    CurlContext curl(m_live, m_abandoned.readFd());
    while (std::unique_ptr<TransferJob> job = nextJob()) {
        if (stale(job->generation))
            continue;
        curl.m_running = job->generation;
        TransferResult result = curl.usable()
                                    ? job->run(curl)
                                    : CurlContext::failure(QStringLiteral("libcurl unusable"));
        curl.m_running = 0;
        if (job->generation == 0 || stale(job->generation))
            continue;
        result.generation = job->generation;
        {
            std::lock_guard lock(m_mutex);
            m_done.push_back(std::move(result));
        }
        m_results.raise();
    }
    // The session ends with QUIT on a healthy connection, bounded so that a server which
    // stops answering cannot hold the window that is closing.
    if (curl.usable())
        curl.endSession(m_quitTimeoutMs.load());
}
