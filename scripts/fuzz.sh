#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang and libFuzzer in build-fuzz/ and runs each for a
# bounded time, FUZZ_SECONDS (20 by default), starting from its seed corpus. New inputs go to
# a scratch folder, never into the tree; a crash leaves its input in build-fuzz/artifacts/ and
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
SECONDS_EACH="${FUZZ_SECONDS:-20}"
TARGETS=(fuzz_recordfile fuzz_settings fuzz_pointfile fuzz_commandfiles fuzz_ftplisting fuzz_picture
    fuzz_videoframe)
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DVANTIX_FUZZ=ON "${LAUNCHER[@]}" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${TARGETS[@]}"

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
mkdir -p build-fuzz/artifacts
passed=0
failed=0
for target in "${TARGETS[@]}"; do
    mkdir -p "$SCRATCH/$target"
    echo "fuzzing $target for $SECONDS_EACH s"
    if build-fuzz/fuzz/"$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$target-" \
        "$SCRATCH/$target" "fuzz/corpus/$target" >"$SCRATCH/$target.log" 2>&1; then
        passed=$((passed + 1))
        grep -E "^stat::number_of_executed_units" "$SCRATCH/$target.log" || true
    else
        failed=$((failed + 1))
        tail -n 60 "$SCRATCH/$target.log"
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
