/*
 * Paints the power switch as a rounded face in its colour, with a button-coloured knob on the side
 * it is thrown to and the caption centred in the remaining part, and makes Enter or Return flip it
 * like a click.
 */
#include "gui/control/OnOffSwitch.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

OnOffSwitch::OnOffSwitch(QWidget* parent) : QAbstractButton(parent), m_colour(224, 224, 224)
{
    // Checkable, so each click flips isOn and emits toggled; StrongFocus lets Tab or a click focus
    // it, so Enter reaches keyPressEvent.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
}

void OnOffSwitch::setColour(const QColor& colour)
{
    m_colour = colour;
    update();
}

QSize OnOffSwitch::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // Room for two "OFF" captions plus 16 pixels, e.g. a 24-pixel "OFF" gives 64 pixels wide;
    // height is one text line plus 12.
    return {metrics.horizontalAdvance(QStringLiteral("OFF")) * 2 + 16, metrics.height() + 12};
}

void OnOffSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    // A disabled switch shows its colour lightened to 130 percent.
    painter.setBrush(isEnabled() ? m_colour : m_colour.lighter(130));
    painter.drawRoundedRect(face, 4, 4);
    // The knob sits on the side the switch is thrown to.
    const qreal knobWidth = face.width() / 3;
    const QRectF knob(isOn() ? face.right() - knobWidth : face.left(), face.top(), knobWidth,
                      face.height());
    painter.setBrush(palette().color(QPalette::Button));
    painter.drawRoundedRect(knob.adjusted(2, 2, -2, -2), 3, 3);
    const QRectF captionArea =
        isOn() ? face.adjusted(0, 0, -knobWidth, 0) : face.adjusted(knobWidth, 0, 0, 0);
    // Lightness below 128 is a dark face, which gets a white caption.
    painter.setPen(m_colour.lightness() < 128 ? Qt::white : Qt::black);
    painter.drawText(captionArea, Qt::AlignCenter, text());
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect().adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void OnOffSwitch::keyPressEvent(QKeyEvent* event)
{
    // Enter flips the focused switch as it presses a focused button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    // Other keys, Space among them, keep the button's own handling.
    QAbstractButton::keyPressEvent(event);
}
