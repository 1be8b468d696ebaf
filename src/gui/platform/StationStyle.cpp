#include "gui/platform/StationStyle.h"

#include <QApplication>
#include <QGroupBox>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleOption>
#include <QtGlobal>
#include <qdrawutil.h>

namespace StationStyle {

#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
namespace {

// Fusion's group-box frame as Qt 6.4 draws it: its picture stretched over the box below the
// title line, six pixels of each edge kept as they are.
class FusionGroupBoxFrame final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element != PE_FrameGroupBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        constexpr int kTopMargin = 3; // Fusion's space above the frame
        const auto* box = qobject_cast<const QGroupBox*>(widget);
        const int top = box && !box->isCheckable() && box->title().isEmpty()
                            ? kTopMargin
                            : qMax(baseStyle()->pixelMetric(PM_ExclusiveIndicatorHeight),
                                   option->fontMetrics.height()) +
                                  kTopMargin;
        // Qt 6.4's raster engine hands a blend of more than 96 rows to its thread pool, two
        // threads started for the first frame, and waits for them; a box drawn in bands of
        // fewer rows, each clipped to its band, is blended in place, to the same pixels.
        constexpr int kBandRows = 64;
        const QRect frame = option->rect.adjusted(0, top, 0, 0);
        for (int band = frame.top(); band <= frame.bottom(); band += kBandRows) {
            painter->save();
            painter->setClipRect(QRect(frame.left(), band, frame.width(), kBandRows),
                                 Qt::IntersectClip);
            qDrawBorderPixmap(painter, frame, QMargins(6, 6, 6, 6), framePicture());
            painter->restore();
        }
    }

private:
    const QPixmap& framePicture() const
    {
        if (m_frame.isNull()) {
            QImageReader reader(
                QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png"),
                "png");
            reader.setAutoDetectImageFormat(false); // Qt's own PNG reader, no plugin asked
            m_frame = QPixmap::fromImage(reader.read());
        }
        return m_frame;
    }

    mutable QPixmap m_frame;
};

} // namespace
#endif

void install()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    QStyle* style = QApplication::style();
    if (style->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0)
        QApplication::setStyle(new FusionGroupBoxFrame(style));
#endif
}

} // namespace StationStyle
