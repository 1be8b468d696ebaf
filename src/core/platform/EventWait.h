#pragma once

// The waits the camera control's command cycle still makes (its transfers, its copies and the
// main window's picture capture) pump window events until a flag is set, so clicks, timer
// ticks and transfer events run during the wait. The pump sleeps in the event loop between
// events; it never spins a core. A camera poll never waits: it is a chain of asynchronous
// steps (CameraPoller).
namespace EventWait {

// Returns once flag is true; the flag is set by an event handler (a transfer's completion
// or a watchdog timer), which always arrives as an event and wakes the loop.
void pumpUntil(const bool& flag);

// The same, but the operator's clicks and keys wait until the flag is set: for a wait that
// must stay one step for the operator (a copy from a slow share), while timers and the
// time limit still run.
void pumpTimersUntil(const bool& flag);

} // namespace EventWait
