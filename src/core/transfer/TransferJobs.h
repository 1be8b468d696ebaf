#pragma once

#include "core/transfer/TransferParsers.h"
#include "core/transfer/TransferWorker.h"

#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

// The jobs of the transfer component's worker: one FTP command of a session, the end of a
// session, a whole-file web download, and a sequence of those run as one job.

class FtpCommandJob final : public TransferJob
{
public:
    // localPath: GET's local file as a host path.
    FtpCommandJob(TransferParsers::FtpSession session, TransferParsers::FtpCommand command,
                  QString localPath, qint64 responseCap, qint64 fileCap);
    TransferResult run(CurlContext& curl) override;
    QString what() const override;

private:
    TransferResult runGet(CurlContext& curl);

    const TransferParsers::FtpSession m_session;
    const TransferParsers::FtpCommand m_command;
    const QString m_localPath;
    const qint64 m_responseCap;
    const qint64 m_fileCap;
};

// "close" and "quit": QUIT on a healthy connection; always ends as disconnected.
class FtpCloseJob final : public TransferJob
{
public:
    explicit FtpCloseJob(QString host) : m_host(std::move(host)) {}
    TransferResult run(CurlContext& curl) override;
    QString what() const override;

private:
    const QString m_host;
};

// The whole body of a web address, at most cap bytes. A redirect is followed only on the
// same scheme, host and port (a site must not send the station to a server the operator
// never configured), at most kMaxRedirects times, all within the one time bound.
class WebDownloadJob final : public TransferJob
{
public:
    static constexpr int kMaxRedirects = 5;

    WebDownloadJob(QUrl url, qint64 cap) : m_url(std::move(url)), m_cap(cap) {}
    TransferResult run(CurlContext& curl) override;
    QString what() const override;

private:
    const QUrl m_url;
    const qint64 m_cap;
};

// What a session job has done so far, shared by the worker that runs it and the owner that
// awaits its steps: when each step started and the result of each step that ended. The owner
// reads it without waking the worker, and may ask for no further step.
class SessionProgress
{
public:
    using Clock = std::chrono::steady_clock;

    // On the worker.
    void started(std::size_t step);
    void ended(TransferResult result);
    bool stopRequested() const { return m_stop.load(); }

    // On the owner's thread.
    void requestStop() { m_stop.store(true); }
    std::optional<Clock::time_point> startedAt(std::size_t step) const;
    std::optional<TransferResult> result(std::size_t step) const;

private:
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_started;
    std::vector<TransferResult> m_results;
    std::atomic<bool> m_stop{false};
};

// Steps of one session (FTP commands, the end of the session, downloads) run one after
// another on the worker, each with its own bounds and its own result, so that a session
// crosses to the worker and back once. The sequence ends after a step that failed, after a
// step whose goesOn says so (the owner takes over from there), when the owner asks for no
// further step, or on Cancel. The job's own result only says that it ran; the steps' results
// are in the progress.
class SessionJob final : public TransferJob
{
public:
    struct Step
    {
        std::unique_ptr<TransferJob> job;
        // Judged on the worker from a completed step's result; null goes on.
        std::function<bool(const TransferResult&)> goesOn;
    };

    SessionJob(std::vector<Step> steps, std::shared_ptr<SessionProgress> progress, QString what)
        : m_steps(std::move(steps)), m_progress(std::move(progress)), m_what(std::move(what))
    {
    }
    TransferResult run(CurlContext& curl) override;
    QString what() const override { return m_what; }

private:
    std::vector<Step> m_steps;
    const std::shared_ptr<SessionProgress> m_progress;
    const QString m_what;
};
