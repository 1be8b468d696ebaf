#include "core/app/Leftovers.h"

#include "core/platform/Logging.h"
#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"

#include <QFile>
#include <QRegularExpression>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Leftovers {

bool isTemporaryName(const QString& name)
{
    static const QRegularExpression temporary(QStringLiteral("^.+\\.[0-9a-f]{16}\\.part$"));
    return temporary.match(name).hasMatch();
}

QStringList stationFolders(const MonitorState& state)
{
    QStringList folders{Paths::stationFolder()};
    for (int camera = 1; camera <= 4; ++camera)
        folders << Paths::stationFolder() + QStringLiteral("/cam%1").arg(camera);
    for (const CameraSettings& camera : state.Cameras)
        for (const QString& folder : {camera.SaveFilePass, camera.SaveIjyouFilePath})
            if (!folder.trimmed().isEmpty())
                folders << Paths::toHost(folder.trimmed());
    folders.removeDuplicates();
    return folders;
}

int removeFrom(const QString& hostFolder)
{
    QString refused;
    const int folder = SafeFile::openFolder(hostFolder, &refused);
    if (folder < 0)
        return 0; // missing, or not the station's to clear
    int removed = 0;
    for (const QString& name : SafeFile::namesIn(folder)) {
        const QByteArray encoded = QFile::encodeName(name);
        struct stat info = {};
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
