#include "gui/platform/StationIcon.h"

#include "core/platform/Logging.h"

#include <QApplication>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <map>
#include <utility>

namespace StationIcon {
namespace {

// The sizes title bars, task bars and switchers ask for.
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The menu entry's drawing at a size, by Qt's SVG picture reader: its plug-in and the SVG
// library behind it are loaded the first time a desktop asks for the icon, not at every start.
QImage drawing(const QSize& size)
{
    QImageReader reader(QStringLiteral(":/vantix3/jp.zel.vantix3.svg"), "svg");
    reader.setScaledSize(size);
    QImage drawn = reader.read();
    if (drawn.isNull()) {
        static bool told = false; // once, not for every size a desktop asks for
        if (!std::exchange(told, true))
            qCWarning(lcPlatform).noquote()
                << "cannot draw the station's icon:" << reader.errorString()
                << "- the windows show none (Qt's SVG support, package libqt6svg6, is missing?)";
        drawn = QImage(size, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
    }
    return drawn;
}

// The menu entry's drawing, drawn at each size when that size is first asked for, so that no
// scaling of a single picture blurs it. A desktop that takes no icon from the window (Wayland
// takes the menu entry's) never has it drawn at all.
class DrawnIcon final : public QIconEngine
{
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        QPixmap& drawn = m_drawn[{size.width(), size.height()}];
        if (drawn.isNull())
            drawn = QPixmap::fromImage(drawing(size));
        if (mode == QIcon::Normal)
            return drawn;
        // Disabled and selected looks as the style makes them from the drawing.
        QStyleOption option;
        option.palette = QApplication::palette();
        return QApplication::style()->generatedIconPixmap(mode, drawn, &option);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const int size : kSizes)
            sizes.append(QSize(size, size));
        return sizes;
    }

    QIconEngine* clone() const override { return new DrawnIcon(*this); }

private:
    std::map<std::pair<int, int>, QPixmap> m_drawn;
};

} // namespace

QIcon icon()
{
    return QIcon(new DrawnIcon);
}

} // namespace StationIcon
