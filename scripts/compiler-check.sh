#!/usr/bin/env bash
# Compilers and optimisation levels must not change a compressed byte: builds
# with gcc and clang at -O0 and -O2 each run the golden guard (fixed inputs in
# every speed mode, classes 0 and 1, against the recorded SHA-256 values) and
# the arithmetic backends' differential test.
#
# Usage: bash scripts/compiler-check.sh [native|portable] [work-dir]
#        (defaults: native, build-compilers). The -O0 builds keep the debug
#        range checks of the conversions. Run scripts/setup.sh first.
#        MARBEX_JOBS sets the build parallelism (scripts/common.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$MARBEX_ROOT"
ROOT=$MARBEX_ROOT
ARITHMETIC=${1:-native}
WORK=$(realpath -m "${2:-build-compilers}")
mkdir -p "$WORK"

passes=0
failures=0
for compiler in gcc clang; do
  case $compiler in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
  esac
  for level in O0 O2; do
    flags="-$level"
    [[ $level == O2 ]] && flags+=" -DNDEBUG"
    dir="$WORK/$compiler-$level-$ARITHMETIC"
    echo "compiler-check: $compiler -$level, $ARITHMETIC arithmetic"
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DMARBEX_ARITHMETIC="$ARITHMETIC" >"$dir.log" 2>&1 || {
      cat "$dir.log"
      exit 1
    }
    ninja -C "$dir" -j"$MARBEX_JOBS" golden_test arithmetic_test >>"$dir.log" 2>&1 || {
      tail -30 "$dir.log"
      exit 1
    }
    for t in golden_test arithmetic_test; do
      if "$dir/tests/$t" --gtest_brief=1 >"$dir.$t.log" 2>&1; then
        passes=$((passes + 1))
        echo "  $t: $(grep -E '^\[  PASSED' "$dir.$t.log")"
      else
        failures=$((failures + 1))
        echo "FAIL: $compiler -$level $t"
        grep -E 'Failure|FAILED|changed' "$dir.$t.log" | head -20
      fi
    done
  done
done
echo "$passes passed, $failures failed"
((failures == 0))
