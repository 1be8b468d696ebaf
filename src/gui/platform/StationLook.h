#pragma once

// How every window of the station is drawn: its type (StationFont) and its style
// (StationStyle). The station, its snapshot tool and its benchmarks all set it up here, so a
// picture or a measurement shows the windows as an operator sees them.
namespace StationLook {

// Sets the application's type and style; called once, after the application object is made
// and before the first window is.
void apply();

} // namespace StationLook
