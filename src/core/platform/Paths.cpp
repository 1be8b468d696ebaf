/*
 * Maps station paths to host paths below one root, held in a function-local static that starts at
 * the default and is replaced by setRoot. toHost checks first for the common drive form by hand,
 * then for shares, then for drive paths the hand check passed over using a regular expression. It
 * treats anything left as a POSIX absolute path or a path relative to the station folder.
 */
#include "core/platform/Paths.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>

namespace Paths {
namespace {

QString& rootStorage()
{
    // Initialised on the first call, so a root read before setRoot is the default one.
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
    // The usual form, "X:\..." on every file access of every poll, is read by hand; a path
    // with a line break in it is left to the expression, whose "." stops there.
    const auto isDriveLetter = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    };
    const auto breaksLine = [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x85 || c.unicode() == 0x2028 ||
               c.unicode() == 0x2029;
    };
    if (stationPath.size() >= 2 && stationPath[1] == QLatin1Char(':') &&
        isDriveLetter(stationPath[0]) &&
        std::none_of(stationPath.cbegin(), stationPath.cend(), breaksLine)) {
        const bool separator = stationPath.size() > 2 && (stationPath[2] == QLatin1Char('\\') ||
                                                          stationPath[2] == QLatin1Char('/'));
        // "C:\zel\x.jpg" with root /r gives /r/c/zel/x.jpg; "c:foo", with no separator, gives
        // /r/c/foo.
        return underRoot(stationPath[0].toLower() + QLatin1Char('/') +
                         stationPath.mid(separator ? 3 : 2));
    }
    // A share path is no drive path: the camera shares each poll reads never reach PCRE2.
    if (isShare(stationPath))
        return underRoot(QStringLiteral("unc/") + stationPath.mid(2));
    static const QRegularExpression drive(QStringLiteral("^([A-Za-z]):[\\\\/]?(.*)$"));
    if (const auto m = drive.match(stationPath); m.hasMatch())
        return underRoot(m.captured(1).toLower() + QLatin1Char('/') + m.captured(2));
    QString native = stationPath;
    native.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (native.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(native);
    // A relative path lands in the mapped station folder, so "a\b" becomes R/c/zel/vantix3/a/b.
    return QDir::cleanPath(stationFolder() + QLatin1Char('/') + native);
}

bool isShare(const QString& stationPath)
{
    return stationPath.startsWith(QStringLiteral("\\\\")) ||
           stationPath.startsWith(QStringLiteral("//"));
}

QString join(const QString& folder, const QString& name)
{
    // Joins with a backslash, so the result stays in the station's Windows form; toHost turns each
    // backslash into '/'.
    return folder + QLatin1Char('\\') + name;
}

} // namespace Paths
