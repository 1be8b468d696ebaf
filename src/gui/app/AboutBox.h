#pragma once

#include <QString>

class QWidget;

// What the operator (or an administrator) asks a desktop program first: which version this
// is, under which licence, and where it keeps its files. Offered in a window's context menu
// ("VANTIX について") and on F1.
namespace AboutBox {

// Adds the entry and the key to a window.
void attachTo(QWidget* window);
// Shows the box over the window.
void show(QWidget* window);
// The box's text: version, licence and the station folder of the current root.
QString text();

} // namespace AboutBox
