#pragma once

class QWidget;

// Monitoring ends too easily with a click on the close box: while the station monitors, the
// operator is asked first. An end that the station itself or the system asks for (a
// termination signal, the desktop session ending) is never asked about: nobody may be there
// to answer.
namespace QuitQuestion {

// Whether a close request of a window may go on: true at once when the window is not
// monitoring or the station is ending anyway; otherwise the operator's answer, and "no"
// leaves everything as it was.
bool allowsClose(QWidget* window, bool monitoring);

// The station has decided to end (or the desktop session ends): no close is asked about from
// now on. A new station starts with false.
void setEnding(bool ending);

} // namespace QuitQuestion
