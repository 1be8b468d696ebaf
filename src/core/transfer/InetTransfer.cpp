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

// A job that the caller waits for while window events keep flowing (OpenURL, runJob).
struct InetTransfer::JobWait
{
    quint64 generation = 0;
    bool done = false;
    bool destroyed = false;
    std::optional<TransferResult> result;
    QString error; // why the wait ended without a result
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
    if (m_jobWait) {
        m_jobWait->destroyed = true;
        m_jobWait->done = true;
    }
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
    if (bounds.timeoutMs <= 0) {
        bounds.timeoutMs = m_requestTimeoutSeconds > 0
                               ? std::min(m_requestTimeoutSeconds, 24 * 3600) * 1000
                               : Timeouts::scaled(defaultTimeoutMs);
    }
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
    if (m_jobWait && m_jobWait->generation == result.generation) {
        m_jobWait->result = result;
        m_jobWait->done = true;
        return;
    }
    m_active = false;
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
    if (m_jobWait) {
        m_jobWait->error = QStringLiteral("cancelled");
        m_jobWait->done = true;
    }
}

TransferResult InetTransfer::runJob(std::unique_ptr<TransferJob> job)
{
    const QString what = job->what();
    if (m_active) {
        const QString why = QStringLiteral("still executing the last request");
        logFailure(what, why, true);
        return CurlContext::failure(why);
    }
    fillBounds(job->bounds, kDownloadTimeoutMs);
    job->generation = ++m_lastGeneration;
    const quint64 generation = job->generation;
    // libcurl bounds the job itself; this watchdog also covers the time a transfer that was
    // just cancelled may still need before the worker takes this one.
    const int watchdogMs = job->bounds.timeoutMs + job->bounds.quitTimeoutMs + 1000;

    JobWait wait;
    wait.generation = generation;
    m_jobWait = &wait;
    m_generation = generation;
    m_what = what;
    m_active = true;
    worker().post(std::move(job));

    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [this, &wait, generation] {
        if (m_generation != generation)
            return;
        wait.error = QStringLiteral("no answer in time");
        wait.done = true;
        m_worker->abandon();
    });
    watchdog.start(watchdogMs);
    EventWait::pumpUntil(wait.done);
    watchdog.stop();

    if (wait.destroyed)
        return CurlContext::failure(QStringLiteral("transfer component closed"));
    m_jobWait = nullptr;
    if (m_generation == generation) {
        m_active = false;
        m_generation = 0;
    }
    TransferResult result =
        wait.result
            ? *wait.result
            : CurlContext::failure(wait.error.isEmpty() ? QStringLiteral("no result") : wait.error);
    if (result.state == Error)
        logFailure(what, result.error);
    return result;
}

std::optional<QByteArray> InetTransfer::OpenURL(const QString& url, Kind, QString* error)
{
    auto fail = [error](const QString& why) -> std::optional<QByteArray> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QString why;
    const std::optional<QUrl> address = parseWebAddress(url, &why);
    if (!address) {
        logFailure(QStringLiteral("download %1").arg(addressForLog(url)), why, true);
        return fail(why);
    }
    TransferResult result = runJob(std::make_unique<WebDownloadJob>(*address, kBodyCap));
    if (result.state == Error)
        return fail(result.error.isEmpty() ? QStringLiteral("download failed") : result.error);
    return std::move(result.text);
}
