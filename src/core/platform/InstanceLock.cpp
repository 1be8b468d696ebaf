#include "core/platform/InstanceLock.h"

#include "core/platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lock file as a regular file of the folder. Anything else at its name (a link, a pipe
// planted there) is removed and the file made anew: it holds nothing worth keeping.
int openLockFile(int folder)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::openat(folder, InstanceLock::kFileName,
                                O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        struct stat info = {};
        if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
            return fd;
        if (fd >= 0)
            ::close(fd);
        if (::unlinkat(folder, InstanceLock::kFileName, 0) != 0)
            return -1;
    }
    return -1;
}

qint64 readHolder(int fd)
{
    char text[32] = {};
    const ssize_t size = ::pread(fd, text, sizeof text - 1, 0);
    return size > 0 ? QByteArray(text, int(size)).trimmed().toLongLong() : 0;
}

} // namespace

InstanceLock::InstanceLock(const QString& hostFolder)
{
    QDir().mkpath(hostFolder);
    QString refused;
    const int folder = SafeFile::openFolder(hostFolder, &refused);
    if (folder < 0) {
        m_refusal =
            QStringLiteral("cannot open the station folder %1: %2").arg(hostFolder, refused);
        return;
    }
    const int fd = openLockFile(folder);
    const int openErrno = errno;
    ::close(folder);
    if (fd < 0) {
        m_refusal = QStringLiteral("cannot create %1/%2: %3")
                        .arg(hostFolder, QLatin1String(kFileName), qt_error_string(openErrno));
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int lockErrno = errno;
        m_holder = lockErrno == EWOULDBLOCK ? readHolder(fd) : 0;
        m_refusal =
            lockErrno == EWOULDBLOCK
                ? QStringLiteral("another station (process %1) already runs on %2")
                      .arg(m_holder)
                      .arg(hostFolder)
                : QStringLiteral("cannot lock %1/%2: %3")
                      .arg(hostFolder, QLatin1String(kFileName), qt_error_string(lockErrno));
        ::close(fd);
        return;
    }
    // The holder's process number, for the message a second station shows; the lock holds
    // without it. Written over the last holder's number and cut to its own length: emptying
    // the file first would have the file system write its blocks out again when the station
    // ends (and may wait for its journal), for a number of a few bytes.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    [[maybe_unused]] const bool noted =
        ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) == pid.size() &&
        ::ftruncate(fd, pid.size()) == 0;
    m_fd = fd;
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // lets go of the lock
}
