/*
 * Keeps window places through an application-wide event filter: the first Show of each kept window
 * restores its stored place, and each Hide that the program itself causes stores it. Places are
 * read from the startup map until the event loop first runs, and from the options file after that.
 */
#include "gui/platform/WindowPlaces.h"

#include "core/platform/StationOptions.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWidget>

namespace {

// Set only when restore actually moved the window; restored reads it back.
const char* const kRestoredProperty = "vantixPlaceRestored";

QString keyOf(const QWidget* window)
{
    return StationOptions::windowsGroup + QLatin1Char('/') + window->objectName();
}

} // namespace

WindowPlaces::WindowPlaces(const QMap<QString, QRect>& placesNow, QObject* parent)
    : QObject(parent), m_placesNow(placesNow)
{
    qApp->installEventFilter(this);
    // Queued for the event loop's first turn; from then on placeOf reads the file and remember no
    // longer updates the map.
    QTimer::singleShot(0, this, [this] { m_placesNow.reset(); });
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
        // The seen property limits restoring to the first Show of each window object, so a window
        // hidden and shown again stays where the operator moved it.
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

QRect WindowPlaces::placeOf(const QWidget* window) const
{
    if (m_placesNow)
        return m_placesNow->value(window->objectName());
    QRect place;
    OptionsFile::read(
        [&](const QSettings& options) { place = options.value(keyOf(window)).toRect(); });
    return place;
}

void WindowPlaces::restore(QWidget* window) const
{
    const QRect place = placeOf(window);
    if (!place.isValid())
        return;
    // Restored only where a screen still shows the window's title bar.
    const QRect titleBar(place.topLeft(), QSize(place.width(), 24));
    // For a place at (100, 50) that is 800 wide, the title bar runs from (100, 50) to (899, 73);
    // the first screen whose free area overlaps it takes the window.
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect room = screen->availableGeometry();
        if (!room.intersects(titleBar))
            continue;
        window->move(place.topLeft());
        // The size is cut to that screen's free area, and the position stays as stored.
        window->resize(place.size().boundedTo(room.size()));
        window->setProperty(kRestoredProperty, true);
        return;
    }
}

void WindowPlaces::remember(const QWidget* window)
{
    const QRect place(window->pos(), window->size());
    if (OptionsFile::edit([&](QSettings& options) { options.setValue(keyOf(window), place); }) &&
        m_placesNow)
        m_placesNow->insert(window->objectName(), place);
}
