#!/usr/bin/env bash
# A small round trip in every speed mode, compression and decompression both
# under valgrind's memcheck: no invalid access, no use of uninitialised
# values, no definite leak, and the restored file equals the original.
#
#   scripts/memcheck.sh [build directory]     (default: build-memcheck, the
#                                             memcheck preset)
#
# MARBEX_BINARY=<path> uses an already built program instead of building one;
# MARBEX_JOBS the build parallelism (scripts/common.sh).
# valgrind emulates x87 extended precision at double precision, so the
# compressed bytes differ from a native run's: only the round trip done
# entirely under valgrind is compared, never the compressed file.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build=$(realpath -m "${1:-$(marbex_dir memcheck)}")

if [[ -n "${MARBEX_BINARY:-}" ]]; then
  marbex=$MARBEX_BINARY
else
  marbex_configure memcheck -B "$build"
  cmake --build "$build" -j "$MARBEX_JOBS" --target marbex
  marbex=$build/marbex
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# About 12 KB: source text, then machine code, so the model meets both.
cat "$MARBEX_ROOT"/src/codec/*.cpp > "$work/text"
head -c 8000 "$work/text" > "$work/input"
head -c 4000 "$marbex" >> "$work/input"

vg=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
    --track-origins=yes --quiet)
failed=0
for mode in 0 1 2 3; do
  if ! "${vg[@]}" "$marbex" "-s$mode" "$work/input" "$work/packed" > "$work/log" 2>&1 ||
     ! "${vg[@]}" "$marbex" -d "$work/packed" "$work/restored" >> "$work/log" 2>&1; then
    echo "memcheck: -s$mode: valgrind reported errors or the run failed:"
    cat "$work/log"
    failed=1
  elif ! cmp -s "$work/input" "$work/restored"; then
    echo "memcheck: -s$mode: the restored file differs from the original"
    failed=1
  else
    echo "memcheck: -s$mode clean: $(stat -c %s "$work/input") bytes -> $(stat -c %s "$work/packed") -> restored"
  fi
done
exit $failed
