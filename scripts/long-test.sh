#!/usr/bin/env bash
# Long test, not part of CI: round-trips a file larger than 4 GiB with -s3
# (the default) and checks the console figures, which count bytes in 64 bits
# although the model's symbol numbers stay 32-bit.
#
#   scripts/long-test.sh [work directory] [size in bytes]
#
# Defaults: a fresh directory under $TMPDIR (or /tmp), 4 GiB + 1234567 bytes.
# Needs twice the size in free disk space (input and restored file; the
# compressed file is small) and about ten minutes on a current x86-64 core.
# MARBEX_BINARY picks the program (default build/marbex, built in Release
# mode if missing). A smaller size makes a quick check of the script itself.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
made_work=0
if [[ -n ${1:-} ]]; then
  work=$1
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/marbex-long-XXXXXX")
  made_work=1
fi
size=${2:-$((4 * 1024 * 1024 * 1024 + 1234567))}
marbex=${MARBEX_BINARY:-$(marbex_dir release)/marbex}
if [[ ! -x "$marbex" ]]; then
  marbex_configure release
  marbex_build release --target marbex
fi
mkdir -p "$work"
echo "long-test: $size bytes in $work with $marbex"

# A repeated sentence with a numbered line every 64 lines: the hit cache
# passes most bytes as run codes (about 15 MB/s each way), the numbers keep
# the DMC machine coding real symbols, and the byte counts pass 2^32.
# (head closes the pipe early on purpose; awk's SIGPIPE is expected.)
{ awk 'BEGIN { for (i = 1; ; i++)
                 if (i % 64 == 0) printf "%d %x\n", i, i * 40503 % 65536
                 else print "the quick brown fox jumps over the lazy dog" }' || true; } |
  head -c "$size" > "$work/input"
[[ $(stat -c %s "$work/input") -eq $size ]] || { echo "long-test: could not write the input"; exit 1; }

fail() { echo "long-test: FAILED: $*"; exit 1; }
started=$(date +%s)
"$marbex" -s3 "$work/input" "$work/packed" > "$work/encode.log" || fail "compression ended with status $?"
encoded=$(date +%s)
"$marbex" -d "$work/packed" "$work/restored" > "$work/decode.log" || fail "decompression ended with status $?"
decoded=$(date +%s)
packed=$(stat -c %s "$work/packed")

cmp "$work/input" "$work/restored" || fail "the restored file differs"
# Summaries with the exact 64-bit byte counts.
grep -aq "^$size Bytes encoded to $packed Bytes\$" <(tr '\r' '\n' < "$work/encode.log") ||
  fail "compression summary is not '$size Bytes encoded to $packed Bytes'"
grep -aq "^$packed Bytes decoded to $size Bytes\$" <(tr '\r' '\n' < "$work/decode.log") ||
  fail "decompression summary is not '$packed Bytes decoded to $size Bytes'"
# The last progress lines counted past 2^32 too, without wrapping.
floor=$((size > 4294967296 ? 4294967296 : 0))
lastIn=$(tr '\r' '\n' < "$work/encode.log" | sed -n 's/^encoding\.\.\. bytes in \([0-9]*\) out.*/\1/p' | tail -n 1)
lastOut=$(tr '\r' '\n' < "$work/decode.log" | sed -n 's/^decoding\.\.\. bytes in [0-9]* out \([0-9]*\)$/\1/p' | tail -n 1)
((lastIn > floor && lastIn <= size)) || fail "last compression progress shows $lastIn bytes in"
((lastOut > floor && lastOut <= size)) || fail "last decompression progress shows $lastOut bytes out"

echo "long-test: passed: $size -> $packed bytes; compression $((encoded - started)) s, decompression $((decoded - encoded)) s"
tr '\r' '\n' < "$work/encode.log" | grep -a -E 'Bytes encoded|Ratio|Time'
tr '\r' '\n' < "$work/decode.log" | grep -a -E 'Bytes decoded|Time'
# A folder of our own goes entirely; in one the caller named, the logs and the
# compressed file stay. A failure above keeps everything for a look.
if ((made_work)); then rm -rf "$work"; else rm -f "$work/input" "$work/restored"; fi
