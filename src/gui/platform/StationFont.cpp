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
    // Unhinted glyphs, as macOS draws all its text. With a Japanese face of some 12,000
    // glyphs, FreeType's autohinter (its study of the face, then each caption's glyphs) was a
    // ninth of the work of the station's start. The light hinting most desktops ask for keeps
    // the glyphs' advances as designed, so captions take the same room and look the same.
    font.setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(font);
}

} // namespace StationFont
