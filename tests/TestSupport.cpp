/*
 * Provides test fixtures: a temporary station root whose station paths map to host files, a site
 * simulator run as a Python child process that is spoken to one line at a time over its pipes, a
 * JPEG built in memory, and a file held under a kernel write lease. The simulator needs start()
 * before command(). Each reply is one line on standard output, read with a deadline, and the
 * destructor calls stop(). HeldFile pairs hold() with release(), which its destructor also calls.
 */
#include "TestSupport.h"

#include "core/platform/Paths.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

TempStation::TempStation()
{
    if (!m_dir.isValid())
        qFatal("cannot create a temporary station root: %s", qPrintable(m_dir.errorString()));
    // Emplaced only after the folder is known to exist. Because it is declared after m_dir, it is
    // destroyed first, so the previous root comes back before the temporary folder is deleted.
    m_root.emplace(m_dir.path());
}

QString TempStation::host(const QString& stationPath) const
{
    // The mapping goes through Paths, whose root the constructor pointed at this station's
    // temporary folder.
    return Paths::toHost(stationPath);
}

QByteArray TempStation::readHost(const QString& stationPath) const
{
    QFile file(host(stationPath));
    // A missing or unreadable file comes back empty, just like an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TempStation::writeHost(const QString& stationPath, const QByteArray& bytes) const
{
    // A fixture that was not written would let a test expecting a failure pass for nothing.
    const QString path = host(stationPath);
    // Parent folders are created first, so a fixture deep inside a fresh root takes one call.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Truncate makes a second write replace the content rather than extend it. A failed open, a
    // short write or a failed flush each ends the test.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush())
        qFatal("cannot write the fixture %s", qPrintable(path));
}

SiteSimulator::~SiteSimulator()
{
    stop();
}

bool SiteSimulator::start(const QString& ftpRoot, const QJsonArray& cameras, double interval)
{
    // Port 0 leaves the choice of port to the simulator. The ports it really uses are read back
    // from its ready line.
    const QJsonObject config{{QStringLiteral("ftp_root"), ftpRoot},
                             {QStringLiteral("ftp_port"), 0},
                             {QStringLiteral("http_port"), 0},
                             {QStringLiteral("interval"), interval},
                             {QStringLiteral("cameras"), cameras}};
    // Keeping the channels separate keeps error text out of the reply lines, so standard error can
    // be quoted whole when startup fails.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
    m_process.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral(VANTIX_SITESIM), QStringLiteral("--config"), QStringLiteral("-")});
    if (!m_process.waitForStarted(5000))
        return false;
    m_process.write(QJsonDocument(config).toJson(QJsonDocument::Compact) + '\n');
    // A timeout gives empty bytes, which parse to an empty object: both ports read 0 and ready is
    // false.
    const QJsonObject ready = QJsonDocument::fromJson(readLine(15000)).object();
    m_ftpPort = ready.value(QStringLiteral("ftp_port")).toInt();
    m_httpPort = ready.value(QStringLiteral("http_port")).toInt();
    if (!ready.value(QStringLiteral("ready")).toBool()) {
        qWarning("site simulator did not start: %s", m_process.readAllStandardError().constData());
        return false;
    }
    return true;
}

bool SiteSimulator::command(const QString& line)
{
    if (m_process.state() != QProcess::Running)
        return false;
    // One command line gets one reply line. No reply within 10 s leaves lastReply empty and
    // returns false.
    m_process.write(line.toUtf8() + '\n');
    m_lastReply = QString::fromUtf8(readLine(10000)).trimmed();
    return m_lastReply == QLatin1String("ok");
}

void SiteSimulator::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks politely first. Closing standard input also ends the simulator, and it is killed only
    // if it is still running after 3 s.
    m_process.write("quit\n");
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QByteArray SiteSimulator::readLine(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The loop runs until a whole line is buffered, because waitForReadyRead can return with only
    // part of a line.
    while (!m_process.canReadLine()) {
        // A dead child ends the wait at once rather than at the deadline.
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return QByteArray();
        // The wait is never given less than 1 ms, so no call is made with 0 or a negative time.
        m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    return m_process.readLine();
}

QByteArray makeJpeg(int width, int height, Qt::GlobalColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // If saving fails, the result stays empty.
    image.save(&buffer, "JPEG");
    return bytes;
}

bool HeldFile::hold(const QString& hostPath, const QByteArray& bytes)
{
    ::signal(SIGIO, SIG_IGN); // the lease holder is told of every open that waits on it
    QDir().mkpath(QFileInfo(hostPath).absolutePath());
    // O_CLOEXEC keeps the descriptor out of child processes the test starts.
    m_fd = ::open(QFile::encodeName(hostPath).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                  0644);
    // A write lease is granted only while no other descriptor has the file open. On any failed
    // step m_fd may still be open, and release() closes it.
    return m_fd >= 0 && ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size() &&
           ::fcntl(m_fd, F_SETLEASE, F_WRLCK) == 0;
}

void HeldFile::release(const QByteArray& more)
{
    if (m_fd < 0)
        return;
    // The extra bytes are written while the lease is still held, so a reader blocked in open sees
    // the whole content once the lease is let go.
    if (!more.isEmpty() && ::write(m_fd, more.constData(), size_t(more.size())) != more.size())
        qWarning("cannot write to the held file");
    ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
    ::close(m_fd);
    // Setting -1 makes a second release, such as the destructor's, do nothing.
    m_fd = -1;
}
