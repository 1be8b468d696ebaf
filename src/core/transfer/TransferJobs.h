#pragma once

#include "core/transfer/TransferParsers.h"
#include "core/transfer/TransferWorker.h"

#include <QUrl>

// The jobs of the transfer component's worker: one FTP command of a session, the end of a
// session, and a whole-file web download.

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
