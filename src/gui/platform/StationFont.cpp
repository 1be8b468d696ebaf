#include "gui/platform/StationFont.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace StationFont {

QString japaneseFamily()
{
    // Proportional families first: Latin text in them is as narrow as in the desktop's type,
    // where IPAGothic's fixed-width Latin needs more room.
    static const QStringList kPreferred = {QStringLiteral("Noto Sans CJK JP"),
                                           QStringLiteral("IPAPGothic"),
                                           QStringLiteral("IPAGothic")};
    const QStringList installed = QFontDatabase::families(QFontDatabase::Japanese);
    for (const QString& family : kPreferred)
        if (installed.contains(family))
            return family;
    return {};
}

void choose()
{
    const QString family = japaneseFamily();
    if (family.isEmpty())
        return;
    QFont font = QApplication::font();
    font.setFamilies({family});
    QApplication::setFont(font);
}

} // namespace StationFont
