#!/usr/bin/env bash
# Installs the Python package into a new virtual environment the way its
# README tells users to (pip, offline, without build isolation) and runs its
# pytest suite, which compares it with the marbex program of a CMake build.
#
#   bash python/test.sh [BUILD_DIR]     BUILD_DIR (default build/) holds marbex
#
# The environment is made in BUILD_DIR/python-venv. MARBEX_PYTHON names the
# interpreter; by default the first of /usr/bin/python3 and the python3s on
# PATH that has setuptools, pybind11, pytest and venv (Debian's packages, see
# scripts/setup.sh; another python3 on PATH may lack them). MARBEX_JOBS caps
# the build's parallelism.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
program="$build/marbex"
if [[ ! -x $program ]]; then
  echo "python/test.sh: no program at $program; build the project first" >&2
  exit 1
fi

usable() { "$1" -c 'import ensurepip, pybind11, pytest, setuptools, venv' 2>/dev/null; }
if [[ -n ${MARBEX_PYTHON:-} ]]; then
  python=$MARBEX_PYTHON
  usable "$python" || { echo "python/test.sh: $python lacks setuptools, pybind11, pytest or venv" >&2; exit 1; }
else
  python=
  for candidate in /usr/bin/python3 $(type -ap python3); do
    if usable "$candidate"; then python=$candidate && break; fi
  done
  if [[ -z $python ]]; then
    echo "python/test.sh: no python3 with setuptools, pybind11, pytest and venv; run scripts/setup.sh" >&2
    exit 1
  fi
fi

venv="$build/python-venv"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --disable-pip-version-check "$root/python"

# From a scratch directory, so that python/marbex (without its extension)
# cannot shadow the installed package; no bytecode or cache is written into
# the tree, and pytest's temporary directories go with the scratch one.
cd "$scratch"
"$venv/bin/python" -c 'import marbex, sys; assert marbex.__file__.startswith(sys.prefix), marbex.__file__'
PYTHONDONTWRITEBYTECODE=1 MARBEX_PROGRAM=$program \
  "$venv/bin/python" -m pytest -p no:cacheprovider --basetemp="$scratch/tmp" -q -ra "$root/python/tests"
