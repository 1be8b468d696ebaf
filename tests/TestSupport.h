#pragma once

#include "core/platform/Paths.h"
#include "core/platform/Timeouts.h"
#include "gui/platform/MessageBoxes.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

// Guards for the station's process-wide settings: each sets its value for the guard's life
// and puts the previous one back when it goes, also when a test fails half-way.
class ScopedStationRoot
{
public:
    explicit ScopedStationRoot(const QString& root) : m_previous(Paths::root())
    {
        Paths::setRoot(root);
    }
    ~ScopedStationRoot() { Paths::setRoot(m_previous); }
    ScopedStationRoot(const ScopedStationRoot&) = delete;
    ScopedStationRoot& operator=(const ScopedStationRoot&) = delete;

private:
    QString m_previous;
};

// Shortens the station's watchdogs (percent of their time) while it lives.
class ScopedTimeoutScale
{
public:
    explicit ScopedTimeoutScale(int percent) : m_previous(Timeouts::scalePercent())
    {
        Timeouts::setScalePercent(percent);
    }
    ~ScopedTimeoutScale() { Timeouts::setScalePercent(m_previous); }
    ScopedTimeoutScale(const ScopedTimeoutScale&) = delete;
    ScopedTimeoutScale& operator=(const ScopedTimeoutScale&) = delete;

private:
    int m_previous;
};

// Answers the station's message boxes instead of a person while it lives.
class ScopedMessageBoxes
{
public:
    explicit ScopedMessageBoxes(MessageBoxes::Handler handler) : m_previous(MessageBoxes::handler())
    {
        MessageBoxes::setHandler(std::move(handler));
    }
    // Every box is answered and forgotten.
    ScopedMessageBoxes()
        : ScopedMessageBoxes([](MessageBoxes::Kind, const QString&, const QString&) {})
    {
    }
    ~ScopedMessageBoxes() { MessageBoxes::setHandler(m_previous); }
    ScopedMessageBoxes(const ScopedMessageBoxes&) = delete;
    ScopedMessageBoxes& operator=(const ScopedMessageBoxes&) = delete;

private:
    MessageBoxes::Handler m_previous;
};

// Answers the station's questions instead of a person while it lives, counting them.
class ScopedAnswers
{
public:
    explicit ScopedAnswers(bool answer) : m_previous(MessageBoxes::answerer())
    {
        MessageBoxes::setAnswerer([this, answer](const QString&, const QString& text) {
            asked << text;
            return answer;
        });
    }
    ~ScopedAnswers() { MessageBoxes::setAnswerer(m_previous); }
    ScopedAnswers(const ScopedAnswers&) = delete;
    ScopedAnswers& operator=(const ScopedAnswers&) = delete;

    QStringList asked;

private:
    MessageBoxes::Answerer m_previous;
};

// A station root of its own for one test: Paths point into a fresh temporary folder until
// the station goes.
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
    std::optional<ScopedStationRoot> m_root;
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

// A file held by another program with a write lease, as a file server holds a file it serves:
// opening it for reading waits until the lease is let go (the kernel breaks it after
// /proc/sys/fs/lease-break-time, 45 s by default). The way a test makes a share stop
// answering; a named pipe no longer does, since the station refuses pipes at once.
class HeldFile
{
public:
    // Writes bytes to hostPath and takes the lease; false when the file system refuses it.
    bool hold(const QString& hostPath, const QByteArray& bytes);
    // Writes more bytes through the held file, then lets go of it.
    void release(const QByteArray& more = {});
    ~HeldFile() { release(); }

private:
    int m_fd = -1;
};

// The warning lines the transfer component (vantix.transfer) writes while the guard lives.
class TransferLog
{
public:
    TransferLog() : m_previous(qInstallMessageHandler(&TransferLog::handle)) { s_lines.clear(); }
    ~TransferLog() { qInstallMessageHandler(m_previous); }
    TransferLog(const TransferLog&) = delete;
    TransferLog& operator=(const TransferLog&) = delete;
    QStringList lines() const { return s_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (context.category == QLatin1String("vantix.transfer") && type >= QtWarningMsg)
            s_lines.append(text);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};
