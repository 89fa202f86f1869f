#!/usr/bin/env bash
# Builds Marbex in Release mode in build/ and runs the whole test suite, then
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/sanitize.sh, in build-asan/), then the golden guard, the
# arithmetic test and the coder test with the portable arithmetic
# (build-portable/) and with the x87 conversions for processors without SSE3
# (build-nosse3/), which must write the very same bytes, then the threaded
# tests under ThreadSanitizer (clang, build-tsan/), and last builds and
# checks the Debian packages (scripts/package.sh, in build-deb/).
# MARBEX_SKIP_SANITIZE=1, MARBEX_SKIP_PORTABLE=1, MARBEX_SKIP_TSAN=1 and
# MARBEX_SKIP_PACKAGE=1 leave those passes out.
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

# The golden guard, the arithmetic and the coder tests in another build of the model.
arithmetic_pass() {  # build directory, cmake options...
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$dir" -j "$jobs" --target golden_test arithmetic_test coder_test
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L arithmetic
}

if [ "${MARBEX_SKIP_PORTABLE:-0}" != 1 ]; then
  arithmetic_pass "$root/build-portable" -DMARBEX_ARITHMETIC=portable
  arithmetic_pass "$root/build-nosse3" -DMARBEX_SSE3=OFF
fi

# The threaded tests under ThreadSanitizer; any report fails the test.
if [ "${MARBEX_SKIP_TSAN:-0}" != 1 ]; then
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARBEX_TSAN=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cmake --build "$root/build-tsan" -j "$jobs" --target threads_test
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" -L threads
fi

if [ "${MARBEX_SKIP_PACKAGE:-0}" != 1 ]; then
  MARBEX_JOBS=$jobs bash "$root/scripts/package.sh" "$root/build-deb"
fi
