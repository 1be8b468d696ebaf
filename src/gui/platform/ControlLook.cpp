#include "gui/platform/ControlLook.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLocale>
#include <QWidget>

namespace ControlLook {

QString rgb(int r, int g, int b)
{
    return QStringLiteral("rgb(%1,%2,%3)").arg(r).arg(g).arg(b);
}

void setColours(QWidget* widget, const QString& background, const QString& text)
{
    QString sheet = QStringLiteral("background-color:%1;").arg(background);
    if (!text.isEmpty())
        sheet += QStringLiteral("color:%1;").arg(text);
    // Setting a sheet restyles the control even when it is the same: the status tick sets
    // the same colours every second.
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

void setTypeSize(QWidget* widget, qreal points, bool bold)
{
    QFont font = widget->font();
    font.setPointSizeF(points);
    font.setBold(bold);
    widget->setFont(font);
}

void fitToWidth(QWidget* widget, const QString& text)
{
    QFont font = widget->font();
    const int room = widget->width() - 6;
    while (font.pointSizeF() > 6 && QFontMetrics(font).horizontalAdvance(text) > room)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    widget->setFont(font);
}

QString clockCaption(const QString& title)
{
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    return title + QString(16, QLatin1Char(' ')) + QStringLiteral("現在時刻： ") +
           locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(now.time(), QStringLiteral("HH:mm:ss"));
}

} // namespace ControlLook
