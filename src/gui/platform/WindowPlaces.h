#pragma once

#include <QObject>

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
    // Starts keeping the places of every window of the application.
    explicit WindowPlaces(QObject* parent = nullptr);
    ~WindowPlaces() override;

    // True when the window was given its remembered place and size on showing.
    static bool restored(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool isKept(const QWidget* widget);
    static void restore(QWidget* window);
    static void remember(const QWidget* window);
};
