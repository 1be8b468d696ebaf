#include "core/platform/SafeFile.h"

#include "core/platform/Logging.h"
#include "core/platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeFile {

namespace {

// Opens a regular file for reading as a descriptor, and what it is: -1 with the reason when the
// name holds anything else. Not blocking in open() is what keeps a named pipe from holding the
// station; the flag is dropped again once the file has shown to be a regular one.
int openRegular(const QString& hostPath, Wait wait, struct stat* info, Outcome* failure)
{
    const QByteArray name = QFile::encodeName(hostPath);
    int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EWOULDBLOCK && wait == Wait::WhileHeld)
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *failure = Outcome::failure(
            QStringLiteral("cannot open %1: %2").arg(hostPath, qt_error_string(errno)));
        return -1;
    }
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        ::close(fd);
        *failure = Outcome::failure(QStringLiteral("%1 is not a regular file").arg(hostPath));
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

Outcome openForReading(const QString& hostPath, QFile* file, Wait wait)
{
    struct stat info = {};
    Outcome failure;
    const int fd = openRegular(hostPath, wait, &info, &failure);
    if (fd < 0)
        return failure;
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Outcome::failure(
            QStringLiteral("cannot open %1: %2").arg(hostPath, file->errorString()));
    }
    return Outcome::success();
}

namespace {

// Reads the first maxBytes of a regular file at most, straight from its descriptor: a poll
// reads its picture this way every second.
Outcome readPrefix(const QString& hostPath, qint64 maxBytes, Wait wait, QByteArray* out)
{
    struct stat info = {};
    Outcome failure;
    const int fd = openRegular(hostPath, wait, &info, &failure);
    if (fd < 0)
        return failure;
    // Sized by the file rather than by the bound: a buffer of the whole bound would map and
    // unmap megabytes of memory for every small picture. A file that grows meanwhile is still
    // read up to the bound.
    out->resize(std::min<qint64>(maxBytes, qint64(info.st_size) + 1));
    qint64 size = 0;
    int error = 0;
    while (size < maxBytes) {
        if (size == out->size())
            out->resize(std::min<qint64>(maxBytes, size + 64 * 1024));
        const ssize_t got = ::read(fd, out->data() + size, size_t(out->size() - size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        size += got;
    }
    ::close(fd);
    out->truncate(size);
    if (error != 0)
        return Outcome::failure(
            QStringLiteral("cannot read %1: %2").arg(hostPath, qt_error_string(error)));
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

// A temporary name beside the target's: nobody can tell it in advance, so nobody can prepare
// anything at it.
QByteArray temporaryName(const QByteArray& target)
{
    const quint64 random = QRandomGenerator::system()->generate64();
    return target + '.' + QByteArray::number(random, 16).rightJustified(16, '0') + ".part";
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

Folder::Folder(int fd, dev_t device, ino_t inode, const QString& path)
    : m_fd(fd), m_device(device), m_inode(inode), m_path(path)
{
}

Folder::~Folder()
{
    ::close(m_fd);
}

namespace {

// The folders held open, by the path they were asked for.
class HeldFolders
{
public:
    HeldFolder hold(const QString& hostFolder, QString* refused)
    {
        if (HeldFolder held = heldAt(hostFolder))
            return held;
        const int fd = openFolder(hostFolder, refused);
        struct stat opened = {};
        if (fd >= 0 && ::fstat(fd, &opened) != 0) {
            *refused = QStringLiteral("%1: %2").arg(hostFolder, qt_error_string(errno));
            ::close(fd);
            return nullptr;
        }
        std::lock_guard lock(m_mutex);
        useRoot();
        if (fd < 0) {
            m_folders.remove(hostFolder);
            return nullptr;
        }
        auto folder = std::make_shared<const Folder>(fd, opened.st_dev, opened.st_ino, hostFolder);
        if (opened.st_dev == m_rootDevice) {
            if (m_folders.size() >= kMostHeld) // far more than a station writes into
                m_folders.clear();
            m_folders.insert(hostFolder, {folder, QFile::encodeName(hostFolder)});
        }
        return folder;
    }

private:
    static constexpr qsizetype kMostHeld = 64;

    struct Held
    {
        HeldFolder folder;
        QByteArray path; // encoded for the system calls
    };

    // The folder held for the path, while the path leads to it.
    HeldFolder heldAt(const QString& hostFolder)
    {
        Held held;
        {
            std::lock_guard lock(m_mutex);
            useRoot();
            held = m_folders.value(hostFolder);
        }
        struct stat now = {};
        if (held.folder && ::stat(held.path.constData(), &now) == 0 &&
            held.folder->device() == now.st_dev && held.folder->inode() == now.st_ino)
            return held.folder;
        return nullptr;
    }

    // A folder held is one the walk from the current root opened: another root (a test, a
    // benchmark) lets them go.
    void useRoot()
    {
        const QString root = Paths::root();
        if (root == m_root)
            return;
        m_folders.clear();
        m_root = root;
        struct stat info = {};
        m_rootDevice =
            ::stat(QFile::encodeName(root).constData(), &info) == 0 ? info.st_dev : dev_t(-1);
    }

    std::mutex m_mutex;
    QString m_root;
    dev_t m_rootDevice = dev_t(-1);
    QHash<QString, Held> m_folders;
};

// The folder part and the name part of a path.
std::pair<QString, QByteArray> splitPath(const QString& hostPath)
{
    const qsizetype slash = hostPath.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0    ? QStringLiteral(".")
                           : slash == 0 ? QStringLiteral("/")
                                        : hostPath.left(slash);
    return {folder, QFile::encodeName(hostPath.mid(slash + 1))};
}

} // namespace

HeldFolder holdFolder(const QString& hostFolder, QString* refused)
{
    static HeldFolders folders;
    return folders.hold(hostFolder, refused);
}

Outcome remove(const QString& hostPath)
{
    QString refused;
    const auto [folderPath, name] = splitPath(hostPath);
    const HeldFolder folder = holdFolder(folderPath, &refused);
    if (!folder)
        return Outcome::failure(QStringLiteral("cannot delete %1: %2").arg(hostPath, refused));
    return remove(*folder, name);
}

Outcome remove(const Folder& folder, const QByteArray& name)
{
    if (::unlinkat(folder.fd(), name.constData(), 0) != 0)
        return Outcome::failure(
            QStringLiteral("cannot delete %1/%2: %3")
                .arg(folder.path(), QFile::decodeName(name), qt_error_string(errno)));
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

namespace {

// A file without a name is given one through its descriptor's entry in /proc, where the
// kernel lets its owner link it.
bool unnamedFilesCanBeNamed()
{
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

} // namespace

Replacement::Replacement(const QString& targetHost, bool ownerOnly)
    : m_target(targetHost), m_ownerOnly(ownerOnly)
{
    QString refused;
    const auto [folder, name] = splitPath(targetHost);
    m_name = name;
    m_folder = holdFolder(folder, &refused);
    if (!m_folder) {
        m_status = Outcome::failure(QStringLiteral("cannot write %1: %2").arg(m_target, refused));
        return;
    }
    create();
}

Replacement::Replacement(HeldFolder folder, const QByteArray& name, bool ownerOnly)
    : m_name(name), m_ownerOnly(ownerOnly), m_folder(std::move(folder))
{
    if (m_folder)
        create();
    else
        m_status = Outcome::failure(
            QStringLiteral("cannot write %1: its folder is not open").arg(QFile::decodeName(name)));
}

QString Replacement::target() const
{
    return m_target.isEmpty() && m_folder
               ? m_folder->path() + QLatin1Char('/') + QFile::decodeName(m_name)
               : m_target;
}

void Replacement::create()
{
    const mode_t mode = m_ownerOnly ? 0600 : 0666;
    if (unnamedFilesCanBeNamed()) {
        m_fd = ::openat(m_folder->fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        m_unnamed = m_fd >= 0;
    }
    if (!m_unnamed) // a file system without unnamed files (a network share)
        createNamed(mode);
}

Replacement::~Replacement()
{
    discard();
}

// O_EXCL creates a new file or fails: it never opens a link, a pipe or a file that someone
// placed at the name. A taken name (practically never) is tried again with another.
void Replacement::createNamed(mode_t mode)
{
    for (int attempt = 0; attempt < 8 && m_fd < 0; ++attempt) {
        m_temporary = temporaryName(m_name);
        m_fd = ::openat(m_folder->fd(), m_temporary.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        m_errorNumber = errno;
        m_status = Outcome::failure(
            QStringLiteral("cannot create %1/%2: %3")
                .arg(m_folder->path(), QFile::decodeName(m_temporary), qt_error_string(errno)));
        m_temporary.clear();
    }
}

void Replacement::fail(const QString& what, int error)
{
    if (m_status.ok() && m_errorNumber == 0)
        m_errorNumber = error;
    if (m_status.ok())
        m_status = Outcome::failure(
            QStringLiteral("cannot %1 %2: %3").arg(what, target(), qt_error_string(error)));
}

void Replacement::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.isEmpty())
        ::unlinkat(m_folder->fd(), m_temporary.constData(), 0);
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
bool publish(int folder, const QByteArray& temporary, const QByteArray& target, Flush flush,
             const struct stat* existing)
{
    if (flush == Flush::Lazy && existing && !S_ISDIR(existing->st_mode) &&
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

// Holds a commit's gate, if it has one, while the target is replaced.
class GateHold
{
public:
    explicit GateHold(PublishGate* gate) : m_gate(gate)
    {
        if (m_gate)
            m_lock = std::unique_lock(m_gate->mutex);
    }
    bool open() const { return !m_gate || m_gate->open; }
    void published()
    {
        if (m_gate)
            m_gate->published = true;
    }

private:
    PublishGate* m_gate;
    std::unique_lock<std::mutex> m_lock;
};

} // namespace

// The file's own permissions for a file that replaces another: the other's, unless the file is
// its owner's alone.
void Replacement::keepPermissionsOf(const struct stat& existing, const struct stat& own)
{
    if (m_ownerOnly || !S_ISREG(existing.st_mode) ||
        (own.st_mode & 0777) == (existing.st_mode & 0777))
        return;
    if (::fchmod(m_fd, existing.st_mode & 0777) != 0)
        fail(QStringLiteral("write"), errno);
}

bool Replacement::linkUnnamed(const QByteArray& name)
{
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_fd);
    return ::linkat(AT_FDCWD, self, m_folder->fd(), name.constData(), AT_SYMLINK_FOLLOW) == 0;
}

// Before the file is renamed over its target: what stands there (looked at without following a
// link), whose permissions the file keeps, and the file's own identity, to be checked at its
// temporary name. True when something stands at the target.
bool Replacement::lookBeforeRenaming(struct stat* existing, struct stat* written)
{
    const bool exists =
        ::fstatat(m_folder->fd(), m_name.constData(), existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (m_status.ok() && ::fstat(m_fd, written) != 0)
        fail(QStringLiteral("write"), errno);
    if (exists && m_status.ok())
        keepPermissionsOf(*existing, *written);
    return exists;
}

// False, failing the replacement, when closing reports an error: a full disk may show only here.
bool Replacement::closeWritten()
{
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (closed != 0)
        fail(QStringLiteral("write"), errno);
    return m_status.ok();
}

// The unnamed file is given a temporary name beside the target, to be renamed over it.
bool Replacement::takeTemporaryName()
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        m_temporary = temporaryName(m_name);
        if (linkUnnamed(m_temporary))
            return true;
        if (errno != EEXIST)
            break;
    }
    m_temporary.clear();
    fail(QStringLiteral("replace"), errno);
    return false;
}

// The file renamed is the one written: had someone put something else at the temporary name
// meanwhile, it is refused here rather than put in the target's place.
bool Replacement::publishTemporary(const struct stat& written, const struct stat* existing,
                                   Flush flush)
{
    struct stat current = {};
    if (::fstatat(m_folder->fd(), m_temporary.constData(), &current, AT_SYMLINK_NOFOLLOW) != 0 ||
        current.st_dev != written.st_dev || current.st_ino != written.st_ino) {
        m_status = Outcome::failure(QStringLiteral("%1/%2 was replaced while written")
                                        .arg(m_folder->path(), QFile::decodeName(m_temporary)));
        return false;
    }
    if (!publish(m_folder->fd(), m_temporary, m_name, flush, existing)) {
        fail(QStringLiteral("replace"), errno);
        return false;
    }
    m_temporary.clear();
    return true;
}

// Linking the finished file at the target's name publishes it in one step, and never replaces
// anything: a name taken meanwhile (a file, a link, a pipe) makes it fail, and only then is the
// file renamed over the name as a named one is.
bool Replacement::publishUnnamed(Flush flush, PublishGate* gate)
{
    GateHold hold(gate);
    if (!hold.open()) {
        m_status = Outcome::failure(QStringLiteral("copy to %1 abandoned").arg(target()));
        return false;
    }
    if (linkUnnamed(m_name)) {
        if (!closeWritten()) { // what a full disk shows only here is not left as the target
            ::unlinkat(m_folder->fd(), m_name.constData(), 0);
            return false;
        }
        hold.published();
        return true;
    }
    if (errno != EEXIST) {
        fail(QStringLiteral("replace"), errno);
        return false;
    }
    struct stat existing = {}, written = {};
    const bool exists = lookBeforeRenaming(&existing, &written);
    if (!m_status.ok() || !takeTemporaryName() || !closeWritten() ||
        !publishTemporary(written, exists ? &existing : nullptr, flush))
        return false;
    hold.published();
    return true;
}

bool Replacement::publishNamed(Flush flush, PublishGate* gate)
{
    struct stat existing = {}, written = {};
    const bool exists = lookBeforeRenaming(&existing, &written);
    closeWritten();
    GateHold hold(gate);
    if (m_status.ok() && !hold.open())
        m_status = Outcome::failure(QStringLiteral("copy to %1 abandoned").arg(target()));
    if (!m_status.ok() || !publishTemporary(written, exists ? &existing : nullptr, flush))
        return false;
    hold.published();
    return true;
}

Outcome Replacement::commit(Flush flush, PublishGate* gate)
{
    if (m_status.ok() && flush == Flush::ToDisk && ::fsync(m_fd) != 0)
        fail(QStringLiteral("write"), errno);
    if (m_status.ok() && m_unnamed)
        publishUnnamed(flush, gate);
    else if (m_status.ok())
        publishNamed(flush, gate);
    if (!m_status.ok())
        discard();
    return m_status;
}

Outcome save(const QString& hostPath, const QByteArray& bytes, bool ownerOnly, Flush flush)
{
    Replacement file(hostPath, ownerOnly);
    file.write(bytes);
    return file.commit(flush);
}

Outcome save(const HeldFolder& folder, const QByteArray& name, const QByteArray& bytes,
             bool ownerOnly, Flush flush)
{
    Replacement file(folder, name, ownerOnly);
    file.write(bytes);
    return file.commit(flush);
}

bool isJpeg(const QByteArray& bytes)
{
    return bytes.startsWith(QByteArrayLiteral("\xFF\xD8\xFF"));
}

Outcome readSource(const QString& fromHost, Wait wait, Content content, QByteArray* out,
                   qint64 maxBytes)
{
    if (Outcome read = readBounded(fromHost, maxBytes, wait, out); !read)
        return read;
    if (content == Content::Picture && !isJpeg(*out))
        return Outcome::failure(out->isEmpty()
                                    ? QStringLiteral("%1 is empty").arg(fromHost)
                                    : QStringLiteral("%1 is not a JPEG picture").arg(fromHost));
    return Outcome::success();
}

Outcome copy(const QString& fromHost, const QString& toHost, PublishGate* gate, Content content,
             qint64 maxBytes)
{
    QByteArray bytes;
    if (Outcome read =
            readSource(fromHost, gate ? Wait::WhileHeld : Wait::Never, content, &bytes, maxBytes);
        !read)
        return read;
    // Pictures are replaced by a rename but not flushed to disk one by one: a poll a second
    // would otherwise wait on the disk every time, and a lost picture is fetched again.
    Replacement target(toHost, false);
    target.write(bytes);
    return target.commit(Flush::Lazy, gate);
}

} // namespace SafeFile
