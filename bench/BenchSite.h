#pragma once

// The camera-site simulator with one Internet camera on loopback, started once for a whole
// benchmark run, and libcurl in the benchmark's own process for the baselines that do a
// station's exchanges with it.

#include "core/settings/MonitorState.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <optional>

namespace BenchSite {

const QString kUser = "bench";
const QString kPassword = "p:a@ss";

// Camera 1 in folder cam1; `extra` adds the benchmark's own settings of the camera.
class Site
{
public:
    bool start(const QJsonObject& extra)
    {
        QJsonObject camera{{"no", 1},
                           {"kind", "inet"},
                           {"folder", "cam1"},
                           {"user", kUser},
                           {"password", kPassword}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            camera.insert(it.key(), it.value());
        return startCameras({camera}, 0);
    }

    // Any cameras (see tools/sitesim/README.md), a new picture every `interval` seconds (0:
    // only on "frame").
    bool startCameras(const QJsonArray& cameras, double interval)
    {
        const QJsonObject config{{"ftp_root", m_root.path()},
                                 {"ftp_port", 0},
                                 {"http_port", 0},
                                 {"interval", interval},
                                 {"cameras", cameras}};
        m_process.setReadChannel(QProcess::StandardOutput);
        m_process.start("/usr/bin/python3", {VANTIX_SITESIM, "--config", "-"});
        if (!m_process.waitForStarted(5000))
            return false;
        m_process.write(QJsonDocument(config).toJson(QJsonDocument::Compact) + '\n');
        const QJsonObject ready = QJsonDocument::fromJson(readLine(15000)).object();
        m_ftpPort = ready.value("ftp_port").toInt();
        m_httpPort = ready.value("http_port").toInt();
        return ready.value("ready").toBool();
    }

    // One line of the simulator's control protocol; true when it answers "ok".
    bool command(const QString& line)
    {
        m_process.write(line.toUtf8() + '\n');
        return readLine(10000).trimmed() == "ok";
    }

    ~Site()
    {
        m_process.write("quit\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }

    QString ftpHost() const { return QString("127.0.0.1:%1").arg(m_ftpPort); }
    QString webBase() const { return QString("http://127.0.0.1:%1").arg(m_httpPort); }
    QString file(const QString& name) const { return m_root.filePath("cam1/" + name); }
    QString root() const { return m_root.path(); }

    // A station camera reached over the Internet at this site.
    void reach(CameraSettings& camera) const
    {
        camera.IT_select = 1;
        camera.IjyouTutiFTPName = ftpHost();
        camera.IjyouTutiFTPUser = kUser;
        camera.IjyouTutiFTPPass = kPassword;
        camera.IjyouTutirmtDirFTP = "cam1";
        camera.OpenURLPass = webBase();
    }

private:
    QByteArray readLine(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_process.canReadLine() && !deadline.hasExpired() &&
               m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        return m_process.readLine();
    }

    QTemporaryDir m_root;
    QProcess m_process;
    int m_ftpPort = 0;
    int m_httpPort = 0;
};

// libcurl used directly in this process with one handle kept for every request: the least the
// station's exchanges can cost. Connections are kept between requests as libcurl keeps them,
// unless a request asks for its connection to be closed after it (an FTP session ended with
// QUIT).
class CurlInProcess
{
public:
    CurlInProcess()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_easy = curl_easy_init();
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CurlInProcess::append);
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, &m_body);
        curl_easy_setopt(m_easy, CURLOPT_READFUNCTION, &CurlInProcess::take);
        curl_easy_setopt(m_easy, CURLOPT_READDATA, &m_upload);
    }
    ~CurlInProcess() { curl_easy_cleanup(m_easy); }
    CurlInProcess(const CurlInProcess&) = delete;
    CurlInProcess& operator=(const CurlInProcess&) = delete;

    // A folder's listing from the site's FTP server, or a download from its web server.
    std::optional<QByteArray> ftpListing(const QString& host, const QString& folder, bool quit)
    {
        ftp(host, folder);
        curl_easy_setopt(m_easy, CURLOPT_FORBID_REUSE, quit ? 1L : 0L);
        return perform();
    }
    std::optional<QByteArray> webDownload(const QString& url)
    {
        curl_easy_setopt(m_easy, CURLOPT_URL, url.toUtf8().constData());
        curl_easy_setopt(m_easy, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(m_easy, CURLOPT_PASSWORD, nullptr);
        curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(m_easy, CURLOPT_FORBID_REUSE, 0L);
        curl_easy_setopt(m_easy, CURLOPT_FAILONERROR, 1L);
        return perform();
    }
    bool ftpUpload(const QString& host, const QString& folder, const QString& name,
                   const QByteArray& bytes)
    {
        ftp(host, folder + name);
        m_upload = bytes;
        curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(m_easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(bytes.size()));
        curl_easy_setopt(m_easy, CURLOPT_FORBID_REUSE, 0L);
        return perform().has_value();
    }

private:
    void ftp(const QString& host, const QString& path)
    {
        curl_easy_setopt(m_easy, CURLOPT_URL, ("ftp://" + host + "/" + path).toUtf8().constData());
        curl_easy_setopt(m_easy, CURLOPT_USERNAME, kUser.toUtf8().constData());
        curl_easy_setopt(m_easy, CURLOPT_PASSWORD, kPassword.toUtf8().constData());
        curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 0L);
    }
    std::optional<QByteArray> perform()
    {
        m_body.clear();
        if (curl_easy_perform(m_easy) != CURLE_OK)
            return std::nullopt;
        return m_body;
    }
    static size_t append(char* data, size_t size, size_t count, void* body)
    {
        static_cast<QByteArray*>(body)->append(data, qsizetype(size * count));
        return size * count;
    }
    static size_t take(char* buffer, size_t size, size_t count, void* source)
    {
        auto* bytes = static_cast<QByteArray*>(source);
        const size_t length = std::min(size * count, size_t(bytes->size()));
        std::memcpy(buffer, bytes->constData(), length);
        bytes->remove(0, qsizetype(length));
        return length;
    }

    CURL* m_easy = nullptr;
    QByteArray m_body;
    QByteArray m_upload;
};

} // namespace BenchSite
