#include "core/platform/EventLog.h"

#include "core/platform/Logging.h"
#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDayFormat = QStringLiteral("yyyy-MM-dd");

// The day of a day file's name ("2026-12-13.log"); an invalid date for any other name.
QDate dayOfFile(const QString& name)
{
    static const QString suffix = QStringLiteral(".log");
    const qsizetype length = kDayFormat.size();
    if (name.size() != length + suffix.size() || !name.endsWith(suffix))
        return {};
    for (qsizetype i = 0; i < length; ++i) {
        const bool dash = kDayFormat[i] == QLatin1Char('-');
        if (dash ? name[i] != QLatin1Char('-')
                 : name[i].unicode() < u'0' || name[i].unicode() > u'9')
            return {};
    }
    return QDate::fromString(name.left(length), kDayFormat);
}

// Writes the bytes with one append to a regular file in the folder; a short write (a full
// disk) is cut back off, so the file never ends in half a line. A named pipe or a link planted
// at the day's name is refused at once rather than waited on or written through.
bool appendWhole(int folder, const QString& name, const QByteArray& bytes, QString* reason)
{
    const int fd =
        ::openat(folder, QFile::encodeName(name).constData(),
                 O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0640);
    if (fd < 0) {
        *reason = qt_error_string(errno);
        return false;
    }
    struct stat before = {};
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
        ::close(fd);
        *reason = QStringLiteral("not a regular file");
        return false;
    }
    const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    const int writeErrno = errno;
    const bool whole = written == bytes.size();
    if (!whole) {
        *reason = written < 0 ? qt_error_string(writeErrno) : QStringLiteral("disk full");
        if (written > 0) [[maybe_unused]]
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
    QString refused;
    const int folder = SafeFile::openFolder(m_folder, &refused);
    if (folder < 0)
        return; // append() has said why
    for (const QString& name : SafeFile::namesIn(folder)) {
        const QDate day = dayOfFile(name);
        const QByteArray encoded = QFile::encodeName(name);
        struct stat info = {};
        if (!day.isValid() || day.daysTo(today) <= m_retentionDays ||
            ::fstatat(folder, encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        if (::unlinkat(folder, encoded.constData(), 0) != 0)
            qCWarning(lcPlatform) << "event log: cannot delete the old day file" << name;
    }
    ::close(folder);
}

bool EventLogFile::append(const QDateTime& when, const QString& text)
{
    // The folder is made where it is named; one that is a link is not followed, since the
    // day files would then be written, and the old ones deleted, wherever it points.
    QDir().mkpath(m_folder);
    QString refused;
    const int folder = SafeFile::openFolder(m_folder, &refused);
    if (folder < 0) {
        if (!m_refusalSaid)
            qCWarning(lcPlatform).noquote() << "event log: cannot use the folder" << m_folder << "-"
                                            << refused << "- events go to the journal only";
        m_refusalSaid = true;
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
    const bool written =
        appendWhole(folder, QFileInfo(fileFor(day)).fileName(),
                    (stamp + QLatin1Char(' ') + line + QLatin1Char('\n')).toUtf8(), &reason);
    ::close(folder);
    if (written)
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
