#include "core/platform/SafeFile.h"

#include "core/platform/Logging.h"
#include "core/platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeFile {

Outcome openForReading(const QString& hostPath, QFile* file, Wait wait)
{
    // Not blocking in open() is what keeps a named pipe from holding the station; the flag is
    // dropped again once the file has shown to be a regular one.
    const QByteArray name = QFile::encodeName(hostPath);
    int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EWOULDBLOCK && wait == Wait::WhileHeld)
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Outcome::failure(
            QStringLiteral("cannot open %1: %2").arg(hostPath, qt_error_string(errno)));
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Outcome::failure(QStringLiteral("%1 is not a regular file").arg(hostPath));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Outcome::failure(
            QStringLiteral("cannot open %1: %2").arg(hostPath, file->errorString()));
    }
    return Outcome::success();
}

namespace {

// Reads the first maxBytes of a regular file at most.
Outcome readPrefix(const QString& hostPath, qint64 maxBytes, Wait wait, QByteArray* out)
{
    QFile file;
    if (Outcome opened = openForReading(hostPath, &file, wait); !opened)
        return opened;
    // Sized by the file rather than by the bound: a buffer of the whole bound would map and
    // unmap megabytes of memory for every small picture. A file that grows meanwhile is still
    // read up to the bound.
    *out = file.read(std::min(maxBytes, file.size() + 1));
    while (out->size() < maxBytes && file.error() == QFileDevice::NoError) {
        const QByteArray more = file.read(std::min<qint64>(maxBytes - out->size(), 64 * 1024));
        if (more.isEmpty())
            break;
        out->append(more);
    }
    if (file.error() != QFileDevice::NoError)
        return Outcome::failure(
            QStringLiteral("cannot read %1: %2").arg(hostPath, file.errorString()));
    return Outcome::success();
}

Outcome readBounded(const QString& hostPath, qint64 maxBytes, Wait wait, QByteArray* out)
{
    if (Outcome read = readPrefix(hostPath, maxBytes + 1, wait, out); !read)
        return read;
    if (out->size() > maxBytes)
        return Outcome::failure(
            QStringLiteral("%1 is larger than %2 bytes").arg(hostPath).arg(maxBytes));
    return Outcome::success();
}

// The name of a temporary file beside the target: nobody can tell it in advance, so nobody
// can prepare anything at it.
QString temporaryName(const QString& target)
{
    const quint64 random = QRandomGenerator::system()->generate64();
    return QStringLiteral("%1.%2.part").arg(target).arg(random, 16, 16, QLatin1Char('0'));
}

} // namespace

namespace {

bool isBelow(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// A link that the system's administrator made (/lib, a /home moved to another disk) is part of
// the system; one made by anybody else is not followed.
bool isSystemLink(int folder, const QByteArray& name)
{
    struct stat link = {};
    return ::fstatat(folder, name.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(link.st_mode) && link.st_uid == 0;
}

} // namespace

int openFolder(const QString& hostFolder, QString* refused)
{
    const QString folder = QDir::cleanPath(QDir(hostFolder).absolutePath());
    const QString root = Paths::root();
    const bool belowRoot = isBelow(folder, root);
    // The root is where the operator put the station: it is taken as named, links and all.
    const QString start = belowRoot ? root : QStringLiteral("/");
    int fd = ::open(QFile::encodeName(start).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *refused = QStringLiteral("%1: %2").arg(start, qt_error_string(errno));
        return -1;
    }
    const QStringList names = folder.mid(start.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString walked = start == QStringLiteral("/") ? QString() : start;
    for (const QString& name : names) {
        walked += QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(name);
        int next = ::openat(fd, encoded.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        if (next < 0 && !belowRoot && isSystemLink(fd, encoded))
            next = ::openat(fd, encoded.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        else if (next < 0 && (error == ENOTDIR || error == ELOOP)) {
            struct stat link = {};
            if (::fstatat(fd, encoded.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(link.st_mode)) {
                ::close(fd);
                *refused = QStringLiteral("%1 is a link, which the station does not follow "
                                          "where it writes")
                               .arg(walked);
                return -1;
            }
        }
        ::close(fd);
        if (next < 0) {
            *refused = QStringLiteral("%1: %2").arg(walked, qt_error_string(error));
            return -1;
        }
        fd = next;
    }
    return fd;
}

Outcome remove(const QString& hostPath)
{
    const QFileInfo file(hostPath);
    QString refused;
    const int folder = openFolder(file.absolutePath(), &refused);
    if (folder < 0)
        return Outcome::failure(QStringLiteral("cannot delete %1: %2").arg(hostPath, refused));
    const int removed = ::unlinkat(folder, QFile::encodeName(file.fileName()).constData(), 0);
    const int error = errno;
    ::close(folder);
    if (removed != 0)
        return Outcome::failure(
            QStringLiteral("cannot delete %1: %2").arg(hostPath, qt_error_string(error)));
    return Outcome::success();
}

QStringList namesIn(int folder)
{
    QStringList names;
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(listing))
        names << QFile::decodeName(entry->d_name);
    ::closedir(listing);
    return names;
}

Outcome read(const QString& hostPath, qint64 maxBytes, QByteArray* out)
{
    return readBounded(hostPath, maxBytes, Wait::Never, out);
}

Outcome readStart(const QString& hostPath, qint64 maxBytes, QByteArray* out)
{
    return readPrefix(hostPath, maxBytes, Wait::Never, out);
}

Replacement::Replacement(const QString& targetHost, bool ownerOnly) : m_target(targetHost)
{
    QString refused;
    const QFileInfo target(targetHost);
    m_folderFd = openFolder(target.absolutePath(), &refused);
    if (m_folderFd < 0) {
        m_status = Outcome::failure(QStringLiteral("cannot write %1: %2").arg(m_target, refused));
        return;
    }
    m_name = QFile::encodeName(target.fileName());
    // O_EXCL creates a new file or fails: it never opens a link, a pipe or a file that
    // someone placed at the name. A taken name (practically never) is tried again with another.
    for (int attempt = 0; attempt < 8 && m_fd < 0; ++attempt) {
        m_temporary = temporaryName(m_target);
        m_fd =
            ::openat(m_folderFd, temporaryLeaf().constData(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ownerOnly ? 0600 : 0666);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        m_errorNumber = errno;
        m_status = Outcome::failure(
            QStringLiteral("cannot create %1: %2").arg(m_temporary, qt_error_string(errno)));
        m_temporary.clear();
    }
}

Replacement::~Replacement()
{
    discard();
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

QByteArray Replacement::temporaryLeaf() const
{
    return QFile::encodeName(m_temporary.mid(m_temporary.lastIndexOf('/') + 1));
}

void Replacement::fail(const QString& what, int error)
{
    if (m_status.ok() && m_errorNumber == 0)
        m_errorNumber = error;
    if (m_status.ok())
        m_status = Outcome::failure(
            QStringLiteral("cannot %1 %2: %3").arg(what, m_target, qt_error_string(error)));
}

void Replacement::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.isEmpty())
        ::unlinkat(m_folderFd, temporaryLeaf().constData(), 0);
    m_temporary.clear();
}

bool Replacement::write(const char* data, qint64 size)
{
    while (m_status.ok() && size > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            fail(QStringLiteral("write"), written < 0 ? errno : ENOSPC);
            break;
        }
        data += written;
        size -= written;
    }
    return m_status.ok();
}

bool Replacement::seek(qint64 offset)
{
    if (m_status.ok() && ::lseek(m_fd, off_t(offset), SEEK_SET) < 0)
        fail(QStringLiteral("write"), errno);
    return m_status.ok();
}

namespace {

// Puts the written file in the target's place. Renaming over an existing file makes ext4 start
// writing the new file's data out at once, its safeguard for files replaced without a flush,
// which a picture replaced every second need not pay: swapping the two names and removing the
// old file, now at the temporary name, is the same replacement without it. A target that is
// missing or a folder, or a file system that cannot swap names, gets the plain rename.
bool publish(int folder, const QByteArray& temporary, const QByteArray& target, Flush flush)
{
    struct stat existing = {};
    if (flush == Flush::Lazy &&
        ::fstatat(folder, target.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(existing.st_mode) &&
        ::renameat2(folder, temporary.constData(), folder, target.constData(), RENAME_EXCHANGE) ==
            0) {
        if (::unlinkat(folder, temporary.constData(), 0) != 0) {
            const int error = errno;
            qCWarning(lcPlatform).noquote()
                << QStringLiteral("replaced %1, but its old file stays beside it as %2: %3")
                       .arg(QFile::decodeName(target), QFile::decodeName(temporary),
                            qt_error_string(error));
        }
        return true;
    }
    return ::renameat(folder, temporary.constData(), folder, target.constData()) == 0;
}

} // namespace

Outcome Replacement::commit(Flush flush, PublishGate* gate)
{
    if (!m_status.ok()) {
        discard();
        return m_status;
    }
    struct stat written = {};
    if (flush == Flush::ToDisk && ::fsync(m_fd) != 0)
        fail(QStringLiteral("write"), errno);
    if (::fstat(m_fd, &written) != 0)
        fail(QStringLiteral("write"), errno);
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (closed != 0)
        fail(QStringLiteral("write"), errno); // a full disk may show only here
    std::unique_lock<std::mutex> gateLock;
    if (gate)
        gateLock = std::unique_lock(gate->mutex);
    if (m_status.ok() && gate && !gate->open)
        m_status = Outcome::failure(QStringLiteral("copy to %1 abandoned").arg(m_target));
    // The file renamed is the one written: had someone put something else at the temporary
    // name meanwhile, it is refused here rather than put in the target's place.
    const QByteArray temporary = temporaryLeaf();
    struct stat current = {};
    if (m_status.ok() &&
        (::fstatat(m_folderFd, temporary.constData(), &current, AT_SYMLINK_NOFOLLOW) != 0 ||
         current.st_dev != written.st_dev || current.st_ino != written.st_ino))
        m_status =
            Outcome::failure(QStringLiteral("%1 was replaced while written").arg(m_temporary));
    if (m_status.ok() && !publish(m_folderFd, temporary, m_name, flush))
        fail(QStringLiteral("replace"), errno);
    if (!m_status.ok()) {
        discard();
        return m_status;
    }
    m_temporary.clear();
    if (gate)
        gate->published = true;
    return m_status;
}

Outcome save(const QString& hostPath, const QByteArray& bytes, bool ownerOnly, Flush flush)
{
    Replacement file(hostPath, ownerOnly);
    file.write(bytes);
    return file.commit(flush);
}

bool isJpeg(const QByteArray& bytes)
{
    return bytes.startsWith(QByteArrayLiteral("\xFF\xD8\xFF"));
}

Outcome readSource(const QString& fromHost, Wait wait, Content content, QByteArray* out)
{
    if (Outcome read = readBounded(fromHost, kMaxCopyBytes, wait, out); !read)
        return read;
    if (content == Content::Picture && !isJpeg(*out))
        return Outcome::failure(out->isEmpty()
                                    ? QStringLiteral("%1 is empty").arg(fromHost)
                                    : QStringLiteral("%1 is not a JPEG picture").arg(fromHost));
    return Outcome::success();
}

Outcome copy(const QString& fromHost, const QString& toHost, PublishGate* gate, Content content)
{
    QByteArray bytes;
    if (Outcome read = readSource(fromHost, gate ? Wait::WhileHeld : Wait::Never, content, &bytes);
        !read)
        return read;
    // Pictures are replaced by a rename but not flushed to disk one by one: a poll a second
    // would otherwise wait on the disk every time, and a lost picture is fetched again.
    Replacement target(toHost, false);
    target.write(bytes);
    return target.commit(Flush::Lazy, gate);
}

} // namespace SafeFile
