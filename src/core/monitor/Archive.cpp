#include "core/monitor/Archive.h"

#include "core/common/WholeNumber.h"
#include "core/platform/EventLog.h"
#include "core/platform/Logging.h"
#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace Module1 {
namespace {

constexpr qint64 kBytesPerMb = 1000000;

// The listing's order: names compared without regard to case; two names that differ only in
// case keep a fixed order between them.
struct ListingOrder
{
    bool operator()(const QByteArray& a, const QByteArray& b) const
    {
        const int order = strcasecmp(a.constData(), b.constData());
        return order != 0 ? order < 0 : std::strcmp(a.constData(), b.constData()) < 0;
    }
};

// A listed archive file: "cam*.jpg" in any letter case (so never a hidden one), a regular file.
bool isArchiveName(const char* name)
{
    const size_t length = std::strlen(name);
    return length >= 7 && strncasecmp(name, "cam", 3) == 0 &&
           strcasecmp(name + length - 4, ".jpg") == 0;
}

// A network or user-space file system does not report what other machines change in it.
bool reportsEveryChange(const SafeFile::Folder& folder)
{
    struct statfs info;
    if (fstatfs(folder.fd(), &info) != 0)
        return false;
    constexpr quint32 kRemote[] = {0x6969 /* NFS */,      0x517B /* SMB */,
                                   0xFF534D42 /* CIFS */, 0xFE534D42 /* SMB2 */,
                                   0x65735546 /* FUSE */, 0x01021997 /* 9P */,
                                   0x00C36400 /* Ceph */, 0x5346414F /* AFS */,
                                   0x73757245 /* Coda */, 0x564C /* NCP */};
    return std::find(std::begin(kRemote), std::end(kRemote), quint32(info.f_type)) ==
           std::end(kRemote);
}

std::optional<qint64> archiveFileSize(int folderFd, const char* name)
{
    struct stat info;
    if (fstatat(folderFd, name, &info, 0) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return info.st_size;
}

struct FolderIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

size_t qHash(const FolderIdentity& id, size_t seed = 0)
{
    return qHashMulti(seed, quint64(id.device), quint64(id.inode));
}

// One archive folder's listing as a fresh listing would return it: the archive files in
// order with their sizes, and their total. Each poll deletes the first file and adds the new
// picture, which goes right behind its camera's previous one: the places of the last few
// additions are kept, so that neither needs a search through a listing of any size.
class FolderBook
{
public:
    void set(const QByteArray& name, std::optional<qint64> size)
    {
        const auto at = placeOf(name);
        if (at != m_files.end() && !ListingOrder()(name, at->first)) { // listed already
            m_total -= at->second;
            if (size) {
                at->second = *size;
                m_total += *size;
            } else {
                std::erase(m_recent, at);
                m_files.erase(at);
            }
        } else if (size) {
            remember(m_files.emplace_hint(at, name, *size));
            m_total += *size;
        }
    }
    // Brings the names an event reported up to date, one stat each.
    void refresh(const SafeFile::Folder& folder)
    {
        std::sort(m_changed.begin(), m_changed.end());
        m_changed.erase(std::unique(m_changed.begin(), m_changed.end()), m_changed.end());
        for (const QByteArray& name : std::as_const(m_changed))
            set(name, archiveFileSize(folder.fd(), name.constData()));
        m_changed.clear(); // its room is kept for the next poll's names
    }
    void changed(const QByteArray& name) { m_changed.push_back(name); }
    // The station deleted the file itself and has taken it out of the listing: the deletion's
    // event needs no stat. Any later event of the name still does.
    void deletedHere(const QByteArray& name)
    {
        if (!m_files.empty() && m_files.begin()->first == name) { // the first, as at the cap
            m_total -= m_files.begin()->second;
            std::erase(m_recent, m_files.begin());
            m_files.erase(m_files.begin());
        } else {
            set(name, std::nullopt);
        }
        m_ownDeletions.insert(name);
    }
    void deletionReported(const QByteArray& name)
    {
        if (!m_ownDeletions.remove(name))
            changed(name);
    }
    qint64 total() const { return m_total; }
    QByteArray first() const { return m_files.empty() ? QByteArray() : m_files.begin()->first; }

    int watch = -1; // inotify watch of the folder; -1 when changes cannot be followed

private:
    using Files = std::map<QByteArray, qint64, ListingOrder>;

    // The file listed under name, or else the first one after it.
    Files::iterator placeOf(const QByteArray& name)
    {
        const ListingOrder before;
        for (auto place = m_recent.rbegin(); place != m_recent.rend(); ++place) {
            const Files::iterator recent = *place;
            if (!before(recent->first, name))
                continue;
            const auto next = std::next(recent);
            if (next == m_files.end() || !before(next->first, name))
                return next;
        }
        return m_files.lower_bound(name);
    }
    void remember(Files::iterator added)
    {
        constexpr size_t kPlaces = 8; // a camera each, and some room
        if (m_recent.size() == kPlaces)
            m_recent.erase(m_recent.begin());
        m_recent.push_back(added);
    }

    Files m_files;
    // The places of the last additions, newest last. They point into this book's own listing:
    // a copy of the book starts without any.
    struct Places : std::vector<Files::iterator>
    {
        Places() = default;
        Places(const Places&) : std::vector<Files::iterator>() {}
        Places(Places&&) = default;
        Places& operator=(const Places&)
        {
            clear();
            return *this;
        }
        Places& operator=(Places&&) = default;
    };
    Places m_recent;
    qint64 m_total = 0;
    std::vector<QByteArray> m_changed; // names reported changed since the last refresh
    QSet<QByteArray> m_ownDeletions;   // deleted here, their events not read yet
};

// One pass over the folder with one stat per archive file.
std::optional<FolderBook> listArchive(const SafeFile::Folder& folder, QString* error)
{
    const int fd = openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        *error = QStringLiteral("cannot list %1: %2")
                     .arg(folder.path(), QString::fromLocal8Bit(strerror(errno)));
        if (fd >= 0)
            close(fd);
        return std::nullopt;
    }
    FolderBook book;
    while (const dirent* entry = readdir(dir)) {
        if (isArchiveName(entry->d_name))
            book.set(QByteArray(entry->d_name), archiveFileSize(dirfd(dir), entry->d_name));
    }
    closedir(dir);
    return book;
}

// The archive folders' listings, kept between polls so that a poll costs the same with a
// hundred or a hundred thousand pictures in the folder. Built by one listing when a folder is
// first polled; from then on inotify reports every change to the folder, the station's own
// copies and deletions and the operator's by hand alike, and only the names it reports are
// looked at again. Where changes cannot be followed (a network folder, no inotify watch left,
// the event queue overflowed) the folder is listed afresh, as it is on every poll without this
// book.
class ArchiveBooks
{
public:
    ArchiveBooks() : m_events(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_events < 0)
            qCWarning(lcMonitor) << "archive: folder changes cannot be followed, every poll lists"
                                 << "its folder:" << strerror(errno);
    }
    ArchiveBooks(const ArchiveBooks&) = delete;
    ArchiveBooks& operator=(const ArchiveBooks&) = delete;
    ~ArchiveBooks()
    {
        if (m_events >= 0)
            close(m_events);
    }

    // Runs use on the folder's current listing and the folder, opened without following a link
    // (a site able to write above it could swap it for one); false with error when it cannot be
    // opened or listed.
    template <typename Use> bool withListing(const QString& hostFolder, QString* error, Use use)
    {
        QString refused;
        const SafeFile::HeldFolder folder = SafeFile::holdFolder(hostFolder, &refused);
        if (!folder) {
            *error = QStringLiteral("cannot list %1: %2").arg(hostFolder, refused);
            return false;
        }
        std::lock_guard lock(m_mutex);
        readEvents();
        const FolderIdentity id{folder->device(), folder->inode()};
        auto it = m_books.find(id);
        if (it == m_books.end()) {
            const int watch = watchFolder(*folder);
            auto listed = listArchive(*folder, error);
            if (!listed) {
                forgetWatch(watch);
                return false;
            }
            listed->watch = watch;
            if (watch < 0) { // not followed: this listing serves this poll only
                use(*listed, folder);
                return true;
            }
            m_folderOfWatch.insert(watch, id);
            it = m_books.emplace(id, std::move(*listed)); // a listing is moved in, not copied
        }
        it->refresh(*folder);
        use(*it, folder);
        return true;
    }

private:
    int watchFolder(const SafeFile::Folder& folder)
    {
        const QString& hostFolder = folder.path();
        if (m_events < 0 || !reportsEveryChange(folder))
            return -1;
        constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                      IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR;
        const int watch =
            inotify_add_watch(m_events, QFile::encodeName(hostFolder).constData(), kChanges);
        if (watch < 0)
            qCWarning(lcMonitor) << "archive" << hostFolder
                                 << ": changes cannot be followed, every poll lists the folder:"
                                 << strerror(errno);
        else if (m_folderOfWatch.contains(watch)) // the same folder under another path
            m_books.remove(m_folderOfWatch.take(watch));
        return watch;
    }

    void forgetWatch(int watch)
    {
        if (watch < 0)
            return;
        inotify_rm_watch(m_events, watch);
        m_books.remove(m_folderOfWatch.take(watch));
    }

    // Takes the changes reported since the last poll into the books.
    void readEvents()
    {
        if (m_events < 0)
            return;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t length = read(m_events, buffer, sizeof buffer);
            if (length <= 0)
                return;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                takeEvent(*event);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
            // Room was left for another event: none was waiting, no need to ask again.
            if (length <= ssize_t(sizeof buffer - sizeof(inotify_event) - NAME_MAX - 1))
                return;
        }
    }

    void takeEvent(const inotify_event& event)
    {
        if (event.mask & IN_Q_OVERFLOW) { // changes were lost: every folder is listed again
            for (auto it = m_folderOfWatch.cbegin(); it != m_folderOfWatch.cend(); ++it)
                inotify_rm_watch(m_events, it.key());
            m_folderOfWatch.clear();
            m_books.clear();
            return;
        }
        const auto folder = m_folderOfWatch.constFind(event.wd);
        if (folder == m_folderOfWatch.cend())
            return;
        const bool aboutFolder = event.len == 0;
        if (aboutFolder &&
            (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB))) {
            // Gone, moved or its permissions changed: the next poll lists it afresh.
            if (!(event.mask & IN_IGNORED))
                inotify_rm_watch(m_events, event.wd);
            m_books.remove(*folder);
            m_folderOfWatch.erase(folder);
            return;
        }
        if (aboutFolder || !isArchiveName(event.name))
            return;
        if (event.mask == IN_DELETE)
            m_books[*folder].deletionReported(QByteArray(event.name));
        else
            m_books[*folder].changed(QByteArray(event.name));
    }

    std::mutex m_mutex;
    const int m_events; // inotify descriptor, -1 when not available
    QHash<FolderIdentity, FolderBook> m_books;
    QHash<int, FolderIdentity> m_folderOfWatch;
};

ArchiveBooks& archiveBooks()
{
    static ArchiveBooks books;
    return books;
}

// A folder held at its cap loses a picture on nearly every poll, some 86,000 a day for a camera
// polled each second. The event log says so once, when a camera first finds the folder at its
// cap (or at a new cap), and then once an hour how many pictures the hour before cost, so the
// events an operator looks for are not buried. The hour's count is written with the first
// deletion of a later hour; each deletion goes to the journal at debug level only.
class CapNotes
{
public:
    void deleted(const QString& hostFolder, int camera, qint32 capMb, const QByteArray& name,
                 const QDateTime& now)
    {
        const auto victim = [&] { return hostFolder + QLatin1Char('/') + QFile::decodeName(name); };
        qCDebug(lcMonitor).noquote() << QStringLiteral("camera %1: %2 at its cap: deleted %3")
                                            .arg(camera)
                                            .arg(hostFolder, victim());
        // The poll's local date and hour as they are: no time zone looked up again.
        const Hour hour{now.date(), now.time().hour()};
        std::lock_guard lock(m_mutex);
        Tally& tally = m_tallies[{camera, hostFolder}];
        if (tally.deletions > 0 && tally.capMb == capMb && tally.hour == hour) {
            ++tally.deletions;
            return;
        }
        if (tally.deletions > 0)
            noteHour(hostFolder, camera, tally);
        if (tally.deletions == 0 || tally.capMb != capMb)
            EventLog::note(lcMonitor(),
                           QStringLiteral("camera %1: %2 reached its cap of %3 MB: from now on "
                                          "its first picture is deleted on each poll (first "
                                          "deleted %4); the deletions are counted once an hour")
                               .arg(camera)
                               .arg(hostFolder)
                               .arg(capMb)
                               .arg(victim()));
        tally = Tally{hour, capMb, 1};
    }

private:
    struct Hour
    {
        QDate date;
        int hour = 0;
        bool operator==(const Hour&) const = default;
        QString start() const { return at(date, hour); }
        QString end() const { return hour == 23 ? at(date.addDays(1), 0) : at(date, hour + 1); }
        static QString at(const QDate& date, int hour)
        {
            return date.toString(QStringLiteral("yyyy-MM-dd ")) +
                   QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0'));
        }
    };
    struct Tally
    {
        Hour hour; // the hour being counted
        qint32 capMb = 0;
        int deletions = 0;
    };

    static void noteHour(const QString& hostFolder, int camera, const Tally& tally)
    {
        EventLog::note(lcMonitor(),
                       QStringLiteral("camera %1: %2 at its cap of %3 MB: %4 deleted from %5 to %6")
                           .arg(camera)
                           .arg(hostFolder)
                           .arg(tally.capMb)
                           .arg(tally.deletions == 1
                                    ? QStringLiteral("1 picture")
                                    : QStringLiteral("%1 pictures").arg(tally.deletions))
                           .arg(tally.hour.start(), tally.hour.end()));
    }

    std::mutex m_mutex;
    QHash<std::pair<int, QString>, Tally> m_tallies; // by camera and folder
};

CapNotes& capNotes()
{
    static CapNotes notes;
    return notes;
}

} // namespace

namespace {

// cam<N><yymmdd><hhmmss>.jpg
QByteArray archiveLeaf(int camera, const QDateTime& now)
{
    const QDate date = now.date();
    const QTime time = now.time();
    const int parts[] = {date.year() % 100, date.month(),  date.day(),
                         time.hour(),       time.minute(), time.second()};
    char stamp[2 * std::size(parts)];
    for (size_t i = 0; i < std::size(parts); ++i) {
        stamp[2 * i] = char('0' + parts[i] / 10 % 10);
        stamp[2 * i + 1] = char('0' + parts[i] % 10);
    }
    QByteArray leaf;
    leaf.reserve(32);
    leaf.append("cam", 3).append(QByteArray::number(camera)).append(stamp, sizeof stamp);
    return leaf.append(".jpg", 4);
}

// The host path of an archive folder, worked out once for each station path (and root): a
// camera's folder is the same poll after poll.
QString hostFolderOf(const QString& folder)
{
    static std::mutex mutex;
    static QString root;
    static QHash<QString, QString> hosts;
    std::lock_guard lock(mutex);
    if (const QString current = Paths::root(); current != root) {
        hosts.clear();
        root = current;
    }
    auto host = hosts.constFind(folder);
    if (host == hosts.cend()) {
        if (hosts.size() >= 64) // far more folders than a station has
            hosts.clear();
        host = hosts.insert(folder, Paths::toHost(folder));
    }
    return *host;
}

} // namespace

QString archiveFileName(const QString& folder, int camera, const QDateTime& now)
{
    return Paths::join(folder, QString::fromLatin1(archiveLeaf(camera, now)));
}

PreparedArchive Prepare_Archive_File(const QString& folder, int camera, std::optional<qint32> capMb,
                                     const QDateTime& now)
{
    PreparedArchive result;
    const QString hostFolder = hostFolderOf(folder);
    archiveBooks().withListing(
        hostFolder, &result.error, [&](FolderBook& listing, const SafeFile::HeldFolder& held) {
            result.fileName = archiveLeaf(camera, now);
            result.name = Paths::join(folder, QString::fromLatin1(result.fileName));
            result.folder = held;
            if (!capMb || listing.total() == 0 || listing.total() / kBytesPerMb < *capMb)
                return;
            const QByteArray first = listing.first();
            if (const Outcome removed = SafeFile::remove(*held, first); !removed) {
                result.error = removed.error;
                listing.changed(first);
                return;
            }
            listing.deletedHere(first);
            result.deleted = 1;
            capNotes().deleted(hostFolder, camera, *capMb, first, now);
        });
    return result;
}

Outcome writeArchivePicture(const PreparedArchive& prepared, const QByteArray& picture)
{
    return SafeFile::save(prepared.folder, prepared.fileName, picture, false,
                          SafeFile::Flush::Lazy);
}

std::optional<qint32> archiveCapMb(const QString& sizeText)
{
    return WholeNumber::toInt32(sizeText);
}

QString markerPath(const QString& archiveFolder)
{
    return Paths::join(archiveFolder, QString::fromLatin1(kMarkerName));
}

bool listingHasMarker(const QString& listing)
{
    return listing.contains(QLatin1String(kMarkerName), Qt::CaseSensitive);
}

QString deleteMarkerCommand()
{
    return QStringLiteral("DELETE ") + QLatin1String(kMarkerName);
}

bool File_Exists(const QString& stationPath)
{
    QFile file;
    return SafeFile::openForReading(Paths::toHost(stationPath), &file).ok();
}

} // namespace Module1
