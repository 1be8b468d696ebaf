#pragma once

#include <QColor>
#include <QFrame>
#include <QRect>
#include <QString>

class QWidget;

// How the station's windows lay out and colour their controls: geometry in twips (15 to a
// pixel), colours in the controls' palettes, control names as objectNames.
namespace ControlLook {

constexpr int twips(int value)
{
    return value / 15;
}

inline QRect twipsRect(int left, int top, int width, int height)
{
    return {twips(left), twips(top), twips(width), twips(height)};
}

inline QColor rgb(int r, int g, int b)
{
    return QColor(r, g, b);
}

// Background and, when given, text colour of a control, in every state (a disabled window
// keeps its colours), set in the palette roles Qt's styles paint controls with; setting the
// colours a control has already changes nothing. Palette colours pass to the controls on a
// control, so one that differs sets its own (or the one below is a ColourPanel). A text box
// keeps its rounded panel unless it is set to fill its background.
// Palettes, not style sheets: a style sheet puts every control of its window under Qt's style
// sheet style, which polishes, measures and paints each one again through its rules.
void setColours(QWidget* widget, const QColor& background, const QColor& text = QColor());

// A panel of one colour behind other controls that keep their own look: its colour is
// painted, not passed on through the palette.
class ColourPanel final : public QFrame
{
public:
    using QFrame::QFrame;
    void setColour(const QColor& colour);
    QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
};

void setTypeSize(QWidget* widget, qreal points, bool bold);
// The same, taken when the control is first shown: a control hidden at start (an alarm, the
// communication-error notice) loads no font of its own before it is needed, so the station's
// start does not pay for type it may never show.
void setTypeSizeWhenShown(QWidget* widget, qreal points, bool bold);

// Shrinks the type until the text fits the control's width, since a cut-off caption says
// nothing; the fonts on the operator's machine decide how much room a caption needs. Each
// size tried loads the fonts at that size.
void fitToWidth(QWidget* widget, const QString& text);
// The same, done when the control is first shown (a hidden alarm or notice).
void fitToWidthWhenShown(QWidget* widget, const QString& text);

// Every window's title, and how often the captions that carry a clock tick.
inline const QString kStationTitle = QStringLiteral("VANTIX ver3.11");
constexpr int kClockTickMs = 1000;

// The window caption with the clock: the title, sixteen blanks, "現在時刻： " and the current
// date and time in the system's formats.
QString clockCaption(const QString& title);

// Names a control as the station's manuals do; control arrays are named like "Text7_3".
template <typename T> T* named(T* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}
template <typename T> T* indexed(T* widget, const char* name, int index)
{
    widget->setObjectName(QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(index));
    return widget;
}

} // namespace ControlLook
