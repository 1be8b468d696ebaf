#include "core/transfer/InetTransfer.h"

#include "core/platform/EventWait.h"
#include "core/platform/Paths.h"
#include "core/platform/TextCodec.h"
#include "core/platform/Timeouts.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <curl/curl.h>
#include <deque>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

// Who the FTP connection belongs to. Kept apart from the url handed to libcurl, so that any
// character of the password reaches the server as it is.
struct Session
{
    QString host; // "name" or "name:port"
    QString user;
    QString password;

    bool operator==(const Session&) const = default;
    QByteArray baseUrl() const { return "ftp://" + host.toUtf8() + '/'; }
};

// "ftp://user:pass@host[:port]" with the user ending at the first ":" and the password at the
// last "@": the station joins its settings into the url without escaping them.
std::optional<Session> parseSessionUrl(const QString& url)
{
    static const QLatin1String scheme("ftp://");
    if (!url.startsWith(scheme, Qt::CaseInsensitive))
        return std::nullopt;
    const QString rest = url.mid(scheme.size());
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return std::nullopt;
    const QString userInfo = rest.left(at);
    QString host = rest.mid(at + 1);
    if (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
    Session session{host, colon < 0 ? userInfo : userInfo.left(colon),
                    colon < 0 ? QString() : userInfo.mid(colon + 1)};
    if (session.user.isEmpty() || host.isEmpty())
        return std::nullopt;
    for (const QChar c : host) {
        if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('?') ||
            c == QLatin1Char('#') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            return std::nullopt;
    }
    // An optional port after the last ":" outside an IPv6 bracket.
    const qsizetype bracket = host.lastIndexOf(QLatin1Char(']'));
    const qsizetype portColon = host.lastIndexOf(QLatin1Char(':'));
    if (host.startsWith(QLatin1Char('[')) && bracket < 0)
        return std::nullopt;
    if (portColon > bracket) {
        if (!host.startsWith(QLatin1Char('[')) && host.count(QLatin1Char(':')) > 1)
            return std::nullopt;
        bool ok = false;
        const int port = host.mid(portColon + 1).toInt(&ok);
        if (!ok || port < 1 || port > 65535 || portColon == 0)
            return std::nullopt;
    }
    return session;
}

// A folder of the session: relative to the login folder ("a/b", "" being the login folder
// itself) or absolute ("/a/b"). Only the lexical "." and ".." are folded; the server decides
// everything else.
QString resolveFolder(const QString& current, const QString& path)
{
    const bool absolute = path.startsWith(QLatin1Char('/'));
    const bool currentAbsolute = !absolute && current.startsWith(QLatin1Char('/'));
    QStringList parts;
    if (!absolute)
        parts = current.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..") && !parts.isEmpty() && parts.last() != part)
            parts.removeLast();
        else if (part == QLatin1String("..") && (absolute || currentAbsolute))
            continue; // the root's parent is the root
        else
            parts.append(part);
    }
    const QString joined = parts.join(QLatin1Char('/'));
    return (absolute || currentAbsolute) ? QLatin1Char('/') + joined : joined;
}

// The url path of a folder or file of the session. libcurl takes a path that starts with an
// encoded "/" as absolute and any other one as relative to the login folder.
QByteArray encodePath(const QString& path)
{
    QByteArray out;
    QString rest = path;
    if (rest.startsWith(QLatin1Char('/'))) {
        out = "%2F";
        rest = rest.mid(1);
    }
    QByteArrayList parts;
    for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        parts.append(QUrl::toPercentEncoding(part));
    return out + parts.join('/');
}

QByteArray folderUrl(const Session& session, const QString& folder)
{
    const QByteArray path = encodePath(folder);
    return session.baseUrl() + path + (path.isEmpty() ? "" : "/");
}

QString decodeText(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    if (auto cp932 = TextCodec::fromCp932(bytes))
        return *cp932;
    return QString::fromLatin1(bytes);
}

QString takeQuoted(QString& text)
{
    const qsizetype end = text.indexOf(QLatin1Char('"'), 1);
    if (end < 0)
        return QString();
    const QString inner = text.mid(1, end - 1);
    text = text.mid(end + 1);
    return inner;
}

// "GET remote local": either name may be quoted; unquoted, the split is at the last blank.
bool splitGetArguments(const QString& arg, QString* remote, QString* local)
{
    QString rest = arg;
    if (rest.startsWith(QLatin1Char('"'))) {
        *remote = takeQuoted(rest);
        if (!rest.startsWith(QLatin1Char(' ')))
            return false;
        rest = rest.trimmed();
        *local = rest.startsWith(QLatin1Char('"')) ? takeQuoted(rest) : rest;
        if (rest.startsWith(QLatin1Char('"')) || (local->isEmpty() && !rest.isEmpty()))
            return false;
    } else if (rest.endsWith(QLatin1Char('"'))) {
        const qsizetype open = rest.lastIndexOf(QLatin1Char('"'), rest.size() - 2);
        if (open <= 0 || rest.at(open - 1) != QLatin1Char(' '))
            return false;
        *local = rest.mid(open + 1, rest.size() - open - 2);
        *remote = rest.left(open);
        while (remote->endsWith(QLatin1Char(' ')))
            remote->chop(1);
    } else {
        const qsizetype blank = rest.lastIndexOf(QLatin1Char(' '));
        if (blank < 0)
            return false;
        *local = rest.mid(blank + 1);
        *remote = rest.left(blank);
        while (remote->endsWith(QLatin1Char(' ')))
            remote->chop(1);
    }
    return !remote->isEmpty() && !local->isEmpty();
}

std::once_flag g_curlInit;

} // namespace

// ---------------------------------------------------------------------------------------------

struct InetTransfer::Job
{
    enum class Type { Cd, Pwd, Ls, Get, Delete, Close, OpenUrl };
    Type type = Type::Pwd;
    quint64 generation = 0;
    Session session;
    QString folder;    // the folder the command works in (cd: the folder it goes to)
    QString name;      // GET: remote file path; DELETE: name as the server takes it
    QString localPath; // GET: host path of the local file
    QByteArray url;    // OpenURL
    int timeoutMs = 0;
    int connectTimeoutMs = 0;
    int lowSpeedSeconds = 0;
    int quitTimeoutMs = 0;
};

struct InetTransfer::Result
{
    quint64 generation = 0;
    Job::Type type = Job::Type::Pwd;
    int state = Error;
    QString folder;                 // cd: the new current folder
    QByteArray text;                // the response text (raw bytes) or the body of OpenURL
    QString error;                  // empty on success
    bool serverUnreachable = false; // no connection, no login, or no answer in time
};

struct InetTransfer::OpenUrlWait
{
    bool done = false;
    bool destroyed = false;
    std::optional<QByteArray> body;
    QString error;
};

// Runs libcurl for one component. One FTP easy handle keeps the session's control connection
// between commands; both easy handles go through one multi handle whose poll also watches an
// eventfd, so that Cancel wakes a transfer that waits on a silent server at once.
class InetTransfer::Worker
{
public:
    static Result failed(const Job& job, const QString& error)
    {
        Result result;
        result.generation = job.generation;
        result.type = job.type;
        result.state = Error;
        result.error = error;
        result.text = error.toUtf8();
        return result;
    }

    explicit Worker(InetTransfer* owner)
        : m_owner(owner), m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        m_thread = std::thread([this] { run(); });
    }

    ~Worker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_queue.clear();
        }
        m_live.store(0);
        m_cv.notify_one();
        wake();
        m_thread.join();
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void post(Job job)
    {
        m_live.store(job.generation);
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(job));
        }
        m_cv.notify_one();
    }

    // Nothing that runs is wanted any more: its transfer is aborted and its result dropped.
    void abandon()
    {
        m_live.store(0);
        wake();
    }

    void setQuitTimeout(int ms) { m_quitTimeoutMs.store(ms); }

private:
    struct Sink
    {
        QByteArray data;
        QSaveFile* file = nullptr;
        qint64 size = 0;
        qint64 cap = 0;
        bool overflow = false;
        bool writeFailed = false;
    };

    struct Replies
    {
        QByteArray pending; // lines of a reply still in progress
        QByteArray last;    // the last complete reply
        bool overflow = false;
    };

    void wake()
    {
        if (m_wakeFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        }
    }

    void drainWake()
    {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
    }

    bool stale(quint64 generation) const { return generation != 0 && generation != m_live.load(); }

    void run()
    {
        m_multi = curl_multi_init();
        m_ftp = curl_easy_init();
        m_http = curl_easy_init();
        if (m_multi && m_ftp && m_http) {
            setupFtpHandle();
            setupHttpHandle();
        }
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_stopping)
                    break;
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            if (stale(job.generation))
                continue;
            Result result =
                (m_multi && m_ftp && m_http) ? runJob(job) : failed(job, "libcurl unusable");
            if (stale(job.generation))
                continue;
            InetTransfer* owner = m_owner;
            QMetaObject::invokeMethod(
                owner, [owner, result] { owner->deliver(result); }, Qt::QueuedConnection);
        }
        // The session ends with QUIT on a healthy connection, bounded so that a server which
        // stops answering cannot hold the window that is closing.
        if (m_multi && m_ftp && m_kept)
            quitKeptConnection(0, m_quitTimeoutMs.load());
        if (m_multi) {
            if (m_ftp)
                curl_easy_cleanup(m_ftp);
            if (m_http)
                curl_easy_cleanup(m_http);
            curl_multi_cleanup(m_multi);
        }
        curl_slist_free_all(m_freshCopy);
    }

    // Failures that say the server cannot be worked with at all, rather than that one
    // command was refused.
    static bool isServerUnreachable(CURLcode code)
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

    // -- libcurl callbacks

    static size_t onWrite(char* data, size_t size, size_t count, void* user)
    {
        auto* sink = static_cast<Sink*>(user);
        const qint64 bytes = static_cast<qint64>(size * count);
        if (sink->size + bytes > sink->cap) {
            sink->overflow = true;
            return 0;
        }
        sink->size += bytes;
        if (sink->file) {
            if (sink->file->write(data, bytes) != bytes) {
                sink->writeFailed = true;
                return 0;
            }
        } else {
            sink->data.append(data, bytes);
        }
        return size * count;
    }

    // FTP server replies, one line per call; a reply ends with a line "ddd text".
    static size_t onReply(char* data, size_t size, size_t count, void* user)
    {
        auto* replies = static_cast<Replies*>(user);
        const QByteArray line(data, static_cast<qsizetype>(size * count));
        if (replies->pending.size() + line.size() > 64 * 1024) {
            replies->overflow = true; // an endless reply is a hostile server
            return 0;
        }
        replies->pending += line;
        if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
            std::isdigit(static_cast<unsigned char>(line[1])) &&
            std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ') {
            replies->last = replies->pending.trimmed();
            replies->pending.clear();
        }
        return size * count;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        const auto* worker = static_cast<const Worker*>(user);
        return worker->stale(worker->m_running) ? 1 : 0;
    }

    // -- handles

    void setupCommon(CURL* easy)
    {
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Worker::onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Worker::onWrite);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &m_sink);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorText);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    }

    void setupFtpHandle()
    {
        setupCommon(m_ftp);
        curl_easy_setopt(m_ftp, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(m_ftp, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
        curl_easy_setopt(m_ftp, CURLOPT_HEADERFUNCTION, &Worker::onReply);
        curl_easy_setopt(m_ftp, CURLOPT_HEADERDATA, &m_replies);
    }

    void setupHttpHandle()
    {
        setupCommon(m_http);
        curl_easy_setopt(m_http, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_http, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_http, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(m_http, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(m_http, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(m_http, CURLOPT_USERAGENT, "VANTIX/3.11");
        curl_easy_setopt(m_http, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kBodyCap));
        // Every file a site publishes changes from one fetch to the next (pictures, command
        // and answer files): a cache on the way must fetch a fresh copy, never serve its own.
        m_freshCopy = curl_slist_append(nullptr, "Cache-Control: no-cache");
        m_freshCopy = curl_slist_append(m_freshCopy, "Pragma: no-cache");
        curl_easy_setopt(m_http, CURLOPT_HTTPHEADER, m_freshCopy);
    }

    void setBounds(CURL* easy, int timeoutMs, int connectTimeoutMs, int lowSpeedSeconds)
    {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::min(connectTimeoutMs, timeoutMs)));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(lowSpeedSeconds));
        if (easy == m_ftp)
            curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                             static_cast<long>(std::max(1, (timeoutMs + 999) / 1000)));
    }

    // One transfer through the multi handle. Returns libcurl's result; a transfer abandoned by
    // Cancel ends as CURLE_ABORTED_BY_CALLBACK.
    CURLcode perform(CURL* easy, quint64 generation, bool* connectionKept)
    {
        m_running = generation;
        m_errorText[0] = '\0';
        *connectionKept = false;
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
            if (done || stale(generation))
                break;
            // Sleeps until a socket is ready, libcurl's next time-out, or a Cancel.
            curl_waitfd wakeFd{m_wakeFd, CURL_WAIT_POLLIN, 0};
            if (curl_multi_poll(m_multi, &wakeFd, 1, 1000, nullptr) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            if (wakeFd.revents)
                drainWake();
        }
        if (done) {
            // Read while the handle is still in the multi handle: libcurl then reports whether
            // the connection went back to its cache or was closed.
            curl_socket_t socket = CURL_SOCKET_BAD;
            if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK)
                *connectionKept = socket != CURL_SOCKET_BAD;
        }
        curl_multi_remove_handle(m_multi, easy);
        m_running = 0;
        return result;
    }

    QString describe(CURLcode code) const
    {
        if (m_sink.overflow || code == CURLE_FILESIZE_EXCEEDED)
            return QStringLiteral("larger than the %1 MiB allowed").arg(m_sink.cap / (1024 * 1024));
        if (m_replies.overflow)
            return QStringLiteral("server reply too long");
        if (m_sink.writeFailed)
            return QStringLiteral("local file could not be written");
        const QString detail = QString::fromUtf8(m_errorText).trimmed();
        return detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : detail;
    }

    // Sends QUIT on the kept connection and closes it: a request that needs no further
    // command on the folder the connection is already in, with reuse forbidden afterwards.
    void quitKeptConnection(quint64 generation, int timeoutMs)
    {
        const Session session = *m_kept;
        const QString folder = m_keptFolder;
        m_kept.reset();
        curl_easy_setopt(m_ftp, CURLOPT_URL, folderUrl(session, folder).constData());
        curl_easy_setopt(m_ftp, CURLOPT_USERNAME, session.user.toUtf8().constData());
        curl_easy_setopt(m_ftp, CURLOPT_PASSWORD, session.password.toUtf8().constData());
        curl_easy_setopt(m_ftp, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(m_ftp, CURLOPT_POSTQUOTE, nullptr);
        curl_easy_setopt(m_ftp, CURLOPT_FORBID_REUSE, 1L);
        setBounds(m_ftp, timeoutMs, timeoutMs, std::max(1, timeoutMs / 1000));
        m_sink = Sink{};
        m_sink.cap = kResponseCap;
        m_replies = Replies{};
        bool kept = false;
        perform(m_ftp, generation, &kept);
        curl_easy_setopt(m_ftp, CURLOPT_FORBID_REUSE, 0L);
    }

    Result runJob(const Job& job)
    {
        if (job.type == Job::Type::OpenUrl)
            return runOpenUrl(job);
        if (job.type == Job::Type::Close) {
            if (m_kept)
                quitKeptConnection(job.generation, job.quitTimeoutMs);
            Result result;
            result.generation = job.generation;
            result.type = job.type;
            result.state = Disconnected;
            return result;
        }
        // A command for another server or account ends the previous connection first.
        if (m_kept && !(*m_kept == job.session))
            quitKeptConnection(job.generation, job.quitTimeoutMs);
        if (stale(job.generation))
            return failed(job, QStringLiteral("cancelled"));
        return runFtpCommand(job);
    }

    Result runFtpCommand(const Job& job)
    {
        QSaveFile file;
        m_sink = Sink{};
        m_replies = Replies{};
        m_sink.cap = kResponseCap;
        QByteArray url;
        QByteArray quote;
        bool nobody = true;
        switch (job.type) {
        case Job::Type::Cd:
            url = folderUrl(job.session, job.folder);
            break;
        case Job::Type::Pwd:
            url = folderUrl(job.session, job.folder);
            quote = "PWD";
            break;
        case Job::Type::Delete:
            url = folderUrl(job.session, job.folder);
            quote = "DELE " + job.name.toUtf8();
            break;
        case Job::Type::Ls:
            url = folderUrl(job.session, job.folder);
            nobody = false;
            break;
        case Job::Type::Get:
            url = job.session.baseUrl() + encodePath(job.name);
            nobody = false;
            file.setFileName(job.localPath);
            if (!file.open(QIODevice::WriteOnly))
                return failed(
                    job,
                    QStringLiteral("cannot write %1: %2").arg(job.localPath, file.errorString()));
            m_sink.file = &file;
            m_sink.cap = kBodyCap;
            break;
        default:
            return failed(job, QStringLiteral("unknown command"));
        }

        curl_slist* postQuote =
            quote.isEmpty() ? nullptr : curl_slist_append(nullptr, quote.constData());
        curl_easy_setopt(m_ftp, CURLOPT_URL, url.constData());
        curl_easy_setopt(m_ftp, CURLOPT_USERNAME, job.session.user.toUtf8().constData());
        curl_easy_setopt(m_ftp, CURLOPT_PASSWORD, job.session.password.toUtf8().constData());
        curl_easy_setopt(m_ftp, CURLOPT_NOBODY, nobody ? 1L : 0L);
        // Quoted commands go after the change of folder, so they work in the folder of the url.
        curl_easy_setopt(m_ftp, CURLOPT_POSTQUOTE, postQuote);
        curl_easy_setopt(m_ftp, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_sink.cap));
        setBounds(m_ftp, job.timeoutMs, job.connectTimeoutMs, job.lowSpeedSeconds);
        bool kept = false;
        const CURLcode code = perform(m_ftp, job.generation, &kept);
        curl_easy_setopt(m_ftp, CURLOPT_POSTQUOTE, nullptr);
        curl_slist_free_all(postQuote);
        if (kept) {
            m_kept = job.session;
            m_keptFolder = job.folder;
        } else {
            m_kept.reset();
        }

        if (code != CURLE_OK) {
            Result result = failed(job, describe(code));
            result.serverUnreachable = isServerUnreachable(code);
            if (job.type == Job::Type::Get) {
                file.cancelWriting();
                QFile::remove(job.localPath); // never an older copy in place of this one
            }
            return result;
        }
        if (job.type == Job::Type::Get && !file.commit()) {
            QFile::remove(job.localPath);
            return failed(
                job, QStringLiteral("cannot write %1: %2").arg(job.localPath, file.errorString()));
        }
        Result result;
        result.generation = job.generation;
        result.type = job.type;
        result.state = ResponseCompleted;
        result.folder = job.folder;
        result.text = job.type == Job::Type::Ls ? m_sink.data : m_replies.last;
        return result;
    }

    Result runOpenUrl(const Job& job)
    {
        m_sink = Sink{};
        m_sink.cap = kBodyCap;
        curl_easy_setopt(m_http, CURLOPT_URL, job.url.constData());
        setBounds(m_http, job.timeoutMs, job.connectTimeoutMs, job.lowSpeedSeconds);
        bool kept = false;
        const CURLcode code = perform(m_http, job.generation, &kept);
        if (code != CURLE_OK) {
            Result result = failed(job, describe(code));
            m_sink = Sink{};
            return result;
        }
        Result result;
        result.generation = job.generation;
        result.type = job.type;
        result.state = ResponseCompleted;
        result.text = std::move(m_sink.data);
        m_sink = Sink{};
        return result;
    }

    InetTransfer* const m_owner;
    const int m_wakeFd;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Job> m_queue;
    bool m_stopping = false;
    std::atomic<quint64> m_live{0};
    std::atomic<int> m_quitTimeoutMs{kQuitTimeoutMs};

    // Worker thread only.
    CURLM* m_multi = nullptr;
    CURL* m_ftp = nullptr;
    CURL* m_http = nullptr;
    curl_slist* m_freshCopy = nullptr; // request headers of every web download
    std::atomic<quint64> m_running{0};
    Sink m_sink;
    Replies m_replies;
    char m_errorText[CURL_ERROR_SIZE] = {};
    std::optional<Session> m_kept; // the session whose connection libcurl keeps open
    QString m_keptFolder;          // and the folder that connection is in
};

// ---------------------------------------------------------------------------------------------

InetTransfer::InetTransfer(QObject* parent) : QObject(parent)
{
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_worker = std::make_unique<Worker>(this);
}

InetTransfer::~InetTransfer()
{
    if (m_openUrlWait) {
        m_openUrlWait->destroyed = true;
        m_openUrlWait->done = true;
    }
    m_worker->setQuitTimeout(Timeouts::scaled(kQuitTimeoutMs));
    m_worker.reset();
}

void InetTransfer::setProtocol(int protocol)
{
    m_protocol = protocol;
    m_folder.clear();
    m_unreachable.clear();
}

int InetTransfer::effectiveTimeout(int defaultMs) const
{
    if (m_requestTimeoutSeconds > 0)
        return std::min(m_requestTimeoutSeconds, 24 * 3600) * 1000;
    return Timeouts::scaled(defaultMs);
}

bool InetTransfer::Execute(const QString& url, const QString& command, QString* error)
{
    auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (m_active)
        return refuse(QStringLiteral("still executing the last request"));
    if (m_protocol != kFtp)
        return refuse(QStringLiteral("protocol %1 is not FTP").arg(m_protocol));
    const std::optional<Session> session = parseSessionUrl(url);
    if (!session)
        return refuse(QStringLiteral("not an FTP session address"));
    if (command.contains(QLatin1Char('\r')) || command.contains(QLatin1Char('\n')) ||
        command.contains(QChar(0)))
        return refuse(QStringLiteral("line break in command"));

    const qsizetype blank = command.indexOf(QLatin1Char(' '));
    const QString word = (blank < 0 ? command : command.left(blank)).toLower();
    const QString arg = blank < 0 ? QString() : command.mid(blank + 1);

    Job job;
    job.session = *session;
    job.folder = m_folder;
    if (word == QLatin1String("cd")) {
        if (arg.trimmed().isEmpty())
            return refuse(QStringLiteral("cd needs a folder"));
        job.type = Job::Type::Cd;
        job.folder = resolveFolder(m_folder, arg);
    } else if (word == QLatin1String("pwd")) {
        job.type = Job::Type::Pwd;
    } else if (word == QLatin1String("ls") || word == QLatin1String("dir")) {
        job.type = Job::Type::Ls;
        if (!arg.trimmed().isEmpty())
            job.folder = resolveFolder(m_folder, arg);
    } else if (word == QLatin1String("get")) {
        QString remote, local;
        if (!splitGetArguments(arg, &remote, &local) || remote.endsWith(QLatin1Char('/')))
            return refuse(QStringLiteral("GET needs a remote and a local name"));
        job.type = Job::Type::Get;
        job.name = resolveFolder(m_folder, remote);
        job.localPath = Paths::toHost(local);
    } else if (word == QLatin1String("delete")) {
        if (arg.isEmpty())
            return refuse(QStringLiteral("DELETE needs a name"));
        job.type = Job::Type::Delete;
        job.name = arg;
    } else if (word == QLatin1String("close") || word == QLatin1String("quit")) {
        job.type = Job::Type::Close;
    } else {
        return refuse(QStringLiteral("unknown command: %1").arg(word));
    }

    job.generation = ++m_lastGeneration;
    job.timeoutMs = effectiveTimeout(kCommandTimeoutMs);
    job.connectTimeoutMs = Timeouts::scaled(kConnectTimeoutMs);
    job.lowSpeedSeconds = std::max(1, Timeouts::scaled(kLowSpeedTimeMs) / 1000);
    job.quitTimeoutMs = Timeouts::scaled(kQuitTimeoutMs);
    m_generation = job.generation;
    m_active = true;
    m_response.clear();
    m_chunkPos = 0;
    if (!m_unreachable.isEmpty() && job.type != Job::Type::Close) {
        // The server could not be worked with earlier in this session: trying again would
        // cost another full time-out for every remaining command of a poll.
        Result result = Worker::failed(job, QStringLiteral("not attempted: ") + m_unreachable);
        QMetaObject::invokeMethod(
            this, [this, result] { deliver(result); }, Qt::QueuedConnection);
        return true;
    }
    m_worker->post(std::move(job));
    return true;
}

void InetTransfer::deliver(const Result& result)
{
    if (!m_active || result.generation != m_generation)
        return; // abandoned by Cancel
    if (result.type == Job::Type::OpenUrl) {
        if (m_openUrlWait) {
            if (result.error.isEmpty())
                m_openUrlWait->body = result.text;
            m_openUrlWait->error = result.error;
            m_openUrlWait->done = true;
        }
        return;
    }
    m_active = false;
    if (result.serverUnreachable)
        m_unreachable = result.error;
    if (result.type == Job::Type::Close) {
        m_folder.clear();
        m_unreachable.clear();
    } else if (result.type == Job::Type::Cd && result.state == ResponseCompleted)
        m_folder = result.folder;
    m_response = decodeText(result.text);
    m_chunkPos = 0;
    emit StateChanged(result.state);
}

QString InetTransfer::GetChunk(int size)
{
    if (size <= 0 || m_chunkPos >= m_response.size())
        return QString();
    qsizetype length = std::min<qsizetype>(size, m_response.size() - m_chunkPos);
    if (length > 1 && m_response.at(m_chunkPos + length - 1).isHighSurrogate() &&
        m_chunkPos + length < m_response.size())
        --length;
    const QString chunk = m_response.mid(m_chunkPos, length);
    m_chunkPos += length;
    return chunk;
}

void InetTransfer::Cancel()
{
    m_active = false;
    m_generation = 0;
    m_worker->abandon();
    if (m_openUrlWait) {
        m_openUrlWait->error = QStringLiteral("cancelled");
        m_openUrlWait->done = true;
    }
}

std::optional<QByteArray> InetTransfer::OpenURL(const QString& url, Kind, QString* error)
{
    auto fail = [error](const QString& why) -> std::optional<QByteArray> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (m_active)
        return fail(QStringLiteral("still executing the last request"));
    if (url.isEmpty())
        return fail(QStringLiteral("no address"));
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        parsed.host().isEmpty())
        return fail(QStringLiteral("not a web address: %1").arg(url));

    Job job;
    job.type = Job::Type::OpenUrl;
    job.generation = ++m_lastGeneration;
    job.url = parsed.toEncoded();
    job.timeoutMs = effectiveTimeout(kDownloadTimeoutMs);
    job.connectTimeoutMs = Timeouts::scaled(kConnectTimeoutMs);
    job.lowSpeedSeconds = std::max(1, Timeouts::scaled(kLowSpeedTimeMs) / 1000);
    const quint64 generation = job.generation;
    const int timeoutMs = job.timeoutMs;

    OpenUrlWait wait;
    m_openUrlWait = &wait;
    m_generation = generation;
    m_active = true;
    m_worker->post(std::move(job));

    // libcurl bounds the download itself; this watchdog also covers the time a transfer that
    // was just cancelled may still need before the worker takes this one.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [this, &wait, generation] {
        if (m_generation != generation)
            return;
        wait.error = QStringLiteral("no answer in time");
        wait.done = true;
        m_worker->abandon();
    });
    watchdog.start(timeoutMs + Timeouts::scaled(kQuitTimeoutMs) + 1000);
    EventWait::pumpUntil(wait.done);
    watchdog.stop();

    if (wait.destroyed)
        return fail(QStringLiteral("transfer component closed"));
    m_openUrlWait = nullptr;
    if (m_generation == generation) {
        m_active = false;
        m_generation = 0;
    }
    if (!wait.body)
        return fail(wait.error.isEmpty() ? QStringLiteral("download failed") : wait.error);
    return wait.body;
}
