#!/usr/bin/env bash
# Whole-program benchmark: Marbex in its four speed modes against other
# compressors, on a corpus of real files taken from Debian packages, all in
# one run so the ratios hold on a noisy machine. Not part of the test suite.
#
#   bench/run.sh [--files kjv,gcide,...] [--runs N] [--programs marbex,xz,...]
#                [--max-bytes N] [--class N] [--threads N] [--build-dir DIR]
#                [--no-install] [--corpus-only]
#
# Installs what it lacks with apt-get (root), builds Marbex (Release), builds
# the corpus under bench/corpus, and writes tables and charts under
# bench/results/<time>/ (bench/results/latest points at the newest run).
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/../scripts/common.sh"
ROOT=$MARBEX_ROOT
CORPUS="$HERE/corpus"
RESULTS="$HERE/results"

FILES="kjv,gcide,perl,alsa-front,alsa-noise,photo-bmp,photo-ppm,photo-pgm,cxx-headers"
PROGRAMS="marbex,xz,bzip2,zstd,7z-ppmd,7z-lzma2,zpaq"
RUNS=3
MAX_BYTES=0
CLASS=0
BUILD_DIR="$(marbex_dir bench)"
INSTALL=1
CORPUS_ONLY=0
THREADS=$(( $(nproc) < 5 ? $(nproc) : 5 ))  # as Marbex -s0 takes by default, within the affinity mask

usage() {
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
  echo
  echo "files:    $FILES"
  echo "programs: $PROGRAMS"
  echo "--runs N       timed runs per direction, the median is shown (default $RUNS)"
  echo "--max-bytes N  use only the first N bytes of each file (quick trials)"
  echo "--class N      Marbex memory class -mN (default $CLASS)"
  echo "--threads N    thread count of the peers' threaded settings (default: as Marbex -s0 takes, $THREADS)"
  echo "--corpus-only  build the corpus files and print their paths, measure nothing"
}

while [ $# -gt 0 ]; do
  case "$1" in
    --files) FILES="$2"; shift 2 ;;
    --programs) PROGRAMS="$2"; shift 2 ;;
    --runs) RUNS="$2"; shift 2 ;;
    --max-bytes) MAX_BYTES="$2"; shift 2 ;;
    --class) CLASS="$2"; shift 2 ;;
    --build-dir) BUILD_DIR="$2"; shift 2 ;;
    --threads) THREADS="$2"; shift 2 ;;
    --no-install) INSTALL=0; shift ;;
    --corpus-only) CORPUS_ONLY=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
done

BUILD_DIR=$(realpath -m "$BUILD_DIR")  # configured from the root, built from here

# --- Packages: peers, corpus sources, converters, plotting ------------------
PACKAGES=(python3 time xz-utils bzip2 zstd 7zip zpaq gnuplot-nox netpbm
          bible-kjv bible-kjv-text dict-gcide alsa-utils mate-backgrounds
          cmake ninja-build g++)
if [ "$INSTALL" = 1 ]; then
  bash "$ROOT/scripts/setup.sh" "${PACKAGES[@]}"
fi

# --- Marbex, Release build (the release preset, in its own folder) ----------
if [ "$CORPUS_ONLY" = 0 ]; then
  marbex_configure release -B "$BUILD_DIR" >/dev/null
  cmake --build "$BUILD_DIR" -j "$MARBEX_JOBS" --target marbex >/dev/null
fi
MARBEX="$BUILD_DIR/marbex"

# --- Corpus --------------------------------------------------------------
mkdir -p "$CORPUS"
make_file() {  # name -> path of the corpus file, built on first use
  local name="$1" out
  case "$name" in
    kjv) out="$CORPUS/kjv.txt"
         [ -s "$out" ] || COLUMNS=80 bible gen1:1-rev22:21 >"$out" ;;
    gcide) out="$CORPUS/gcide.dict"  # the first 4 MiB of the dictionary
         [ -s "$out" ] || { zcat /usr/share/dictd/gcide.dict.dz | head -c 4194304 >"$out" || true; } ;;
    perl) out="$CORPUS/perl.elf"
         [ -s "$out" ] || cp "$(readlink -f /usr/bin/perl)" "$out" ;;
    alsa-front) out="$CORPUS/Front_Center.wav"
         [ -s "$out" ] || cp /usr/share/sounds/alsa/Front_Center.wav "$out" ;;
    alsa-noise) out="$CORPUS/Noise.wav"
         [ -s "$out" ] || cp /usr/share/sounds/alsa/Noise.wav "$out" ;;
    photo-bmp) out="$CORPUS/garden.bmp"  # 24 bits per pixel
         [ -s "$out" ] || jpegtopnm -quiet /usr/share/backgrounds/mate/nature/Garden.jpg 2>/dev/null |
                          pamscale -width 1024 | ppmtobmp -bpp 24 >"$out" 2>/dev/null ;;
    photo-ppm) out="$CORPUS/ladybird.ppm"
         [ -s "$out" ] || jpegtopnm -quiet /usr/share/backgrounds/mate/nature/LadyBird.jpg 2>/dev/null |
                          pamscale -width 1024 >"$out" ;;
    photo-pgm) out="$CORPUS/dune.pgm"
         [ -s "$out" ] || jpegtopnm -quiet /usr/share/backgrounds/mate/nature/Dune.jpg 2>/dev/null |
                          pamscale -width 1024 | ppmtopgm >"$out" ;;
    cxx-headers) out="$CORPUS/cxx-headers.tar"  # libstdc++ bits/, reproducible tar
         if [ ! -s "$out" ]; then
           dir="$(ls -d /usr/include/c++/*/bits | sort -V | tail -1)"
           tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf "$out" -C "$(dirname "$dir")" bits
         fi ;;
    *) echo "unknown corpus file: $name" >&2; return 1 ;;
  esac
  [ -s "$out" ] || { echo "could not build corpus file $name" >&2; return 1; }
  if [ "$MAX_BYTES" -gt 0 ]; then
    mkdir -p "$CORPUS/first-$MAX_BYTES"
    local cut="$CORPUS/first-$MAX_BYTES/$(basename "$out")"
    [ -s "$cut" ] || head -c "$MAX_BYTES" "$out" >"$cut"
    out="$cut"
  fi
  echo "$out"
}

paths=()
IFS=',' read -ra names <<<"$FILES"
for n in "${names[@]}"; do paths+=("$(make_file "$n")"); done
if [ "$CORPUS_ONLY" = 1 ]; then
  printf '%s\n' "${paths[@]}"
  exit 0
fi

STAMP="$(date +%Y%m%d-%H%M%S)"
OUT="$RESULTS/$STAMP"
mkdir -p "$OUT"
ln -sfn "$STAMP" "$RESULTS/latest"

python3 "$HERE/measure.py" --marbex "$MARBEX" --class "$CLASS" --runs "$RUNS" --threads "$THREADS" --programs "$PROGRAMS" \
  --out "$OUT" "${paths[@]}"
echo "results: $OUT"
