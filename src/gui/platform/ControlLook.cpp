#include "gui/platform/ControlLook.h"

#include <QDate>
#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <ctime>
#include <functional>
#include <utility>

namespace ControlLook {

void setColours(QWidget* widget, const QColor& background, const QColor& text)
{
    // The roles a style sheet's background-color and color set, so each control looks as it
    // did when the station coloured its controls with style sheets; every other role (the
    // text's when no colour is given) follows the window's palette again.
    QPalette palette;
    for (const QPalette::ColorRole role :
         {QPalette::Window, QPalette::Base, QPalette::Button, widget->backgroundRole()})
        palette.setColor(role, background);
    if (text.isValid())
        for (const QPalette::ColorRole role :
             {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, widget->foregroundRole()})
            palette.setColor(role, text);
    widget->setPalette(palette); // the same colours again: no change, no repaint
    // A text box paints its own panel (with rounded corners) in its base colour; other
    // controls are filled with theirs.
    if (!qobject_cast<QLineEdit*>(widget))
        widget->setAutoFillBackground(true);
}

void ColourPanel::setColour(const QColor& colour)
{
    if (colour == m_colour)
        return;
    m_colour = colour;
    update();
}

void ColourPanel::paintEvent(QPaintEvent* event)
{
    QPainter(this).fillRect(rect(), m_colour);
    QFrame::paintEvent(event);
}

void setTypeSize(QWidget* widget, qreal points, bool bold)
{
    QFont font = widget->font();
    font.setPointSizeF(points);
    font.setBold(bold);
    widget->setFont(font);
}

namespace {

// Applies a look to a control on its first show event, before it is painted, then goes.
class LookOnFirstShow : public QObject
{
public:
    LookOnFirstShow(QWidget* widget, std::function<void(QWidget*)> apply)
        : QObject(widget), m_apply(std::move(apply))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            watched->removeEventFilter(this);
            m_apply(static_cast<QWidget*>(watched));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void(QWidget*)> m_apply;
};

void whenFirstShown(QWidget* widget, std::function<void(QWidget*)> apply)
{
    if (widget->isVisible())
        apply(widget);
    else
        new LookOnFirstShow(widget, std::move(apply));
}

} // namespace

void setTypeSizeWhenShown(QWidget* widget, qreal points, bool bold)
{
    whenFirstShown(widget, [points, bold](QWidget* shown) { setTypeSize(shown, points, bold); });
}

void fitToWidth(QWidget* widget, const QString& text)
{
    QFont font = widget->font();
    const int room = widget->width() - 6;
    while (font.pointSizeF() > 6 && QFontMetrics(font).horizontalAdvance(text) > room)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    widget->setFont(font);
}

void fitToWidthWhenShown(QWidget* widget, const QString& text)
{
    whenFirstShown(widget, [text](QWidget* shown) { fitToWidth(shown, text); });
}

QString clockCaption(const QString& title)
{
    // Built every second by every window: the clock is read without Qt's time-zone lookup,
    // which reads the zone file from disk each time, and the date is formatted through the
    // system locale only when it changes. The zone is looked up afresh once a minute, so a
    // change of the system's zone shows within a minute.
    static int minute = -1;
    static QDate date;
    static QString dateText;
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    if (local.tm_min != minute) {
        tzset();
        localtime_r(&now, &local);
        minute = local.tm_min;
    }
    const QDate today(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    if (today != date) {
        date = today;
        dateText = QLocale::system().toString(today, QLocale::ShortFormat);
    }
    const auto twoDigits = [](int value) {
        const QChar digits[2] = {QLatin1Char(char('0' + value / 10)),
                                 QLatin1Char(char('0' + value % 10))};
        return QString(digits, 2);
    };
    return title + QString(16, QLatin1Char(' ')) + QStringLiteral("現在時刻： ") + dateText +
           QLatin1Char(' ') + twoDigits(local.tm_hour) + QLatin1Char(':') +
           twoDigits(local.tm_min) + QLatin1Char(':') + twoDigits(std::min(local.tm_sec, 59));
}

} // namespace ControlLook
