#include "gui/platform/StationIcon.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace StationIcon {

QIcon icon()
{
    // Drawn at the sizes title bars, task bars and switchers ask for, so that no scaling of a
    // single picture blurs it.
    QSvgRenderer drawing(QStringLiteral(":/vantix3/jp.zel.vantix3.svg"));
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawing.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace StationIcon
