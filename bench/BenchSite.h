#pragma once

// The camera-site simulator with one Internet camera on loopback, started once for a whole
// benchmark run, and curl's command line for the baselines that do a station's exchanges with it.

#include "core/settings/MonitorState.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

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

inline bool runCurl(const QStringList& arguments, QByteArray* output)
{
    QProcess curl;
    curl.start("curl", arguments);
    if (!curl.waitForFinished(30000) || curl.exitStatus() != QProcess::NormalExit ||
        curl.exitCode() != 0)
        return false;
    *output = curl.readAllStandardOutput();
    return true;
}

} // namespace BenchSite
