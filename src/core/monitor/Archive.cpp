#include "core/monitor/Archive.h"

#include "core/platform/Logging.h"
#include "core/platform/Paths.h"

#include <QFile>
#include <cmath>
#include <dirent.h>
#include <fnmatch.h>
#include <limits>
#include <strings.h>
#include <sys/stat.h>

namespace Module1 {
namespace {

constexpr qint64 kBytesPerMb = 1000000;

struct Listing
{
    QByteArray first; // first archive file in case-insensitive name order
    qint64 total = 0;
};

// One pass over the folder: only the first name in order and the sum are needed, so the
// listing is neither kept nor sorted.
std::optional<Listing> listArchive(const QString& hostFolder, QString* error)
{
    const QByteArray encoded = QFile::encodeName(hostFolder);
    DIR* dir = opendir(encoded.constData());
    if (!dir) {
        *error = QStringLiteral("cannot list %1: %2")
                     .arg(hostFolder, QString::fromLocal8Bit(strerror(errno)));
        return std::nullopt;
    }
    Listing listing;
    const int fd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' || fnmatch("cam*.jpg", name, FNM_CASEFOLD) != 0)
            continue;
        struct stat info;
        if (fstatat(fd, name, &info, 0) != 0 || !S_ISREG(info.st_mode))
            continue;
        listing.total += info.st_size;
        if (listing.first.isEmpty() || strcasecmp(name, listing.first.constData()) < 0)
            listing.first = name;
    }
    closedir(dir);
    return listing;
}

} // namespace

QString archiveFileName(const QString& folder, int camera, const QDateTime& now)
{
    return Paths::join(folder, QStringLiteral("cam%1%2.jpg")
                                   .arg(camera)
                                   .arg(now.toString(QStringLiteral("yyMMddHHmmss"))));
}

PreparedArchive Prepare_Archive_File(const QString& folder, int camera, qint32 capMb,
                                     const QDateTime& now)
{
    PreparedArchive result;
    const QString hostFolder = Paths::toHost(folder);
    const auto listing = listArchive(hostFolder, &result.error);
    if (!listing)
        return result;
    result.name = archiveFileName(folder, camera, now);
    if (listing->total != 0 && listing->total / kBytesPerMb >= capMb) {
        const QString victim = hostFolder + QLatin1Char('/') + QFile::decodeName(listing->first);
        if (!QFile::remove(victim)) {
            result.error = QStringLiteral("cannot delete %1").arg(victim);
            return result;
        }
        result.deleted = 1;
        qCInfo(lcMonitor).noquote()
            << QStringLiteral("camera %1: %2 reached its cap of %3 MB: deleted %4")
                   .arg(camera)
                   .arg(hostFolder)
                   .arg(capMb)
                   .arg(victim);
    }
    return result;
}

std::optional<qint32> archiveCapMb(const QString& sizeText)
{
    bool ok = false;
    const double value = sizeText.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    const double rounded = std::nearbyint(value); // halves go to the even neighbour
    if (rounded < std::numeric_limits<qint32>::min() ||
        rounded > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(rounded);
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
    QFile file(Paths::toHost(stationPath));
    return file.open(QIODevice::ReadOnly);
}

} // namespace Module1
