#include "gui/platform/StationIcon.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <map>
#include <utility>

namespace StationIcon {
namespace {

// The sizes title bars, task bars and switchers ask for.
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The menu entry's drawing, drawn at each size when that size is first asked for, so that no
// scaling of a single picture blurs it. A desktop that takes no icon from the window (Wayland
// takes the menu entry's) never has it drawn at all.
class DrawnIcon final : public QIconEngine
{
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        QSvgRenderer(QStringLiteral(":/vantix3/jp.zel.vantix3.svg")).render(painter, rect);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap& drawn = m_drawn[{size.width(), size.height()}];
        if (drawn.isNull()) {
            drawn = QPixmap(size);
            drawn.fill(Qt::transparent);
            QPainter painter(&drawn);
            paint(&painter, drawn.rect(), QIcon::Normal, state);
        }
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
