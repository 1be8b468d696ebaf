#pragma once

#include <QRect>
#include <QString>

class QWidget;

// How the station's windows lay out and colour their controls: geometry in twips (15 to a
// pixel), colours as style sheets, control names as objectNames.
namespace ControlLook {

constexpr int twips(int value)
{
    return value / 15;
}

inline QRect twipsRect(int left, int top, int width, int height)
{
    return {twips(left), twips(top), twips(width), twips(height)};
}

QString rgb(int r, int g, int b);

// Background and, when given, text colour of a control; a control that has them already is
// left alone.
void setColours(QWidget* widget, const QString& background, const QString& text = QString());

void setTypeSize(QWidget* widget, qreal points, bool bold);
// The same, taken when the control is first shown: a control hidden at start (an alarm, the
// communication-error notice) loads no font of its own before it is needed, so the station's
// start does not pay for type it may never show.
void setTypeSizeWhenShown(QWidget* widget, qreal points, bool bold);

// Shrinks the type until the text fits the control's width, since a cut-off caption says
// nothing; the fonts on the operator's machine decide how much room a caption needs.
void fitToWidth(QWidget* widget, const QString& text);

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
