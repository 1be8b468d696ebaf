#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A station root of its own for one test: Paths point into a fresh temporary folder.
class TempStation
{
public:
    TempStation();
    QString root() const { return m_dir.path(); }
    // Host path of a station path ("c:\zel\vantix3\set.txt", "\\cam1\live3\x.jpg").
    QString host(const QString& stationPath) const;
    QByteArray readHost(const QString& stationPath) const;
    void writeHost(const QString& stationPath, const QByteArray& bytes) const;

private:
    QTemporaryDir m_dir;
};

// The camera-site simulator as a child process on ephemeral loopback ports. Commands go
// over its standard input; it stops with the fixture (or by itself when the pipe closes).
class SiteSimulator
{
public:
    SiteSimulator() = default;
    ~SiteSimulator();
    SiteSimulator(const SiteSimulator&) = delete;
    SiteSimulator& operator=(const SiteSimulator&) = delete;

    // Starts it with the given cameras (see tools/sitesim/README.md for the keys).
    bool start(const QString& ftpRoot, const QJsonArray& cameras, double interval = 1.0);
    bool command(const QString& line);
    void stop();

    int ftpPort() const { return m_ftpPort; }
    int httpPort() const { return m_httpPort; }
    QString ftpHost() const { return QStringLiteral("127.0.0.1:%1").arg(m_ftpPort); }
    QString webBase() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_httpPort); }
    QString lastReply() const { return m_lastReply; }

private:
    QByteArray readLine(int timeoutMs);

    QProcess m_process;
    int m_ftpPort = 0;
    int m_httpPort = 0;
    QString m_lastReply;
};

// A window's control by its objectName; a missing control ends the test at once.
template <typename T> T* control(const QObject* parent, const QString& name)
{
    T* found = parent->findChild<T*>(name);
    if (!found)
        qFatal("no control %s", qPrintable(name));
    return found;
}

// A small valid JPEG of the given size and colour.
QByteArray makeJpeg(int width, int height, Qt::GlobalColor color);
