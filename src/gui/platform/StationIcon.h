#pragma once

class QIcon;

namespace StationIcon {

// The station's own icon (the menu entry's drawing), for every window of the program.
QIcon icon();

} // namespace StationIcon
