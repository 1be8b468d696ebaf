#pragma once

// The station's waits for a transfer pump window events until a flag is set, so clicks,
// timer ticks and transfer events run during the wait. The pump sleeps in the event loop
// between events; it never spins a core.
namespace EventWait {

// Returns once flag is true; the flag is set by an event handler (a transfer's completion
// or a watchdog timer), which always arrives as an event and wakes the loop.
void pumpUntil(const bool& flag);

// Processes the events already pending, without waiting for more.
void pumpPending();

} // namespace EventWait
