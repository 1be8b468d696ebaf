#pragma once

#include "core/transfer/TransferParsers.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <curl/curl.h>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QSocketNotifier;

namespace SafeFile {
class Replacement;
}

// The worker thread of a transfer component: it runs libcurl jobs one at a time, in the order
// they were posted, and hands each result back through a callback on the thread that made it.
//
// Adding a job type (the command file upload of the camera control, for example):
//   1. derive from TransferJob and implement run() on the CurlContext it is given: take a
//      freshly configured handle with ftpRequest() or webRequest() (every option of the last
//      job is gone, the logged-in connection stays), set the options of the job's own
//      (CURLOPT_UPLOAD with a read callback, say), perform() it and return a TransferResult,
//      failure() filling in the reason for a CURLcode that is not CURLE_OK;
//   2. implement what() for the log: the step and the server, never a password;
//   3. run it with InetTransfer::startJob, which reports the result later on the window's
//      thread (a failure logged). The result carries libcurl's own code and the server's
//      reply code, so a caller can map them to codes of its own.
// The bounds, the Cancel wake-up and the kept FTP connection apply to every job alike.

namespace TransferState {
enum : int { Disconnected = 10, Error = 11, ResponseCompleted = 12 };
}

// The limits of one job; TransferJob users fill them from the component's constants.
struct TransferBounds
{
    int timeoutMs = 0;        // whole exchange
    int connectTimeoutMs = 0; // connection and login
    int lowSpeedSeconds = 0;  // under 1 byte/s for this long aborts
    int quitTimeoutMs = 0;    // QUIT of a connection the job has to end first
};

struct TransferResult
{
    quint64 generation = 0;
    int state = TransferState::Error;
    CURLcode code = CURLE_OK;      // libcurl's outcome of the last transfer
    long responseCode = 0;         // the last FTP reply code or HTTP status
    std::optional<QString> folder; // FTP: the session's folder after a completed "cd"
    bool sessionEnded = false;
    QByteArray text;                // response text (raw bytes) or downloaded body
    QString error;                  // empty on success
    bool serverUnreachable = false; // no connection, no login, or no answer in time
};

class CurlContext;

class TransferJob
{
public:
    virtual ~TransferJob() = default;
    // Runs on the worker thread. The result's generation is filled in by the worker.
    virtual TransferResult run(CurlContext& curl) = 0;
    // The step and the server as the log shows them, never a password.
    virtual QString what() const = 0;

    quint64 generation = 0; // set by the component; 0: never stale, never reported
    TransferBounds bounds;
};

// What a job works with on the worker thread: one FTP handle that keeps the session's
// control connection between jobs, one web handle, and the transfer loop that Cancel wakes.
class CurlContext
{
public:
    CurlContext(const CurlContext&) = delete;
    CurlContext& operator=(const CurlContext&) = delete;

    // The FTP handle with only the station's options, logged in as session (a connection
    // kept for another account is ended first), on url, collecting up to cap bytes of
    // response text or into file. folder is where the connection will be afterwards.
    CURL* ftpRequest(const TransferParsers::FtpSession& session, const QString& folder,
                     const QByteArray& url, const TransferBounds& bounds, qint64 cap,
                     SafeFile::Replacement* file = nullptr);
    // The web handle with only the station's options on url, collecting up to cap bytes.
    CURL* webRequest(const QByteArray& url, const TransferBounds& bounds, qint64 cap);

    // Runs one request to its end. A request abandoned by Cancel ends as
    // CURLE_ABORTED_BY_CALLBACK.
    CURLcode perform(CURL* easy);

    // Ends the kept FTP connection (QUIT, bounded): the session is over.
    void endSession(int quitTimeoutMs);

    bool cancelled() const;
    QByteArray takeBody();
    QByteArray lastReply() const { return m_replies.last; }
    long responseCode(CURL* easy) const;
    // A failed result for code, with the reason and whether the server is out of reach.
    TransferResult failure(CURLcode code) const;
    static TransferResult failure(const QString& reason);

private:
    friend class TransferWorker;

    struct Sink
    {
        QByteArray data;
        SafeFile::Replacement* file = nullptr;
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

    CurlContext(const std::atomic<quint64>& live, int wakeFd);
    ~CurlContext();
    bool usable() const { return m_multi && m_ftp && m_web; }
    bool stale(quint64 generation) const;
    void reset(CURL* easy, const TransferBounds& bounds, qint64 cap, SafeFile::Replacement* file);
    QString describe(CURLcode code) const;

    static size_t onWrite(char* data, size_t size, size_t count, void* user);
    static size_t onReply(char* data, size_t size, size_t count, void* user);
    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    const std::atomic<quint64>& m_live;
    const int m_wakeFd;
    quint64 m_running = 0; // generation of the job in run()
    CURLM* m_multi = nullptr;
    CURL* m_ftp = nullptr;
    CURL* m_web = nullptr;
    curl_slist* m_freshCopy = nullptr; // request headers of every web download
    Sink m_sink;
    Replies m_replies;
    char m_errorText[CURL_ERROR_SIZE] = {};
    // The session whose connection libcurl keeps open, and the folder that connection is in;
    // m_pending* are those of the FTP request being prepared.
    std::optional<TransferParsers::FtpSession> m_kept;
    QString m_keptFolder;
    std::optional<TransferParsers::FtpSession> m_pendingSession;
    QString m_pendingFolder;
};

class TransferWorker
{
public:
    // Called with each result that is still wanted, on the thread that made the worker, from
    // its event loop.
    using Deliver = std::function<void(TransferResult result)>;

    // quitTimeoutMs bounds the QUIT that ends the session when the worker is destroyed.
    TransferWorker(Deliver deliver, int quitTimeoutMs);
    // Drops what is queued, abandons what runs, ends the session (QUIT on a healthy
    // connection, bounded by the quit time-out) and joins the thread.
    ~TransferWorker();
    TransferWorker(const TransferWorker&) = delete;
    TransferWorker& operator=(const TransferWorker&) = delete;

    // Queues job; its generation becomes the one wanted, so whatever ran before is dropped. A
    // job of generation 0 is the worker's own housekeeping (the QUIT that ends a session): it
    // runs in its turn whatever is abandoned meanwhile, and its result is not reported.
    void post(std::unique_ptr<TransferJob> job);
    // Nothing that runs is wanted any more: its transfer is aborted and its result dropped.
    void abandon();
    void setQuitTimeout(int ms) { m_quitTimeoutMs.store(ms); }

private:
    // A pipe that only signals: a byte written wakes the reader, who drains them all. Pipes
    // rather than a condition variable or an eventfd: the kernel wakes a pipe's reader as the
    // writer goes to sleep, on the writer's core, which costs far less than waking an idle
    // one for each command of a session.
    class Signal
    {
    public:
        Signal();
        ~Signal();
        Signal(const Signal&) = delete;
        Signal& operator=(const Signal&) = delete;
        void raise() const;
        void drain() const;
        int readFd() const { return m_fds[0]; }

    private:
        int m_fds[2] = {-1, -1};
    };

    void run();
    std::unique_ptr<TransferJob> nextJob();
    bool stale(quint64 generation) const;
    void deliverResults();

    const Deliver m_deliver;
    std::mutex m_mutex;
    std::deque<std::unique_ptr<TransferJob>> m_queue;
    std::deque<TransferResult> m_done;
    bool m_stopping = false;
    std::atomic<quint64> m_live{0};
    std::atomic<int> m_quitTimeoutMs;
    // To the worker: a job or the end, for its wait between jobs; an abandon or the end, for
    // the wait of a transfer, which a job queued behind it must not wake.
    const Signal m_jobPosted;
    const Signal m_abandoned;
    const Signal m_results; // to the owner: results wait
    std::unique_ptr<QSocketNotifier> m_resultsReady;
    const std::shared_ptr<int> m_alive = std::make_shared<int>(0); // for a delivery that ends it
    std::thread m_thread;
};
