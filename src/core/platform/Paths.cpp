#include "core/platform/Paths.h"

#include <QDir>

namespace Paths {
namespace {

QString& rootStorage()
{
    static QString root = defaultRoot();
    return root;
}

QString underRoot(const QString& relative)
{
    QString tail = relative;
    tail.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(root() + QLatin1Char('/') + tail);
}

} // namespace

void setRoot(const QString& root)
{
    rootStorage() = QDir::cleanPath(QDir(root).absolutePath());
}

QString root()
{
    return rootStorage();
}

QString defaultRoot()
{
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/vantix3"));
}

QString stationFolder()
{
    return toHost(QString::fromLatin1(kStationFolder));
}

QString toHost(const QString& stationPath)
{
    if (stationPath.isEmpty())
        return QString();
    // A drive letter, a colon and the path on that drive ("c:\zel", "c:/zel", "c:zel").
    if (stationPath.size() >= 2 && stationPath[1] == QLatin1Char(':') &&
        stationPath[0].isLetter() && stationPath[0].unicode() < 0x80) {
        qsizetype rest = 2;
        if (rest < stationPath.size() &&
            (stationPath[rest] == QLatin1Char('\\') || stationPath[rest] == QLatin1Char('/')))
            ++rest;
        return underRoot(stationPath[0].toLower() + QLatin1Char('/') + stationPath.mid(rest));
    }
    if (isShare(stationPath))
        return underRoot(QStringLiteral("unc/") + stationPath.mid(2));
    QString native = stationPath;
    native.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (native.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(native);
    return QDir::cleanPath(stationFolder() + QLatin1Char('/') + native);
}

bool isShare(const QString& stationPath)
{
    return stationPath.startsWith(QStringLiteral("\\\\")) ||
           stationPath.startsWith(QStringLiteral("//"));
}

QString join(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('\\') + name;
}

} // namespace Paths
