#pragma once

#include "core/common/Outcome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <sys/stat.h>

class QFile;

// Every file the station writes and every file a camera site can place goes through here.
//
// A site may write into some of the station's folders (a LAN site places its marker in the
// archive folder), so it can leave links, named pipes or devices at any name there. Writing
// therefore never opens an existing name: the bytes go to a new temporary file, created
// exclusively under an unpredictable name in the target's folder, and that file is renamed
// over the target, replacing whatever stood there (a link included) without writing through
// it. Nor does it follow a link planted in place of a folder on the way to the target (see
// openFolder). Reading never waits on a named pipe or a device: only regular files are read.
namespace SafeFile {

enum class Wait {
    Never,    // the window's thread: an answer at once, whatever stands at the name
    WhileHeld // a thread whose caller bounds it: a file another program holds (a lease, as a
              // file server takes one) is waited for until it lets go
};

// Opens a regular file for reading. Anything else (missing, a folder, a named pipe, a device)
// is an error at once, never a wait for a writer.
Outcome openForReading(const QString& hostPath, QFile* file, Wait wait = Wait::Never);

// Reads at most maxBytes of a regular file; a longer file is an error, so that a hostile or
// broken file cannot make the station read without end.
Outcome read(const QString& hostPath, qint64 maxBytes, QByteArray* out);

// Reads the first maxBytes of a regular file at most; the rest of a longer file is left unread.
Outcome readStart(const QString& hostPath, qint64 maxBytes, QByteArray* out);

// Opens a folder the station writes into, for use with the *at() calls, without following a
// link on the way: a site that can write into a folder above it could otherwise swap a folder
// for a link and make the station write (or delete) outside its folders. Below the station
// root no link is followed; elsewhere only links owned by root, which belong to the system.
// Returns the descriptor (O_PATH, close-on-exec) or -1 with the reason in refused.
int openFolder(const QString& hostFolder, QString* refused);

// A folder opened by openFolder, for writing and deleting in it by name.
class Folder
{
public:
    Folder(int fd, dev_t device, ino_t inode, const QString& path);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    int fd() const { return m_fd; }
    dev_t device() const { return m_device; }
    ino_t inode() const { return m_inode; }
    const QString& path() const { return m_path; }

private:
    int m_fd;
    dev_t m_device;
    ino_t m_inode;
    QString m_path;
};
using HeldFolder = std::shared_ptr<const Folder>;

// The folder at hostFolder, opened as openFolder opens it; null with the reason in refused.
// Walking a path name by name costs a system call or two a name, every time: a folder on the
// disk of the station root (which the station holds open anyway) is therefore kept open and
// used again while its path still leads to it, however reached, which one stat tells. It is
// the folder the walk opened, so nothing is ever written through a link; a folder moved away or
// replaced at its path is walked to afresh (a link in its place is then refused). A folder on
// another disk (an archive disk, a network share) is opened for each use, so that the station
// never keeps it from being unmounted.
HeldFolder holdFolder(const QString& hostFolder, QString* refused);

// Deletes a file (never a folder), reached without following a link in place of a folder
// (see openFolder); a link at the name itself is deleted, not what it points to.
Outcome remove(const QString& hostPath);
// Deletes the file name in folder, as remove does.
Outcome remove(const Folder& folder, const QByteArray& name);

// The names in a folder opened by openFolder (with "." and ".."); empty when it cannot be read.
QStringList namesIn(int folder);

enum class Flush {
    ToDisk, // on disk before it replaces the old file: settings, command files
    Lazy    // a picture or a download that the next poll fetches again when lost
};

// Lets another thread call a commit off. The commit replaces its target only while holding the
// lock and finding the gate open, and records under the same lock that it did: whoever closes
// the gate under the lock knows for certain whether the target was replaced, and that it will
// not be afterwards.
struct PublishGate
{
    std::mutex mutex;
    bool open = true;       // under mutex
    bool published = false; // under mutex: the target was replaced
};

// A file written anew in its target's folder and put in its place whole at commit, so a reader
// of the target never sees half a file and a crash or a full disk never leaves one. Where the
// file system can, the file has no name at all until commit gives it the target's name, so
// nobody can open, swap or even see it before; elsewhere it is written under an unpredictable
// temporary name. Whatever was written is removed unless committed.
class Replacement
{
public:
    // ownerOnly: readable and writable by the station's user alone (mode 0600). Otherwise a
    // file that replaces another keeps the other's permissions, and a new file gets the usual
    // mode for new files.
    Replacement(const QString& targetHost, bool ownerOnly);
    // The file name in a folder held already (see holdFolder).
    Replacement(HeldFolder folder, const QByteArray& name, bool ownerOnly);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Success while the temporary file is open and every write so far went through.
    const Outcome& status() const { return m_status; }
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    // Moves the write position (a writer that fills in a header once the body is written);
    // false, failing the replacement, when it cannot.
    bool seek(qint64 offset);
    // The error number of the first failure (ENOSPC, EROFS, EACCES, ...), 0 while none.
    int errorNumber() const { return m_errorNumber; }
    Outcome commit(Flush flush, PublishGate* gate = nullptr);

private:
    void create();
    void createNamed(mode_t mode);
    QString target() const;
    bool linkUnnamed(const QByteArray& name);
    bool publishUnnamed(Flush flush, PublishGate* gate);
    bool publishNamed(Flush flush, PublishGate* gate);
    bool takeTemporaryName();
    bool publishTemporary(const struct stat& written, const struct stat* existing, Flush flush);
    void keepPermissionsOf(const struct stat& existing, const struct stat& own);
    bool lookBeforeRenaming(struct stat* existing, struct stat* written);
    bool closeWritten();
    void fail(const QString& what, int error);
    void discard();

    QString m_target;  // the target's path as given, if it was
    QByteArray m_name; // the target's name in its folder
    bool m_ownerOnly;
    HeldFolder m_folder; // the target's folder, opened without following links
    int m_fd = -1;
    bool m_unnamed = false; // the file has no name yet (O_TMPFILE)
    QByteArray m_temporary; // the file's temporary name in the folder, while it has one
    Outcome m_status;
    int m_errorNumber = 0;
};

// Writes the whole file or nothing (see Replacement), flushed to disk. With ownerOnly the
// file is readable and writable by its owner alone.
Outcome save(const QString& hostPath, const QByteArray& bytes, bool ownerOnly,
             Flush flush = Flush::ToDisk);
// The same for the file name in a folder held already.
Outcome save(const HeldFolder& folder, const QByteArray& name, const QByteArray& bytes,
             bool ownerOnly, Flush flush = Flush::ToDisk);

// The largest file the station copies (a camera picture is far smaller); a larger source is
// refused so that a broken share cannot stall a poll for long.
inline constexpr qint64 kMaxCopyBytes = 64 * 1024 * 1024;

enum class Content {
    AnyFile,
    Picture // a JPEG picture: an empty file or anything else is refused, the target kept
};

// True when the bytes begin as every JPEG picture does.
bool isJpeg(const QByteArray& bytes);

// Reads what a copy would copy: at most maxBytes of a regular file (a longer one fails after
// one byte more), a picture only when it is one.
Outcome readSource(const QString& fromHost, Wait wait, Content content, QByteArray* out,
                   qint64 maxBytes = kMaxCopyBytes);

// Copies a regular file over another (host paths), replacing the target whole at the end.
// A gate means the copy runs on a thread of its own that its caller gives up on in time: the
// source is then read with Wait::WhileHeld, and when the gate has been closed before the end
// the target is left as it is. A source larger than maxBytes is refused after reading at most
// one byte more, and the target is left as it is.
Outcome copy(const QString& fromHost, const QString& toHost, PublishGate* gate = nullptr,
             Content content = Content::AnyFile, qint64 maxBytes = kMaxCopyBytes);

} // namespace SafeFile
