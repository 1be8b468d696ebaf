#pragma once

// The style every window of the station is drawn in: the desktop's (or the one given with
// -style), unchanged but for one shortcut in Qt 6.4's Fusion style. Fusion draws a group box's
// frame from a small PNG picture, which it reads through Qt's image reader each time; the
// reader loads every image-format plugin (GIF, ICO, JPEG, SVG, and with them their libraries),
// and the stretched picture is blended by two threads started for it, all before the main
// window's first paint. Here the frame is the same picture, read once by Qt's own PNG reader
// without the plugins, drawn to the same pixels without the threads.
namespace StationStyle {

// Sets the application's style; called once, before the first window is made.
void install();

} // namespace StationStyle
