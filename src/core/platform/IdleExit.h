#pragma once

// For measuring a start: with VANTIX_EXIT_AT_IDLE=1 in the environment the program ends (exit
// status 0, nothing torn down) the first time its event loop has nothing left to do after a
// window was first exposed (shown and painted), everything queued by then done. A benchmark
// then times exec to idle and reads the peak memory of a start (bench/bench_startup.cpp).
// Without the variable it does nothing.
namespace IdleExit {

// Call once the application object exists, before its event loop runs.
void installFromEnvironment();

} // namespace IdleExit
