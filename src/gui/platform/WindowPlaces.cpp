#include "gui/platform/WindowPlaces.h"

#include "core/platform/StationOptions.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace {

const char* const kRestoredProperty = "vantixPlaceRestored";

QString keyOf(const QWidget* window)
{
    return QStringLiteral("Windows/") + window->objectName();
}

} // namespace

WindowPlaces::WindowPlaces(QObject* parent) : QObject(parent)
{
    qApp->installEventFilter(this);
}

WindowPlaces::~WindowPlaces()
{
    qApp->removeEventFilter(this);
}

bool WindowPlaces::restored(const QWidget* window)
{
    return window->property(kRestoredProperty).toBool();
}

// The station's own windows: named, top-level, not a message box or another dialog.
bool WindowPlaces::isKept(const QWidget* widget)
{
    return widget->isWindow() && widget->windowType() == Qt::Window &&
           !widget->objectName().isEmpty() && !qobject_cast<const QDialog*>(widget);
}

bool WindowPlaces::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide) && watched->isWidgetType()) {
        auto* window = static_cast<QWidget*>(watched);
        if (isKept(window) && type == QEvent::Show &&
            !window->property("vantixPlaceSeen").toBool()) {
            window->setProperty("vantixPlaceSeen", true);
            restore(window);
        } else if (isKept(window) && type == QEvent::Hide && !event->spontaneous()) {
            remember(window);
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowPlaces::restore(QWidget* window)
{
    QRect place;
    OptionsFile::read(
        [&](const QSettings& options) { place = options.value(keyOf(window)).toRect(); });
    if (!place.isValid())
        return;
    // Restored only where a screen still shows the window's title bar.
    const QRect titleBar(place.topLeft(), QSize(place.width(), 24));
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect room = screen->availableGeometry();
        if (!room.intersects(titleBar))
            continue;
        window->move(place.topLeft());
        window->resize(place.size().boundedTo(room.size()));
        window->setProperty(kRestoredProperty, true);
        return;
    }
}

void WindowPlaces::remember(const QWidget* window)
{
    const QRect place(window->pos(), window->size());
    OptionsFile::edit([&](QSettings& options) { options.setValue(keyOf(window), place); });
}
