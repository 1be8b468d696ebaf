#!/usr/bin/env bash
# Builds the station with AddressSanitizer and UndefinedBehaviorSanitizer in its own folder
# (build-asan) and runs the whole suite there. The first error ends the test program, so a
# memory fault, a leak or undefined behaviour fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTIX_SANITIZE=ON "${launcher[@]}"
cmake --build build-asan -j"$(nproc)"
here=$(pwd)
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cd build-asan
ctest --output-on-failure -j2
