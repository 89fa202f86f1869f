#!/usr/bin/env bash
# Builds Marbex in Release mode in build/ and runs the whole test suite, then
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/sanitize.sh, in build-asan/), then the golden guard and the
# arithmetic test with the portable arithmetic (build-portable/) and with the
# x87 conversions for processors without SSE3 (build-nosse3/), which must
# write the very same bytes. MARBEX_SKIP_SANITIZE=1 and MARBEX_SKIP_PORTABLE=1
# leave those passes out.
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

if [ "${MARBEX_SKIP_PORTABLE:-0}" != 1 ]; then
  portable="$root/build-portable"
  cmake -S "$root" -B "$portable" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARBEX_ARITHMETIC=portable
  cmake --build "$portable" -j "$jobs" --target golden_test arithmetic_test
  ctest --test-dir "$portable" --output-on-failure -j "$jobs" -L arithmetic

  nosse3="$root/build-nosse3"
  cmake -S "$root" -B "$nosse3" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARBEX_SSE3=OFF
  cmake --build "$nosse3" -j "$jobs" --target golden_test arithmetic_test
  ctest --test-dir "$nosse3" --output-on-failure -j "$jobs" -L arithmetic
fi
