#!/usr/bin/env bash
# Installs, from Debian packages, what building and testing Marbex needs.
# Idempotent: only packages that are missing are installed, and the package
# lists are refreshed only when something has to be installed.
#
#   scripts/setup.sh              the packages below
#   scripts/setup.sh PACKAGE...   those packages instead (for the scripts that
#                                 need more than the build and tests do)
set -euo pipefail

# One package per line; add what new tests need at the end.
PACKAGES=(
  cmake
  ninja-build
  g++
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  clang
  libclang-rt-dev   # sanitizers and libFuzzer for clang builds
  valgrind
  time              # /usr/bin/time -v for peak-memory measurements
  libmpfr-dev       # third opinion in the arithmetic backends' differential test
  alsa-utils        # real WAV files (test sounds) for the media tests
  mate-backgrounds  # real photographs for the media tests
  netpbm            # converts them to PPM, PGM and BMP (scripts/make-media.sh)
  groff-base        # lints the manual page (man_page_lint)
  pkgconf           # the install test builds a consumer through pkg-config
  dpkg-dev          # dpkg-shlibdeps: the Debian packages' dependencies (scripts/package.sh)
  lintian           # checks the Debian packages
  libssl-dev        # libcrypto's SHA-256 for the golden guard's fingerprints
  clang-format      # the format check (tests/format) in the test command
  python3-dev       # headers for the Python module (python/)
  python3-venv      # a virtual environment to pip-install it into
  python3-pip       # pip, setuptools and wheel build it offline
  python3-setuptools
  python3-wheel
  python3-pybind11  # its C++ bindings
  python3-pytest    # its tests (python/test.sh)
)

if (($#)); then PACKAGES=("$@"); fi

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
  echo "setup: all ${#PACKAGES[@]} packages are installed."
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=()
if ((EUID != 0)); then SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q </dev/null
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
