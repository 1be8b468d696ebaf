#include "core/platform/EventLog.h"

#include "core/platform/Logging.h"
#include "core/platform/Paths.h"

#include <QDir>
#include <QMutex>
#include <QRegularExpression>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDayFormat = QStringLiteral("yyyy-MM-dd");

// Writes the bytes with one append; a short write (a full disk) is cut back off, so the file
// never ends in half a line.
bool appendWhole(const QString& path, const QByteArray& bytes, QString* reason)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) {
        *reason = qt_error_string(errno);
        return false;
    }
    struct stat before = {};
    const bool sized = ::fstat(fd, &before) == 0;
    const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    const int writeErrno = errno;
    const bool whole = written == bytes.size();
    if (!whole) {
        *reason = written < 0 ? qt_error_string(writeErrno) : QStringLiteral("disk full");
        if (written > 0 && sized) [[maybe_unused]]
            const int cut = ::ftruncate(fd, before.st_size);
    }
    ::close(fd);
    return whole;
}

} // namespace

EventLogFile::EventLogFile(const QString& folder, int retentionDays)
    : m_folder(folder), m_retentionDays(retentionDays)
{
}

QString EventLogFile::fileFor(QDate day) const
{
    return m_folder + QLatin1Char('/') + day.toString(kDayFormat) + QStringLiteral(".log");
}

void EventLogFile::prune(QDate today) const
{
    if (m_retentionDays <= 0)
        return;
    static const QRegularExpression dayFile(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})\\.log$"));
    const QStringList names = QDir(m_folder).entryList(QDir::Files | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = dayFile.match(name);
        if (!match.hasMatch())
            continue;
        const QDate day = QDate::fromString(match.captured(1), kDayFormat);
        if (day.isValid() && day.daysTo(today) > m_retentionDays &&
            !QFile::remove(m_folder + QLatin1Char('/') + name))
            qCWarning(lcPlatform) << "event log: cannot delete the old day file" << name;
    }
}

bool EventLogFile::append(const QDateTime& when, const QString& text)
{
    if (!QDir().mkpath(m_folder)) {
        qCWarning(lcPlatform) << "event log: cannot create the folder" << m_folder;
        return false;
    }
    const QDate day = when.date();
    if (m_prunedFor != day) {
        prune(day);
        m_prunedFor = day;
    }
    // One event is one line, whatever a site's text held.
    QString line = text;
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString stamp = when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
    QString reason;
    if (appendWhole(fileFor(day), (stamp + QLatin1Char(' ') + line + QLatin1Char('\n')).toUtf8(),
                    &reason))
        return true;
    qCWarning(lcPlatform).noquote() << "event log: cannot write" << fileFor(day) << "-" << reason;
    return false;
}

namespace EventLog {
namespace {

QMutex g_mutex;
bool g_open = false;
int g_retentionDays = kDefaultRetentionDays;
// Kept so that the day's pruning runs once per day and station root.
std::unique_ptr<EventLogFile> g_file;
QString g_fileFolder;

} // namespace

void record(const QString& text)
{
    const QMutexLocker lock(&g_mutex);
    if (!g_open)
        return;
    const QString where = folder();
    if (!g_file || g_fileFolder != where) {
        g_file = std::make_unique<EventLogFile>(where, g_retentionDays);
        g_fileFolder = where;
    }
    g_file->append(QDateTime::currentDateTime(), text);
}

void open(int retentionDays)
{
    const QMutexLocker lock(&g_mutex);
    g_open = true;
    g_retentionDays = retentionDays;
    g_file.reset(); // the next line prunes with the new retention
}

int retentionDays()
{
    const QMutexLocker lock(&g_mutex);
    return g_retentionDays;
}

QString folder()
{
    return Paths::stationFolder() + QStringLiteral("/log");
}

void note(const QLoggingCategory& category, const QString& text)
{
    qCInfo(category).noquote() << text;
    record(text);
}

void warn(const QLoggingCategory& category, const QString& text)
{
    qCWarning(category).noquote() << text;
    record(text);
}

} // namespace EventLog
