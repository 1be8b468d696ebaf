#include "core/transfer/InetTransfer.h"

#include "core/platform/Logging.h"
#include "core/platform/Paths.h"
#include "core/platform/Timeouts.h"
#include "core/transfer/TransferJobs.h"
#include "core/transfer/TransferParsers.h"

#include <QTimer>
#include <algorithm>
#include <mutex>

using namespace TransferParsers;

namespace {
std::once_flag g_curlInit;
}

// The job of startJob whose result is awaited, with its own bound: libcurl bounds the job
// itself, and this also covers the time a transfer that was just cancelled may still need
// before the worker takes this one.
struct InetTransfer::PendingJob
{
    quint64 generation = 0;
    QString what;
    JobDone done;
    QTimer watchdog;
};

// The session of startSession: what its steps are, how far their results have been taken into
// the component's session (folder, log), and how far its owner has read them.
struct InetTransfer::PlannedSession
{
    std::shared_ptr<SessionProgress> progress = std::make_shared<SessionProgress>();
    std::vector<QString> what; // each step as the log names it
    std::vector<bool> command; // each step: an FTP command, or a download
    std::size_t applied = 0;   // steps taken into the session
    std::size_t read = 0;      // steps read by the owner
    bool running = true;
    bool stopped = false; // by stopSession
    QString end;          // why the operation ended early
    std::function<void()> ended;
};

InetTransfer::InetTransfer(QObject* parent) : QObject(parent) {}

// libcurl (its TLS libraries included) and the worker thread are set up by the first transfer,
// not when a window is built: a station whose cameras are all on the LAN never needs them, and
// its start does not wait for them.
TransferWorker& InetTransfer::worker()
{
    if (!m_worker) {
        std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        m_worker = std::make_unique<TransferWorker>(
            [this](TransferResult result) { deliver(result); }, Timeouts::scaled(kQuitTimeoutMs));
    }
    return *m_worker;
}

InetTransfer::~InetTransfer()
{
    m_job.reset(); // its owner is going too: nobody hears of it
    if (m_worker)
        m_worker->setQuitTimeout(Timeouts::scaled(kQuitTimeoutMs));
    m_worker.reset();
}

void InetTransfer::setProtocol(int protocol)
{
    m_protocol = protocol;
    m_folder.clear();
    m_unreachable.clear();
}

void InetTransfer::fillBounds(TransferBounds& bounds, int defaultTimeoutMs) const
{
    if (bounds.timeoutMs <= 0)
        bounds.timeoutMs = Timeouts::scaled(defaultTimeoutMs);
    if (bounds.connectTimeoutMs <= 0)
        bounds.connectTimeoutMs = Timeouts::scaled(kConnectTimeoutMs);
    if (bounds.lowSpeedSeconds <= 0)
        bounds.lowSpeedSeconds = std::max(1, Timeouts::scaled(kLowSpeedTimeMs) / 1000);
    if (bounds.quitTimeoutMs <= 0)
        bounds.quitTimeoutMs = Timeouts::scaled(kQuitTimeoutMs);
}

void InetTransfer::logFailure(const QString& what, const QString& reason, bool refused) const
{
    const QString who = objectName().isEmpty() ? QStringLiteral("transfer") : objectName();
    if (reason == QLatin1String("cancelled"))
        qCInfo(lcTransfer).noquote() << who << what << "abandoned";
    else
        qCWarning(lcTransfer).noquote()
            << who << what << (refused ? "refused:" : "failed:") << reason;
}

// Why an FTP request on url cannot start now (empty when it can), and the session it names.
QString InetTransfer::ftpRefusal(const QString& url, std::optional<FtpSession>& session) const
{
    if (m_active)
        return QStringLiteral("still executing the last request");
    if (m_protocol != kFtp)
        return QStringLiteral("protocol %1 is not FTP").arg(m_protocol);
    QString why;
    session = parseSessionUrl(url, &why);
    return session ? QString() : QStringLiteral("not an FTP session address: ") + why;
}

bool InetTransfer::Execute(const QString& url, const QString& command, QString* error)
{
    const auto refuse = [this, error, &url, &command](const QString& why) {
        logFailure(QStringLiteral("FTP %1 on %2").arg(commandForLog(command), addressForLog(url)),
                   why, true);
        if (error)
            *error = why;
        return false;
    };
    std::optional<FtpSession> session;
    if (const QString why = ftpRefusal(url, session); !why.isEmpty())
        return refuse(why);
    QString why;
    const std::optional<FtpCommand> parsed = parseFtpCommand(command, m_folder, &why);
    if (!parsed)
        return refuse(why);

    m_generation = ++m_lastGeneration;
    m_active = true;
    m_response.clear();
    m_chunkPos = 0;
    if (parsed->type == FtpCommand::Type::Close) {
        endSession(session->host);
        return true;
    }
    std::unique_ptr<TransferJob> job = commandJob(*session, *parsed);
    job->generation = m_generation;
    m_what = job->what();
    if (!m_unreachable.isEmpty()) {
        // The server could not be worked with earlier in this session: trying again would
        // cost another full time-out for every remaining command of a poll.
        reportLater(CurlContext::failure(QStringLiteral("not attempted: ") + m_unreachable));
        return true;
    }
    worker().post(std::move(job));
    return true;
}

std::unique_ptr<TransferJob> InetTransfer::commandJob(const FtpSession& session,
                                                      const FtpCommand& command) const
{
    auto job = std::make_unique<FtpCommandJob>(session, command, Paths::toHost(command.localName),
                                               kResponseCap, kBodyCap);
    fillBounds(job->bounds, kCommandTimeoutMs);
    return job;
}

// "close" always ends as disconnected, whatever the server says to QUIT, so nobody waits for
// its answer: the worker sends QUIT in its turn, before any later request, and the window
// goes on at once. A component that never connected has nothing to end.
void InetTransfer::endSession(const QString& host)
{
    m_what = QStringLiteral("FTP close on %1").arg(host);
    if (m_worker) {
        auto job = std::make_unique<FtpCloseJob>(host);
        fillBounds(job->bounds, kQuitTimeoutMs);
        m_worker->post(std::move(job)); // generation 0: no Cancel abandons the QUIT
    }
    TransferResult ended;
    ended.state = Disconnected;
    ended.sessionEnded = true;
    reportLater(std::move(ended));
}

// A result of the running command known without the worker, reported as every result is:
// later, as an event of its own.
void InetTransfer::reportLater(TransferResult result)
{
    result.generation = m_generation;
    QMetaObject::invokeMethod(
        this, [this, result = std::move(result)] { deliver(result); }, Qt::QueuedConnection);
}

void InetTransfer::deliver(const TransferResult& result)
{
    if (!m_active || result.generation != m_generation)
        return; // abandoned by Cancel
    if (m_job && m_job->generation == result.generation) {
        finishJob(result);
        return;
    }
    m_active = false;
    applyCommandResult(result, m_what);
    emit StateChanged(result.state);
}

void InetTransfer::applyCommandResult(const TransferResult& result, const QString& what)
{
    m_loginRefused = result.state == Error && result.code == CURLE_LOGIN_DENIED;
    if (result.state == Error) {
        logFailure(what, result.error);
        if (result.serverUnreachable)
            m_unreachable = result.error;
    }
    if (result.sessionEnded) {
        m_folder.clear();
        m_unreachable.clear();
    } else if (result.state == ResponseCompleted && result.folder) {
        m_folder = *result.folder;
    }
    m_response = decodeResponseText(result.text);
    m_chunkPos = 0;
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
    // With nothing running the worker is left asleep.
    if (m_worker && m_active)
        m_worker->abandon();
    m_active = false;
    m_generation = 0;
    if (m_job) {
        // Reported later, as every result is: Cancel may be called from inside a report.
        const quint64 generation = m_job->generation;
        m_job->watchdog.stop();
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (m_job && m_job->generation == generation)
                    finishJob(CurlContext::failure(QStringLiteral("cancelled")));
            },
            Qt::QueuedConnection);
    }
}

void InetTransfer::startJob(std::unique_ptr<TransferJob> job, JobDone done)
{
    const QString what = job->what();
    if (m_active) {
        const QString why = QStringLiteral("still executing the last request");
        logFailure(what, why, true);
        QMetaObject::invokeMethod(
            this, [done = std::move(done), why] { done(CurlContext::failure(why)); },
            Qt::QueuedConnection);
        return;
    }
    fillBounds(job->bounds, kDownloadTimeoutMs);
    job->generation = ++m_lastGeneration;
    m_job = std::make_unique<PendingJob>();
    m_job->generation = job->generation;
    m_job->what = what;
    m_job->done = std::move(done);
    m_job->watchdog.setSingleShot(true);
    const quint64 generation = job->generation;
    connect(&m_job->watchdog, &QTimer::timeout, this, [this, generation] {
        if (!m_job || m_job->generation != generation)
            return;
        m_worker->abandon();
        finishJob(CurlContext::failure(QStringLiteral("no answer in time")));
    });
    m_job->watchdog.start(job->bounds.timeoutMs + job->bounds.quitTimeoutMs + 1000);
    m_generation = generation;
    m_what = what;
    m_active = true;
    worker().post(std::move(job));
}

// The job's one report: the component is free again before its owner hears of the result.
void InetTransfer::finishJob(TransferResult result)
{
    const std::unique_ptr<PendingJob> job = std::move(m_job);
    if (m_generation == job->generation) {
        m_active = false;
        m_generation = 0;
    }
    if (result.state == Error)
        logFailure(job->what, result.error);
    job->done(result);
}

namespace {

InetTransfer::Download downloaded(TransferResult result)
{
    if (result.state == InetTransfer::Error)
        return {std::nullopt,
                result.error.isEmpty() ? QStringLiteral("download failed") : result.error};
    return {std::move(result.text), QString()};
}

} // namespace

std::unique_ptr<TransferJob> InetTransfer::downloadJob(const QString& url, QString* error) const
{
    const std::optional<QUrl> address = parseWebAddress(url, error);
    if (!address) {
        logFailure(QStringLiteral("download %1").arg(addressForLog(url)), *error, true);
        return nullptr;
    }
    return std::make_unique<WebDownloadJob>(*address, kBodyCap);
}

void InetTransfer::startOpenURL(const QString& url, DownloadDone done)
{
    QString why;
    std::unique_ptr<TransferJob> job = downloadJob(url, &why);
    if (!job) {
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done), why] {
                done({std::nullopt, why});
            },
            Qt::QueuedConnection);
        return;
    }
    startJob(std::move(job),
             [done = std::move(done)](const TransferResult& result) { done(downloaded(result)); });
}

// ---------------------------------------------------------------------------------------------
// A session planned ahead

bool InetTransfer::startSession(const QString& url, const std::vector<SessionStep>& steps,
                                std::function<void()> ended, QString* error)
{
    const auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    std::optional<FtpSession> session;
    if (const QString why = ftpRefusal(url, session); !why.isEmpty())
        return refuse(why);
    if (!m_unreachable.isEmpty())
        return refuse(QStringLiteral("not attempted: ") + m_unreachable);

    QString why;
    auto planned = std::make_unique<PlannedSession>();
    std::vector<SessionJob::Step> jobs;
    QString folder = m_folder; // where each command of the plan starts
    for (const SessionStep& step : steps) {
        SessionJob::Step job;
        if (step.command.isEmpty()) {
            const std::optional<QUrl> address = parseWebAddress(step.address, &why);
            if (!address)
                return refuse(why);
            job.job = std::make_unique<WebDownloadJob>(*address, kBodyCap);
            fillBounds(job.job->bounds, kDownloadTimeoutMs);
        } else {
            const std::optional<FtpCommand> parsed = parseFtpCommand(step.command, folder, &why);
            if (!parsed)
                return refuse(why);
            if (parsed->type == FtpCommand::Type::Close) {
                job.job = std::make_unique<FtpCloseJob>(session->host);
                fillBounds(job.job->bounds, kQuitTimeoutMs);
                folder.clear();
            } else {
                job.job = commandJob(*session, *parsed);
                if (parsed->type == FtpCommand::Type::Cd)
                    folder = parsed->folder;
            }
            if (step.goesOn)
                job.goesOn = [goesOn = step.goesOn](const TransferResult& result) {
                    return goesOn(decodeResponseText(result.text));
                };
        }
        planned->what.push_back(job.job->what());
        planned->command.push_back(!step.command.isEmpty());
        jobs.push_back(std::move(job));
    }

    // The operation's own bound covers every step's.
    TransferBounds bounds;
    bounds.quitTimeoutMs = Timeouts::scaled(kQuitTimeoutMs);
    for (const SessionJob::Step& step : jobs)
        bounds.timeoutMs += step.job->bounds.timeoutMs + step.job->bounds.quitTimeoutMs;
    auto job = std::make_unique<SessionJob>(std::move(jobs), planned->progress,
                                            QStringLiteral("FTP session on %1").arg(session->host));
    job->bounds = bounds;
    planned->ended = std::move(ended);
    m_session = std::move(planned);
    m_response.clear();
    m_chunkPos = 0;
    startJob(std::move(job), [this](const TransferResult& result) { sessionEnded(result); });
    return true;
}

// Each step's result changes the session (and writes its log line) once, in order, when its
// owner reads it or when the session has ended, whichever comes first.
void InetTransfer::applySessionSteps(std::size_t count)
{
    PlannedSession& session = *m_session;
    for (; session.applied < count; ++session.applied) {
        const std::optional<TransferResult> result = session.progress->result(session.applied);
        if (!result)
            return;
        if (session.command[session.applied])
            applyCommandResult(*result, session.what[session.applied]);
        else if (result->state == Error)
            logFailure(session.what[session.applied], result->error);
    }
}

void InetTransfer::sessionEnded(const TransferResult& result)
{
    if (!m_session)
        return;
    PlannedSession& session = *m_session;
    session.running = false;
    if (result.state == Error)
        session.end = result.error;
    applySessionSteps(session.what.size());
    // The step its owner stopped waiting for ends as a command given up ends; one abandoned
    // with the session (Cancel) is never reported.
    const std::size_t last = session.applied;
    if (session.stopped && result.state != Error && last > session.read &&
        session.command[last - 1]) {
        session.read = last;
        emit StateChanged(session.progress->result(last - 1)->state);
    }
    if (session.ended)
        session.ended();
}

std::optional<InetTransfer::StepOutcome> InetTransfer::sessionStep(std::size_t step)
{
    if (!m_session || step >= m_session->what.size())
        return std::nullopt;
    std::optional<TransferResult> result = m_session->progress->result(step);
    if (!result)
        return std::nullopt;
    applySessionSteps(step + 1);
    m_session->read = std::max(m_session->read, step + 1);
    StepOutcome outcome;
    outcome.state = result->state;
    if (m_session->command[step]) {
        outcome.response = decodeResponseText(result->text);
        outcome.loginRefused = result->state == Error && result->code == CURLE_LOGIN_DENIED;
    } else {
        outcome.download = downloaded(std::move(*result));
    }
    return outcome;
}

std::optional<std::chrono::steady_clock::time_point>
InetTransfer::sessionStepStarted(std::size_t step) const
{
    if (!m_session)
        return std::nullopt;
    return m_session->progress->startedAt(step);
}

bool InetTransfer::sessionRunning() const
{
    return m_session && m_session->running;
}

QString InetTransfer::sessionEnd() const
{
    return m_session ? m_session->end : QString();
}

void InetTransfer::stopSession()
{
    if (!sessionRunning())
        return;
    m_session->stopped = true;
    m_session->progress->requestStop();
}
