#!/usr/bin/env bash
# Builds Marbex in Release mode in build/ and runs the whole test suite, then
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/sanitize.sh, in build-asan/). MARBEX_SKIP_SANITIZE=1 stops after
# the Release pass.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
jobs=${MARBEX_JOBS:-$(nproc 2>/dev/null || echo 2)}  # MARBEX_JOBS caps it on a shared machine

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs"

if [ "${MARBEX_SKIP_SANITIZE:-0}" != 1 ]; then
  MARBEX_JOBS=$jobs bash "$root/scripts/sanitize.sh" "$root/build-asan"
fi
