# Plumbing the scripts share; source it, do not run it. The build variants
# themselves (options, folders) are the presets in CMakePresets.json.
#
#   MARBEX_ROOT          the repository
#   MARBEX_JOBS          build and test parallelism: the caller's value, else
#                        every processor (set it lower on a shared machine)
#   marbex_dir PRESET    the build folder of a preset: build/ for release,
#                        build-<preset>/ for the others
#   marbex_configure PRESET [cmake arguments]
#   marbex_build PRESET [cmake --build arguments]
#   marbex_test PRESET [ctest arguments]
#                        configure, build or test a preset from the root,
#                        with MARBEX_JOBS where it applies
#
# A new variant is a configure preset (and build and test presets where the
# scripts need them); scripts/test.sh runs the ones the test command covers.

MARBEX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
MARBEX_JOBS=${MARBEX_JOBS:-$(nproc 2>/dev/null || echo 2)}
export MARBEX_JOBS

marbex_dir() {
  if [[ $1 == release ]]; then echo "$MARBEX_ROOT/build"; else echo "$MARBEX_ROOT/build-$1"; fi
}

marbex_configure() {
  local preset=$1
  shift
  (cd "$MARBEX_ROOT" && cmake --preset "$preset" "$@")
}

marbex_build() {
  local preset=$1
  shift
  (cd "$MARBEX_ROOT" && cmake --build --preset "$preset" -j "$MARBEX_JOBS" "$@")
}

marbex_test() {
  local preset=$1
  shift
  (cd "$MARBEX_ROOT" && ctest --preset "$preset" -j "$MARBEX_JOBS" "$@")
}
