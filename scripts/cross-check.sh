#!/usr/bin/env bash
# Cross-architecture check of the compressed format.
#
# Builds the marbex program four ways and checks that they write the same
# bytes and read each other's files:
#   x86-64  native backend (x87 long double), the reference
#   aarch64 portable backend (software extended precision; long double is
#           128-bit there), cross-compiled and run under qemu-aarch64
#   i686    native backend (x87), cross-compiled, static, run on this CPU;
#           float arithmetic must stay on SSE (-msse2 -mfpmath=sse), checked
#           in the compile commands
#   i686-portable  portable backend on a 32-bit CPU: its integer arithmetic
#           without 128-bit types
# Each build compresses every input in speed modes 0 to 3 (memory class 0);
# the files must be byte-identical to the x86-64 ones, and every build must
# decode the files of every other build back to the input.
#
# Usage: bash scripts/cross-check.sh [work-dir]     (default: build-cross)
# Needs an x86-64 Debian machine; installs its own packages (cross compilers,
# qemu-user). Takes a few minutes, mostly the emulated runs. MARBEX_JOBS sets
# the build parallelism (scripts/common.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$MARBEX_ROOT"
ROOT=$MARBEX_ROOT
WORK=$(realpath -m "${1:-build-cross}")

bash "$ROOT/scripts/setup.sh" cmake ninja-build g++ g++-aarch64-linux-gnu g++-i686-linux-gnu qemu-user file

mkdir -p "$WORK"
toolchain() {  # processor, gnu triplet, extra line
  cat >"$WORK/$1.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $1)
set(CMAKE_C_COMPILER $2-gcc)
set(CMAKE_CXX_COMPILER $2-g++)
set(CMAKE_FIND_ROOT_PATH /usr/$2)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
$3
EOF
}
toolchain aarch64 aarch64-linux-gnu ""
toolchain i686 i686-linux-gnu "set(CMAKE_EXE_LINKER_FLAGS_INIT -static)"

configure() {  # name, extra cmake arguments...
  local name=$1
  shift
  cmake -S "$ROOT" -B "$WORK/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARBEX_BUILD_TESTS=OFF "$@" \
    >"$WORK/$name.configure.log" 2>&1 || {
    cat "$WORK/$name.configure.log"
    return 1
  }
  grep "Marbex arithmetic" "$WORK/$name.configure.log" | sed "s/^-- /cross-check: $name: /"
}
build() { ninja -C "$WORK/$1" -j"$MARBEX_JOBS" marbex >"$WORK/$1.build.log" 2>&1 || { tail -30 "$WORK/$1.build.log"; return 1; }; }

configure x86_64 -DMARBEX_ARITHMETIC=native
configure aarch64 -DCMAKE_TOOLCHAIN_FILE="$WORK/aarch64.cmake"
configure i686 -DCMAKE_TOOLCHAIN_FILE="$WORK/i686.cmake" -DMARBEX_ARITHMETIC=native
configure i686-portable -DCMAKE_TOOLCHAIN_FILE="$WORK/i686.cmake" -DMARBEX_ARITHMETIC=portable
for b in x86_64 aarch64 i686 i686-portable; do build "$b"; done

failures=0
passes=0
pass() { passes=$((passes + 1)); }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The native backend must be refused where long double is not x87.
if cmake -S "$ROOT" -B "$WORK/aarch64-native" -G Ninja -DMARBEX_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$WORK/aarch64.cmake" -DMARBEX_ARITHMETIC=native >"$WORK/aarch64-native.log" 2>&1; then
  fail "configuring native for aarch64 succeeded"
elif grep -q "MARBEX_ARITHMETIC=portable" "$WORK/aarch64-native.log"; then
  pass
else
  fail "configuring native for aarch64 failed without pointing to portable"
fi

# 32-bit x86: every model source compiled with float arithmetic on SSE.
if grep -q '"command".*i686-linux-gnu-g++' "$WORK/i686/compile_commands.json" &&
  ! grep '"command"' "$WORK/i686/compile_commands.json" | grep -v -- '-msse2 -mfpmath=sse' | grep -q .; then
  pass
else
  fail "i686 build does not pass -msse2 -mfpmath=sse to every source"
fi

file "$WORK/aarch64/marbex" | grep -q "ARM aarch64" && pass || fail "aarch64 binary is not an AArch64 executable"
file "$WORK/i686/marbex" | grep -q "Intel 80386" && pass || fail "i686 binary is not a 32-bit x86 executable"

run() {  # build, marbex arguments...
  local b=$1
  shift
  case $b in
    x86_64 | i686 | i686-portable) "$WORK/$b/marbex" "$@" ;;
    aarch64) qemu-aarch64 -L /usr/aarch64-linux-gnu "$WORK/$b/marbex" "$@" ;;
  esac
}

# Inputs: the golden set's real text, machine code (the start of the x86-64
# build's own program: every build reads the same copy), and bytes from a
# fixed generator (little structure, many escapes).
IN="$WORK/inputs"
rm -rf "$IN" "$WORK/out"
mkdir -p "$IN" "$WORK/out"
cp "$ROOT/tests/golden/text.txt" "$IN/text"
head -c 24000 "$WORK/x86_64/marbex" >"$IN/executable"
awk 'BEGIN { s = 7; for (i = 0; i < 6000; i++) { s = (s * 1103515245 + 12345) % 2147483648; printf "%c", 32 + (s % 95) } }' \
  >"$IN/noise"

BUILDS=(x86_64 aarch64 i686 i686-portable)
for b in "${BUILDS[@]}"; do
  mkdir -p "$WORK/out/$b"
  start=$(date +%s.%N)
  for f in "$IN"/*; do
    for s in 0 1 2 3; do
      run "$b" -s$s -m0 "$f" "$WORK/out/$b/$(basename "$f").s$s" >/dev/null
    done
  done
  awk -v b="$b" -v n=$(($(ls "$IN" | wc -l) * 4)) -v t0="$start" -v t1="$(date +%s.%N)" \
    'BEGIN { printf "cross-check: %-13s compressed %d files in %.1f s\n", b, n, t1 - t0 }'
done

for f in "$IN"/*; do
  name=$(basename "$f")
  for s in 0 1 2 3; do
    ref="$WORK/out/x86_64/$name.s$s"
    for b in aarch64 i686 i686-portable; do
      if cmp -s "$ref" "$WORK/out/$b/$name.s$s"; then pass; else fail "$b -s$s $name differs from x86_64"; fi
    done
    # Every build decodes every build's file.
    for enc in "${BUILDS[@]}"; do
      for dec in "${BUILDS[@]}"; do
        out="$WORK/out/$dec/$name.s$s.from-$enc"
        if run "$dec" -d "$WORK/out/$enc/$name.s$s" "$out" >/dev/null && cmp -s "$f" "$out"; then
          pass
        else
          fail "$dec cannot decode $enc's -s$s $name"
        fi
      done
    done
  done
done

echo "cross-check: $(cat "$WORK"/out/x86_64/*.s[0-3] | wc -c) compressed bytes per build compared"
echo "$passes passed, $failures failed"
((failures == 0))
