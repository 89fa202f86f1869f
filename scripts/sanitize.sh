#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (the asan preset).
#
#   scripts/sanitize.sh [build directory]     (default: build-asan)
#
# Environment: CXX/CC pick the compiler (gcc or clang; default the system's,
# read when the directory is first configured), MARBEX_JOBS the build and test
# parallelism (scripts/common.sh). Any sanitizer report makes the test that
# triggered it fail (reports do not recover), so a green run is a clean run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build=${1:-$(marbex_dir asan)}
[[ $build == /* ]] || build=$MARBEX_ROOT/$build  # a relative folder is taken from the root

marbex_configure asan -B "$build"
cmake --build "$build" -j "$MARBEX_JOBS"

# Leaks count as failures; a report stops the process with a clear status.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" -j "$MARBEX_JOBS" --output-on-failure
