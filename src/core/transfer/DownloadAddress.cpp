#include "core/transfer/DownloadAddress.h"

QString Make_OpenURL(const QString& base, const QString& folder, const QString& remoteName)
{
    if (base.isEmpty())
        return QString();
    QString address = base;
    if (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    if (!folder.startsWith(QLatin1Char('/')))
        address += QLatin1Char('/');
    return address + folder + QLatin1Char('/') + remoteName;
}
