#pragma once

// The station's watchdogs (10 s for a main-window transfer, 20 s in the multi-camera view)
// are fixed. Tests shorten them through this one scale, so that a silent server does not
// hold a test for the full time; the station itself never changes it.
namespace Timeouts {

void setScalePercent(int percent);
int scalePercent();
int scaled(int milliseconds);

} // namespace Timeouts
