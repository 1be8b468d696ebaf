#pragma once

#include <QMap>
#include <QObject>
#include <QRect>
#include <optional>

class QWidget;

// The station's windows open where the operator left them, at the size they had: each window's
// place is kept in the station's options file ([Windows] <window name>) when it is hidden or
// closed, and given back when a window of that name is first shown, provided the place is
// still on one of the screens (a screen taken away since leaves the window where the desktop
// puts it). Every named top-level window of the program is kept, without the windows knowing.
class WindowPlaces final : public QObject
{
    Q_OBJECT
public:
    // Starts keeping the places of every window of the application. placesNow are those the
    // options file holds now (StationOptions::windowPlaces): the windows shown before the event
    // loop next runs take theirs from here, the later ones from the file, which an
    // administrator may have edited since.
    explicit WindowPlaces(const QMap<QString, QRect>& placesNow, QObject* parent = nullptr);
    ~WindowPlaces() override;

    // True when the window was given its remembered place and size on showing.
    static bool restored(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool isKept(const QWidget* widget);
    QRect placeOf(const QWidget* window) const;
    void restore(QWidget* window) const;
    void remember(const QWidget* window);

    std::optional<QMap<QString, QRect>> m_placesNow;
};
