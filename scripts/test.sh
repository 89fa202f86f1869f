#!/usr/bin/env bash
# The test command. Builds the release preset in build/ and runs the whole
# test suite, then the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (scripts/sanitize.sh, in build-asan/), then the
# golden guard, the arithmetic test and the coder test with the portable
# arithmetic (build-portable/), with the x87 conversions for processors
# without SSE3 (build-nosse3/) and with every exact shortcut of
# docs/exactness.md off (build-plain/), which must write the very same bytes,
# and then the threaded tests under ThreadSanitizer (clang, build-tsan/), and
# last builds and checks the Debian packages (scripts/package.sh, in
# build-deb/). The Python module's tests (python/test.sh) follow the Release
# suite.
#
# Environment: MARBEX_JOBS caps the build and test parallelism (default:
# every processor); MARBEX_SKIP_PYTHON=1, MARBEX_SKIP_SANITIZE=1,
# MARBEX_SKIP_PORTABLE=1, MARBEX_SKIP_TSAN=1 and MARBEX_SKIP_PACKAGE=1 leave
# those passes out.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

marbex_configure release
marbex_build release
marbex_test release

# The Python module, pip-installed into a virtual environment, and its tests.
if [[ ${MARBEX_SKIP_PYTHON:-0} != 1 ]]; then
  bash "$MARBEX_ROOT/python/test.sh" "$(marbex_dir release)"
fi

if [[ ${MARBEX_SKIP_SANITIZE:-0} != 1 ]]; then
  bash "$MARBEX_ROOT/scripts/sanitize.sh"
fi

# The golden guard, the arithmetic and the coder tests in other builds of the model.
if [[ ${MARBEX_SKIP_PORTABLE:-0} != 1 ]]; then
  for preset in portable nosse3 plain; do
    marbex_configure "$preset"
    marbex_build "$preset"
    marbex_test "$preset"
  done
fi

# The threaded tests under ThreadSanitizer; any report fails the test.
if [[ ${MARBEX_SKIP_TSAN:-0} != 1 ]]; then
  marbex_configure tsan
  marbex_build tsan
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} marbex_test tsan
fi

if [[ ${MARBEX_SKIP_PACKAGE:-0} != 1 ]]; then
  bash "$MARBEX_ROOT/scripts/package.sh" "$MARBEX_ROOT/build-deb"
fi
