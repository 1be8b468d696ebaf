#include "core/transfer/TransferJobs.h"

#include "core/platform/SafeFile.h"

#include <QElapsedTimer>
#include <QFile>

using namespace TransferParsers;

namespace {

// A command whose reply arrived: state 12 with its text.
TransferResult completed(QByteArray text, long responseCode)
{
    TransferResult result;
    result.state = TransferState::ResponseCompleted;
    result.text = std::move(text);
    result.responseCode = responseCode;
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------

FtpCommandJob::FtpCommandJob(FtpSession session, FtpCommand command, QString localPath,
                             qint64 responseCap, qint64 fileCap)
    : m_session(std::move(session)), m_command(std::move(command)),
      m_localPath(std::move(localPath)), m_responseCap(responseCap), m_fileCap(fileCap)
{
}

QString FtpCommandJob::what() const
{
    switch (m_command.type) {
    case FtpCommand::Type::Cd:
        return QStringLiteral("FTP cd %1 on %2").arg(m_command.folder, m_session.host);
    case FtpCommand::Type::Pwd:
        return QStringLiteral("FTP pwd on %1").arg(m_session.host);
    case FtpCommand::Type::Ls:
        return QStringLiteral("FTP ls %1 on %2").arg(m_command.folder, m_session.host);
    case FtpCommand::Type::Get:
        return QStringLiteral("FTP GET %1 on %2").arg(m_command.name, m_session.host);
    case FtpCommand::Type::Delete:
        return QStringLiteral("FTP DELETE %1 on %2").arg(m_command.name, m_session.host);
    case FtpCommand::Type::Close:
        break;
    }
    return QStringLiteral("FTP close on %1").arg(m_session.host);
}

TransferResult FtpCommandJob::run(CurlContext& curl)
{
    if (m_command.type == FtpCommand::Type::Get)
        return runGet(curl);
    const QByteArray url = folderUrl(m_session, m_command.folder);
    CURL* easy = curl.ftpRequest(m_session, m_command.folder, url, bounds, m_responseCap);
    if (curl.cancelled())
        return CurlContext::failure(QStringLiteral("cancelled"));
    QByteArray quote;
    if (m_command.type == FtpCommand::Type::Pwd)
        quote = "PWD";
    else if (m_command.type == FtpCommand::Type::Delete)
        quote = "DELE " + serverName(m_command.name);
    // "cd" only changes into the folder; a listing is the body of the folder's url.
    curl_easy_setopt(easy, CURLOPT_NOBODY, m_command.type == FtpCommand::Type::Ls ? 0L : 1L);
    // Quoted commands go after the change of folder, so they work in the folder of the url.
    curl_slist* postQuote =
        quote.isEmpty() ? nullptr : curl_slist_append(nullptr, quote.constData());
    curl_easy_setopt(easy, CURLOPT_POSTQUOTE, postQuote);
    const CURLcode code = curl.perform(easy);
    curl_easy_setopt(easy, CURLOPT_POSTQUOTE, nullptr);
    curl_slist_free_all(postQuote);
    if (code != CURLE_OK)
        return curl.failure(code);
    TransferResult result =
        completed(m_command.type == FtpCommand::Type::Ls ? curl.takeBody() : curl.lastReply(),
                  curl.responseCode(easy));
    if (m_command.type == FtpCommand::Type::Cd)
        result.folder = m_command.folder;
    return result;
}

// RETR into the local file. A failed GET leaves no file under the local name, so an older
// copy can never be taken for the one just fetched.
TransferResult FtpCommandJob::runGet(CurlContext& curl)
{
    SafeFile::Replacement file(m_localPath, false);
    if (!file.status())
        return CurlContext::failure(file.status().error);
    CURL* easy =
        curl.ftpRequest(m_session, m_command.folder,
                        m_session.baseUrl() + encodePath(m_command.name), bounds, m_fileCap, &file);
    const CURLcode code = curl.cancelled() ? CURLE_ABORTED_BY_CALLBACK : curl.perform(easy);
    if (code != CURLE_OK) {
        QFile::remove(m_localPath);
        return curl.failure(code);
    }
    if (const Outcome committed = file.commit(SafeFile::Flush::Lazy); !committed) {
        QFile::remove(m_localPath);
        return CurlContext::failure(committed.error);
    }
    return completed(curl.lastReply(), curl.responseCode(easy));
}

// ---------------------------------------------------------------------------------------------

QString FtpCloseJob::what() const
{
    return QStringLiteral("FTP close on %1").arg(m_host);
}

TransferResult FtpCloseJob::run(CurlContext& curl)
{
    curl.endSession(bounds.quitTimeoutMs);
    TransferResult result;
    result.state = TransferState::Disconnected;
    result.sessionEnded = true;
    return result;
}

// ---------------------------------------------------------------------------------------------

QString WebDownloadJob::what() const
{
    return QStringLiteral("download %1").arg(addressForLog(m_url.toString()));
}

TransferResult WebDownloadJob::run(CurlContext& curl)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QUrl current = m_url;
    for (int redirects = 0;; ++redirects) {
        TransferBounds left = bounds;
        left.timeoutMs = std::max<qint64>(1, bounds.timeoutMs - elapsed.elapsed());
        CURL* easy = curl.webRequest(current.toEncoded(), left, m_cap);
        const CURLcode code = curl.perform(easy);
        if (code != CURLE_OK)
            return curl.failure(code);
        const long status = curl.responseCode(easy);
        if (status < 300 || status >= 400)
            return completed(curl.takeBody(), status);

        char* location = nullptr;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        if (!location) {
            TransferResult result =
                CurlContext::failure(QStringLiteral("HTTP status %1 without a file").arg(status));
            result.responseCode = status;
            return result;
        }
        const QUrl next = QUrl::fromEncoded(QByteArray(location));
        QString reason;
        if (!sameOrigin(m_url, next))
            reason = QStringLiteral("redirect to another server refused: %1")
                         .arg(addressForLog(next.toString()));
        else if (redirects >= kMaxRedirects)
            reason = QStringLiteral("more than %1 redirects").arg(kMaxRedirects);
        if (!reason.isEmpty()) {
            TransferResult result = CurlContext::failure(reason);
            result.code = CURLE_TOO_MANY_REDIRECTS;
            result.responseCode = status;
            return result;
        }
        current = next;
    }
}

// ---------------------------------------------------------------------------------------------

void SessionProgress::started(std::size_t step)
{
    std::lock_guard lock(m_mutex);
    m_started.resize(step + 1, Clock::now());
}

void SessionProgress::ended(TransferResult result)
{
    std::lock_guard lock(m_mutex);
    m_results.push_back(std::move(result));
}

std::optional<SessionProgress::Clock::time_point> SessionProgress::startedAt(std::size_t step) const
{
    std::lock_guard lock(m_mutex);
    if (step >= m_started.size())
        return std::nullopt;
    return m_started[step];
}

std::optional<TransferResult> SessionProgress::result(std::size_t step) const
{
    std::lock_guard lock(m_mutex);
    if (step >= m_results.size())
        return std::nullopt;
    return m_results[step];
}

TransferResult SessionJob::run(CurlContext& curl)
{
    for (std::size_t step = 0; step < m_steps.size(); ++step) {
        if (curl.cancelled() || m_progress->stopRequested())
            break;
        m_progress->started(step);
        TransferResult result = m_steps[step].job->run(curl);
        const bool goesOn = result.state != TransferState::Error &&
                            (!m_steps[step].goesOn || m_steps[step].goesOn(result));
        m_progress->ended(std::move(result));
        if (!goesOn)
            break;
    }
    if (curl.cancelled())
        return CurlContext::failure(QStringLiteral("cancelled"));
    return completed(QByteArray(), 0);
}
