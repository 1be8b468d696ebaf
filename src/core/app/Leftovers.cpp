/*
 * Finds and deletes the temporary write files that an interrupted run left behind. removeAll takes
 * the folder list from stationFolders and hands each folder to removeFrom, logging a count only
 * for folders where something went. removeFrom opens the folder once through SafeFile and does
 * every check and delete relative to that open descriptor. Only entries whose name passes
 * isTemporaryName and that are regular files are deleted.
 */
#include "core/app/Leftovers.h"

#include "core/platform/Logging.h"
#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Leftovers {

bool isTemporaryName(const QString& name)
{
    // "<target>.<16 lower-case hex digits>.part"; checked by hand, as every name of the
    // station's folders (whole archives) passes here at each start.
    static const QString suffix = QStringLiteral(".part");
    constexpr qsizetype kDigits = 16;
    // This is where the dot before the digits must sit: "a.txt.0123456789abcdef.part" has 27
    // characters, so 27 - 5 - 16 - 1 = 5, which is the dot after "a.txt"; a value below 1 means an
    // empty target or a name too short.
    const qsizetype dot = name.size() - suffix.size() - kDigits - 1;
    if (dot < 1 || !name.endsWith(suffix) || name[dot] != QLatin1Char('.') ||
        name.left(dot).contains(QLatin1Char('\n')))
        return false;
    // Only lower-case hex counts, so a name with "ABCDEF" in the digit run is kept.
    for (qsizetype i = dot + 1; i <= dot + kDigits; ++i) {
        const char16_t c = name[i].unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

QStringList stationFolders(const MonitorState& state)
{
    QStringList folders{Paths::stationFolder()};
    // cam1 to cam4 are listed whether or not they exist; removeFrom returns 0 for one it cannot
    // open.
    for (int camera = 1; camera <= 4; ++camera)
        folders << Paths::stationFolder() + QStringLiteral("/cam%1").arg(camera);
    for (const CameraSettings& camera : state.Cameras)
        for (const QString& folder : {camera.SaveFilePass, camera.SaveIjyouFilePath})
            if (!folder.trimmed().isEmpty())
                folders << Paths::toHost(folder.trimmed());
    // A camera's archive path may equal a station folder or another camera's path; each is cleared
    // once.
    folders.removeDuplicates();
    return folders;
}

int removeFrom(const QString& hostFolder)
{
    QString refused;
    const int folder = SafeFile::openFolder(hostFolder, &refused);
    // A folder SafeFile refuses to open is skipped silently; the reason in refused is not logged.
    if (folder < 0)
        return 0; // missing, or not the station's to clear
    int removed = 0;
    for (const QString& name : SafeFile::namesIn(folder)) {
        const QByteArray encoded = QFile::encodeName(name);
        struct stat info = {};
        // The lstat-style check sees a symbolic link as a link, not a regular file, so a link is
        // never removed even when its name matches.
        if (isTemporaryName(name) &&
            ::fstatat(folder, encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && ::unlinkat(folder, encoded.constData(), 0) == 0)
            ++removed;
    }
    ::close(folder);
    return removed;
}

void removeAll(const MonitorState& state)
{
    for (const QString& folder : stationFolders(state))
        if (const int removed = removeFrom(folder); removed > 0)
            qCInfo(lcStation).noquote()
                << QStringLiteral("removed %1 temporary file(s) left in %2 by an earlier run")
                       .arg(removed)
                       .arg(folder);
}

} // namespace Leftovers
