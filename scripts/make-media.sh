#!/usr/bin/env bash
# Makes small real media files for the media tests in OUTDIR: WAV test sounds
# as shipped (alsa-utils), and photographs (mate-backgrounds) scaled to
# 256x192 and written as PPM, PGM and 8- and 24-bit BMP (netpbm).
# With --defaced, also a copy of each whose header cannot be recognised
# (one letter of its magic changed), for measuring what detection gains.
#
# Exit status 0 with the files made; 77 when the sounds, the photographs or
# the converters are missing (the caller skips); anything else is a failure.
set -euo pipefail

usage() { echo "usage: $0 OUTDIR [--defaced]" >&2; exit 2; }
(($# >= 1)) || usage
out=$1
defaced=0
[[ ${2:-} == --defaced ]] && defaced=1

sounds=/usr/share/sounds/alsa
photos=/usr/share/backgrounds/mate/nature
wavs=(Front_Center.wav Noise.wav Rear_Left.wav)
images=(Garden.jpg LadyBird.jpg)

for tool in jpegtopnm pamscale ppmtopgm ppmtobmp; do
  command -v "$tool" >/dev/null || { echo "make-media: $tool missing (package netpbm)"; exit 77; }
done
for f in "${wavs[@]}"; do [[ -s $sounds/$f ]] || { echo "make-media: $sounds/$f missing (package alsa-utils)"; exit 77; }; done
for f in "${images[@]}"; do [[ -s $photos/$f ]] || { echo "make-media: $photos/$f missing (package mate-backgrounds)"; exit 77; }; done

mkdir -p "$out"
for f in "${wavs[@]}"; do cp "$sounds/$f" "$out/$f"; done
for f in "${images[@]}"; do
  base=$out/${f%.jpg}
  jpegtopnm -quiet "$photos/$f" | pamscale -quiet -width=256 -height=192 >"$base.ppm"
  ppmtopgm "$base.ppm" >"$base.pgm"
  ppmtobmp -quiet -bpp=24 "$base.ppm" >"$base-24.bmp"
  ppmtobmp -quiet -bpp=8 "$base.pgm" >"$base-8.bmp"  # grey palette
done

if ((defaced)); then
  # Overwrite the first byte of the magic: "RIFF" -> "QIFF", "BM" -> "AM",
  # "P5"/"P6" -> "Q5"/"Q6". Sizes and all other bytes stay.
  for f in "$out"/*.wav "$out"/*.bmp "$out"/*.ppm "$out"/*.pgm; do
    case $f in *.defaced.*) continue ;; esac
    d=${f%.*}.defaced.${f##*.}
    cp "$f" "$d"
    first=$(head -c1 "$f")
    case $first in
      R) printf 'Q' ;;
      B) printf 'A' ;;
      P) printf 'Q' ;;
      *) echo "make-media: unexpected magic in $f" >&2; exit 1 ;;
    esac | dd of="$d" bs=1 count=1 conv=notrunc status=none
  done
fi
ls "$out"
