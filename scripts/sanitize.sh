#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   scripts/sanitize.sh [build directory]     (default: build-asan)
#
# Environment: CXX/CC pick the compiler (gcc or clang; default the system's,
# read when the directory is first configured), MARBEX_JOBS the build and test
# parallelism (default 4). Out-of-range float-to-integer conversions are
# checked too (gcc leaves them out of -fsanitize=undefined). Any sanitizer report makes
# the test that triggered it fail (reports do not recover), so a green run is
# a clean run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build-asan}
jobs=${MARBEX_JOBS:-4}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARBEX_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=float-cast-overflow" -DCMAKE_C_FLAGS="-fsanitize=float-cast-overflow"
ninja -C "$build" -j"$jobs"

# Leaks count as failures; a report stops the process with a clear status.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The install tests build consumers outside the project against the installed
# static library, without the sanitizer runtime it would need to link here.
ctest --test-dir "$build" -j"$jobs" --output-on-failure -E '^install_'
