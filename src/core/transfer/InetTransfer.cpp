#include "core/transfer/InetTransfer.h"

#include "core/platform/EventWait.h"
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

InetTransfer::InetTransfer(QObject* parent) : QObject(parent) {}

// libcurl (its TLS libraries included) and the worker thread are set up by the first transfer,
// not when a window is built: a station whose cameras are all on the LAN never needs them, and
// its start does not wait for them.
TransferWorker& InetTransfer::worker()
{
    if (!m_worker) {
        std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        m_worker = std::make_unique<TransferWorker>(
            [this](TransferResult result) {
                QMetaObject::invokeMethod(
                    this, [this, result = std::move(result)] { deliver(result); },
                    Qt::QueuedConnection);
            },
            Timeouts::scaled(kQuitTimeoutMs));
    }
    return *m_worker;
}

InetTransfer::~InetTransfer()
{
    if (m_destroyed)
        *m_destroyed = true;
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

bool InetTransfer::Execute(const QString& url, const QString& command, QString* error)
{
    const auto refuse = [this, error, &url, &command](const QString& why) {
        logFailure(QStringLiteral("FTP %1 on %2").arg(commandForLog(command), addressForLog(url)),
                   why, true);
        if (error)
            *error = why;
        return false;
    };
    if (m_active)
        return refuse(QStringLiteral("still executing the last request"));
    if (m_protocol != kFtp)
        return refuse(QStringLiteral("protocol %1 is not FTP").arg(m_protocol));
    QString why;
    const std::optional<FtpSession> session = parseSessionUrl(url, &why);
    if (!session)
        return refuse(QStringLiteral("not an FTP session address: ") + why);
    const std::optional<FtpCommand> parsed = parseFtpCommand(command, m_folder, &why);
    if (!parsed)
        return refuse(why);

    std::unique_ptr<TransferJob> job;
    if (parsed->type == FtpCommand::Type::Close)
        job = std::make_unique<FtpCloseJob>(session->host);
    else
        job = std::make_unique<FtpCommandJob>(*session, *parsed, Paths::toHost(parsed->localName),
                                              kResponseCap, kBodyCap);
    fillBounds(job->bounds, kCommandTimeoutMs);
    job->generation = ++m_lastGeneration;
    m_generation = job->generation;
    m_what = job->what();
    m_active = true;
    m_response.clear();
    m_chunkPos = 0;
    if (!m_unreachable.isEmpty() && parsed->type != FtpCommand::Type::Close) {
        // The server could not be worked with earlier in this session: trying again would
        // cost another full time-out for every remaining command of a poll.
        TransferResult result =
            CurlContext::failure(QStringLiteral("not attempted: ") + m_unreachable);
        result.generation = job->generation;
        QMetaObject::invokeMethod(
            this, [this, result] { deliver(result); }, Qt::QueuedConnection);
        return true;
    }
    worker().post(std::move(job));
    return true;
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
    m_loginRefused = result.state == Error && result.code == CURLE_LOGIN_DENIED;
    if (result.state == Error) {
        logFailure(m_what, result.error);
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
    if (m_worker)
        m_worker->abandon();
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

TransferResult InetTransfer::runJob(std::unique_ptr<TransferJob> job)
{
    return waitFor(std::move(job));
}

TransferResult InetTransfer::waitFor(std::unique_ptr<TransferJob> job)
{
    bool destroyed = false;
    bool done = false;
    TransferResult result;
    bool* const outerDestroyed = m_destroyed;
    m_destroyed = &destroyed;
    startJob(std::move(job), [&done, &result](const TransferResult& r) {
        result = r;
        done = true;
    });
    while (!done && !destroyed)
        EventWait::pumpUntil(done);
    if (destroyed) {
        if (outerDestroyed)
            *outerDestroyed = true;
        return CurlContext::failure(QStringLiteral("transfer component closed"));
    }
    m_destroyed = outerDestroyed;
    return result;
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

std::optional<QByteArray> InetTransfer::OpenURL(const QString& url, Kind kind, QString* error)
{
    QString why;
    std::unique_ptr<TransferJob> job = downloadJob(url, &why);
    Download result = job ? downloaded(waitFor(std::move(job))) : Download{std::nullopt, why};
    if (result.body && kind == Kind::Text)
        result.body->truncate(result.body->indexOf('\0') < 0 ? result.body->size()
                                                             : result.body->indexOf('\0'));
    if (!result.body && error)
        *error = result.error;
    return result.body;
}
