#!/usr/bin/env bash
# The program as a careless or hostile user meets it: outputs that must
# survive a failed run, the console's own standard output as the output,
# named pipes in both directions, a small stack, address-space limits,
# pipelines in every speed mode, permissions and times, signals.
#
#   scripts/reliability.sh [--no-limits] [MARBEX]    the quick checks (CTest runs them)
#   scripts/reliability.sh --fine [MARBEX]           address-space limits in 1 KB steps
#
# MARBEX is the program (default build/marbex). --no-limits leaves out the
# checks under ulimit, which mean nothing to a sanitized build (its shadow
# memory alone is larger than any limit tried here).
#
# --fine finds, for every speed mode with classes 0 and 9, compressing and
# decompressing a 145 KB fixture (long enough for a run to go on well past
# its allocation), the lowest address-space limit at which the run succeeds,
# and runs every limit in 1 KB steps from 400 KB below it to 40 KB above:
# each must end with status 0, or with status 1 and "Memory Allocation
# failed.". It takes some minutes; MARBEX_JOBS runs that many limits at a
# time (default 4).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=quick
limits=1
while (($#)); do
  case $1 in
    --fine) mode=fine ;;
    --no-limits) limits=0 ;;
    *) break ;;
  esac
  shift
done
marbex=$(realpath "${1:-$root/build/marbex}")
[[ -x $marbex ]] || { echo "no program at $marbex" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/marbex-reliability-XXXXXX")
helpers=()
cleanup() {
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 2

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}
# check "what" command...: passes when the command succeeds.
check() {
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}

# Fixtures: the repository's text and the program's own machine code, more
# than one block of 65536 symbols, so that progress lines and several buffer
# refills occur.
head -c 40000 "$marbex" >code || exit 2
cat "$root"/tests/golden/text.txt code "$root"/tests/golden/text.txt code >data || exit 2
head -c 20000 data >small
for s in 0 1 2 3; do "$marbex" -s$s data data.s$s >/dev/null || fail "compressing data -s$s"; done
"$marbex" -s2 small small.s2 >/dev/null || fail "compressing small"

# The lowest limit (KB) in [lo, hi] at which `marbex ARGS` succeeds.
threshold() {
  local lo=$1 hi=$2
  shift 2
  while ((lo < hi)); do
    local mid=$(((lo + hi) / 2))
    if (ulimit -v $mid && "$marbex" "$@" >/dev/null 2>&1); then hi=$mid; else lo=$((mid + 1)); fi
  done
  echo $lo
}

# Runs `marbex ARGS` under every limit from $1 to $2 (KB) in steps of $3 and
# prints each limit that did not end cleanly.
sweep() {
  local from=$1 to=$2 step=$3
  shift 3
  local v
  for ((v = from; v <= to; v += step)); do
    local console status
    console=$(ulimit -v $v && "$marbex" "$@" 2>&1)
    status=$?
    if ! { [[ $status == 0 ]] || { [[ $status == 1 ]] && grep -q '^Memory Allocation failed\.$' <<<"$console"; }; }; then
      echo "$v:$status"
    fi
  done
}

if [[ $mode == fine ]]; then
  jobs=${MARBEX_JOBS:-4}
  total=0
  bad=0
  for class in 0 9; do
    for s in 0 1 2 3; do
      "$marbex" -s$s -m$class data data.s$s.m$class >/dev/null || fail "compressing -s$s -m$class"
      for direction in compress decompress; do
        if [[ $direction == compress ]]; then
          args=(-s$s -m$class data /dev/null)
        else
          args=(-d data.s$s.m$class /dev/null)
        fi
        first=$(threshold 1000 3000000 "${args[@]}")
        from=$((first - 400))
        # The limits in $jobs interleaved slices, each slice its own sweep.
        found=$(
          for ((j = 0; j < jobs; j++)); do
            sweep $((from + j)) $((first + 40)) "$jobs" "${args[@]}" &
          done
          wait
        )
        count=$((first + 40 - from + 1))
        total=$((total + count))
        if [[ -n $found ]]; then
          bad=$((bad + $(wc -w <<<"$found")))
          fail "-s$s -m$class $direction: limits that did not end cleanly (KB:status): $(tr '\n' ' ' <<<"$found")"
        else
          pass
        fi
        echo "-s$s -m$class $direction: succeeds from $first KB; $count limits from $from KB, $(wc -w <<<"$found") unclean"
      done
    done
  done
  echo "fine sweep: $total limits, $bad unclean"
  echo "$passed passed, $failed failed"
  ((failed == 0))
  exit
fi

# ---- Failures known before the first output byte leave the output alone.
keeps() {  # what, expected message, output, command...
  local what=$1 message=$2 output=$3
  shift 3
  printf 'precious\n' >"$output"
  local console status
  console=$("$@")
  status=$?
  check "$what: status 1 (got $status)" test "$status" = 1
  check "$what: message '$message'" grep -qxF "$message" <<<"$console"
  check "$what: the output is untouched" test "$(cat "$output")" = precious
}
mkdir folder
keeps "bad header" "Unknown Input File Format." kept "$marbex" -d data kept
keeps "swapped names" "Unknown Input File Format." data.s2 "$marbex" -d data data.s2
"$marbex" -s2 data data.s2 >/dev/null
keeps "directory as input" "file input error." kept "$marbex" folder kept
keeps "directory as input, decoding" "file input error." kept "$marbex" -d folder kept
keeps "missing input" "file input error." kept "$marbex" missing kept
if ((limits)); then
  # Class 9 needs some 900 MB of address space: 200 MB cannot hold it.
  "$marbex" -m9 small small.m9 >/dev/null
  keeps "memory that cannot be had" "Memory Allocation failed." kept \
    bash -c "ulimit -v 200000; exec '$marbex' -m9 data kept"
  keeps "memory that cannot be had, decoding" "Memory Allocation failed." kept \
    bash -c "ulimit -v 200000; exec '$marbex' -d small.m9 kept"
fi

# ---- The console's own standard output as the output file.
rm -f r.bin
"$marbex" -d data.s2 /dev/stdout >r.bin 2>err.txt
status=$?
check "/dev/stdout: status 1 (got $status)" test $status = 1
check "/dev/stdout: the message points to -c" grep -q -- "-c" err.txt
check "/dev/stdout: no data in the file" test "$(grep -c 'Bytes decoded' r.bin)" = 0
"$marbex" -s2 data console.out >console.out 2>err.txt
status=$?
check "the console's file as the output: status 1 (got $status)" test $status = 1
# The null device stays usable as both, as benchmarks use it.
"$marbex" -s2 data /dev/null >/dev/null
status=$?
check "/dev/null as output and console: status 0 (got $status)" test $status = 0

# ---- Pipelines, every speed mode: the same bytes as from and to files.
for s in 0 1 2 3; do
  cat data | "$marbex" -s$s -c - 2>/dev/null >piped.s$s
  check "pipeline -s$s: compressed bytes as from a file" cmp -s piped.s$s data.s$s
  cat data | "$marbex" -s$s -c - 2>/dev/null | "$marbex" -d -c - 2>/dev/null | cmp -s - data
  check "pipeline -s$s: cat f | marbex -c - | marbex -d -c - | cmp - f" test "${PIPESTATUS[*]}" = "0 0 0 0"
done
console=$("$marbex" -q -c data 2>&1 >/dev/null)
check "-q -c: nothing on the console" test -z "$console"
console=$("$marbex" -c data 2>&1 >/dev/null)
check "-c: summary on standard error" grep -q "Bytes encoded to" <<<"$console"
check "-c: no progress when standard error is no terminal" test "$(grep -c $'\r' <<<"$console")" = 0

# ---- Streams that follow one another decode in order, from a file and from
# a pipe; bytes after them that start no stream are reported, and what was
# decoded before them is kept.
cat data.s0 small.s2 data.s3 >three.mbx
cat data small data >three.expected
console=$("$marbex" -d three.mbx three.out)
status=$?
check "three streams in one file: status 0 (got $status)" test $status = 0
check "three streams in one file: restored in order" cmp -s three.out three.expected
check "three streams in one file: one summary of all" grep -qE "(^|"$'\r'")$(wc -c <three.mbx) Bytes decoded to $(wc -c <three.expected) Bytes$" <<<"$console"
cat data.s0 small.s2 data.s3 | "$marbex" -d -c - 2>/dev/null | cmp -s - three.expected
check "three streams through a pipe: restored in order" test "${PIPESTATUS[*]}" = "0 0 0"
for garbage in small code; do
  cat small.s2 "$garbage" >trailing.mbx
  console=$("$marbex" -d trailing.mbx trailing.out)
  status=$?
  check "$garbage after a stream: status 1 (got $status)" test $status = 1
  check "$garbage after a stream: reported" grep -qxF "Unknown data after the compressed stream." <<<"$console"
  check "$garbage after a stream: the stream's data kept" cmp -s trailing.out small
done

# ---- Terminals: compressed data is not written to one; progress shows on one.
if command -v script >/dev/null; then
  console=$(script -qec "'$marbex' -c small" /dev/null </dev/null)
  status=$?
  check "compressed data to a terminal: status 1 (got $status)" test $status = 1
  check "compressed data to a terminal: refused with a message" grep -q "terminal" <<<"$console"
  console=$(script -qec "'$marbex' -d -c small.s2 2>/dev/null" /dev/null </dev/null)
  check "decompressed data to a terminal is shown" grep -qF "$(head -n 1 small)" <<<"$console"
  console=$(script -qec "'$marbex' -c data >tty.out" /dev/null </dev/null)
  check "-c with standard error a terminal: progress lines" grep -q "encoding... bytes in [0-9]* out" <<<"$console"
  check "-c with standard error a terminal: the data intact" cmp -s tty.out data.s3
fi

# ---- Named pipes in both directions, opened once.
mkfifo pipe
for run in 1 2 3; do
  rm -f from-pipe
  timeout 20 "$marbex" -s2 data pipe >/dev/null &
  writer=$!
  timeout 20 cat pipe >from-pipe
  wait $writer
  status=$?
  check "pipe as output, run $run: status 0 (got $status)" test $status = 0
  check "pipe as output, run $run: the reader gets the data" cmp -s from-pipe data.s2
  timeout 20 cat data.s2 >pipe &
  feeder=$!
  timeout 20 "$marbex" -d pipe restored >/dev/null
  status=$?
  wait $feeder
  check "pipe as input, run $run: status 0 (got $status)" test $status = 0
  check "pipe as input, run $run: restored" cmp -s restored data
done

# ---- A small stack.
if ((limits)); then
  for s in 0 1 2 3; do
    (ulimit -s 64 && "$marbex" -s$s data stack.s$s >/dev/null)
    status=$?
    check "ulimit -s 64, -s$s: compresses (status $status)" cmp -s stack.s$s data.s$s
    (ulimit -s 64 && "$marbex" -d stack.s$s stack.out >/dev/null)
    status=$?
    check "ulimit -s 64, -s$s: decompresses (status $status)" cmp -s stack.out data
  done
  (ulimit -s 64 && "$marbex" -c - <data 2>/dev/null | "$marbex" -d -c - 2>/dev/null | cmp -s - data)
  check "ulimit -s 64: a pipeline" test $? = 0
fi

# ---- Address-space limits around the threshold of two modes.
if ((limits)); then
  for args in "-s3 small /dev/null" "-s0 small /dev/null" "-d small.s2 /dev/null"; do
    read -ra a <<<"$args"
    first=$(threshold 1000 3000000 "${a[@]}")
    found=$(sweep $((first - 96)) $((first + 8)) 4 "${a[@]}")
    check "ulimit -v near $first KB, marbex $args: every limit ends cleanly (KB:status: $found)" test -z "$found"
  done
fi

# ---- Permissions and times; a private input never has an open output.
printf 'old\n' >private.out
chmod 644 private.out
head -c 4000000 /dev/urandom >private
chmod 600 private
"$marbex" -s0 private private.out >/dev/null &
coder=$!
# Until the run has begun to write (its first block is 64 KiB).
while kill -0 $coder 2>/dev/null && (($(stat -c %s private.out) < 65536)); do sleep 0.02; done
check "while a private input is coded, its output is private" test "$(stat -c %a private.out)" = 600
kill -TERM $coder
wait $coder
status=$?
check "SIGTERM: the run ends by the signal (status $status)" test $status = 143
check "SIGTERM: the partial output is removed" test ! -e private.out
"$marbex" -s2 small small.stamped >/dev/null
chmod 640 small
touch -d '2001-02-03 04:05:06' small
"$marbex" -s2 small small.stamped >/dev/null
check "the output has the input's permission bits" test "$(stat -c %a small.stamped)" = 640
check "the output has the input's modification time" test "$(stat -c %Y small.stamped)" = "$(stat -c %Y small)"
"$marbex" -d small.stamped small.back >/dev/null
check "decompressed: the same bits and time again" \
  test "$(stat -c '%a %Y' small.back)" = "$(stat -c '%a %Y' small)"

# ---- Signals: an interrupted run removes what it created or began to write,
# and leaves an existing output it has not begun to write. The input is a
# pipe that stalls, so the run waits where the check wants it.
mkfifo slow
# signal, expected (kept|removed), data to feed before the pipe stalls (a
# file, or - for none), marbex arguments (the input is the pipe, the last
# the output)...
interrupted() {
  local signal=$1 expect=$2 feed=$3
  shift 3
  local output=${*: -1}
  local what="$signal ${feed/#-/before the first byte}, marbex $*"
  if [[ $feed == - ]]; then
    bash -c "exec sleep 60" >slow &
  else
    bash -c "cat '$feed'; exec sleep 60" >slow &
  fi
  local feeder=$!
  helpers+=("$feeder")
  # With job control on, a background job does not start with SIGINT ignored.
  set -m
  "$marbex" "$@" >/dev/null &
  local coder=$!
  set +m
  # Until the program holds the output open (with data fed, until it has
  # written some): then it waits on the stalled pipe.
  local tries=0
  until if [[ $feed == - ]]; then ls -l /proc/$coder/fd 2>/dev/null | grep -q "$output"; else [[ -s $output ]]; fi; do
    sleep 0.02
    tries=$((tries + 1))
    ((tries < 1000)) || break
  done
  kill -"$signal" $coder
  local status
  { wait $coder; } 2>/dev/null  # no job report from the shell
  status=$?
  kill "$feeder" 2>/dev/null
  wait "$feeder" 2>/dev/null
  check "$what: ends by the signal (status $status)" test $status = $((128 + $(kill -l "$signal")))
  if [[ $expect == kept ]]; then
    check "$what: the existing output is left as it was" test "$(cat "$output" 2>/dev/null)" = precious
  else
    check "$what: the output is removed" test ! -e "$output"
  fi
}
head -c 300000 private >part
"$marbex" -s2 part part.s2 >/dev/null
head -c 200000 part.s2 >part.head
printf 'precious\n' >waiting.out
interrupted TERM kept - -s2 slow waiting.out
interrupted INT kept - -d slow waiting.out
rm -f new.out
interrupted TERM removed - -s2 slow new.out
interrupted TERM removed part -s2 slow part.out
interrupted INT removed part -s0 slow part.out
interrupted HUP removed part.head -d slow part.back

# ---- A damaged stream's decoded part is kept on purpose.
head -c 30000 data.s2 >cut.s2
"$marbex" -d cut.s2 cut.out >cut.txt
status=$?
check "a cut stream: status 1 (got $status)" test $status = 1
check "a cut stream: the damage is reported" grep -q "Decoded file seems to be damaged!" cut.txt
check "a cut stream: the decoded part is kept" test -s cut.out
check "a cut stream: the decoded part is a prefix of the data" cmp -s cut.out <(head -c "$(stat -c %s cut.out)" data)

echo "$passed passed, $failed failed"
((failed == 0))
