#!/usr/bin/env bash
# Builds the Debian packages marbex, libmarbex<ABI> and libmarbex-dev with
# CPack and checks them without installing anything on this machine:
#   - the program-only configuration (no tests, no benchmarks) configures
#     with GoogleTest and Google Benchmark out of reach and builds;
#   - each package holds exactly the files it should (dpkg-deb -c), and has
#     the version, section and dependencies it should (dpkg-deb -f);
#   - lintian reports no error;
#   - the packages unpacked into a scratch root serve a C++ project and a
#     C-only project through the CMake package and C programs through
#     pkg-config, and the unpacked program compresses as the library does.
#
#   scripts/package.sh [build directory]     (default: build-deb)
#
# The packages are left in <build directory>/packages. MARBEX_JOBS caps the
# build parallelism. Needs cmake, ninja, a compiler, dpkg-dev (dpkg-shlibdeps),
# lintian and pkgconf (scripts/setup.sh installs them).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build-deb}")
jobs=${MARBEX_JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DMARBEX_BUILD_TESTS=OFF -DMARBEX_BUILD_BENCHMARKS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
cmake --build "$build" -j "$jobs"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB)

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
runtime=$(sed -n 's/^set(CPACK_DEBIAN_LIBMARBEX_PACKAGE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
abi=${runtime#libmarbex}
libdir=usr/$(cache_value CMAKE_INSTALL_LIBDIR)  # as the packages hold it
arch=$(dpkg --print-architecture)
packages="$build/packages"
failures=0
fail() {
  echo "package check: $*" >&2
  failures=$((failures + 1))
}

deb() { echo "$packages/$1_${version}_${arch}.deb"; }
for package in marbex "$runtime" libmarbex-dev; do
  [[ -f $(deb "$package") ]] || fail "$(deb "$package") was not built"
done
found=$(find "$packages" -maxdepth 1 -name '*.deb' | wc -l)
((found == 3)) || fail "$found packages built, expected 3"
((failures == 0)) || exit 1

# Files and symbolic links, without the directories.
contents() { dpkg-deb -c "$(deb "$1")" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort; }
expect_contents() {  # package, expected paths...
  local package=$1
  shift
  local expected actual
  expected=$(printf '%s\n' "$@" | sort)
  actual=$(contents "$package")
  if [[ "$actual" != "$expected" ]]; then
    fail "$package holds"
    diff <(echo "$expected") <(echo "$actual") | sed 's/^/    /' >&2 || true
  fi
}
expect_contents marbex \
  usr/bin/marbex \
  usr/share/doc/marbex/architecture.md \
  usr/share/doc/marbex/changelog.gz \
  usr/share/doc/marbex/copyright \
  usr/share/doc/marbex/format.md \
  usr/share/man/man1/marbex.1.gz
expect_contents "$runtime" \
  "$libdir/libmarbex.so.$abi" \
  "$libdir/libmarbex.so.$abi.$version" \
  "usr/share/doc/$runtime/changelog.gz" \
  "usr/share/doc/$runtime/copyright"
# The headers of the tree, a template (version.h.in) as the header made of it.
headers=$(cd "$root/include" && find marbex -name '*.h' -o -name '*.hpp' -o -name '*.h.in' | sed 's|\.in$||; s|^|usr/include/|')
# shellcheck disable=SC2086  # one header per word
expect_contents libmarbex-dev \
  $headers \
  "$libdir/cmake/Marbex/MarbexConfig.cmake" \
  "$libdir/cmake/Marbex/MarbexConfigVersion.cmake" \
  "$libdir/cmake/Marbex/MarbexTargets-release.cmake" \
  "$libdir/cmake/Marbex/MarbexTargets.cmake" \
  "$libdir/libmarbex.a" \
  "$libdir/libmarbex.so" \
  "$libdir/pkgconfig/marbex.pc" \
  usr/share/doc/libmarbex-dev/changelog.gz \
  usr/share/doc/libmarbex-dev/copyright

field() { dpkg-deb -f "$(deb "$1")" "$2"; }
expect_field() {  # package, field, extended regular expression
  local value
  value=$(field "$1" "$2")
  [[ "$value" =~ $3 ]] || fail "$1: $2 is '$value', expected /$3/"
}
for package in marbex "$runtime" libmarbex-dev; do
  expect_field "$package" Version "^${version//./\\.}\$"
  expect_field "$package" Maintainer '^[^<]+ <[^@>]+@[^>]+>$'
done
expect_field marbex Section '^utils$'
expect_field "$runtime" Section '^libs$'
expect_field libmarbex-dev Section '^libdevel$'
# The program is self-contained: the C and C++ runtimes, not libmarbex.
expect_field marbex Depends '(^|, )libc6 \(>= [0-9.]+\)(,|$)'
expect_field marbex Depends '(^|, )libstdc\+\+6 \(>= [0-9.]+\)(,|$)'
[[ "$(field marbex Depends)" != *libmarbex* ]] || fail "marbex depends on libmarbex"
expect_field "$runtime" Depends '(^|, )libc6 \(>= [0-9.]+\)(,|$)'
expect_field "$runtime" Depends '(^|, )libstdc\+\+6 \(>= [0-9.]+\)(,|$)'
expect_field libmarbex-dev Depends "^$runtime \\(= ${version//./\\.}\\)\$"
# The shared library announces itself to dpkg-shlibdeps and runs ldconfig.
control=$(mktemp -d)
trap 'rm -rf "$control" "${scratch:-}"' EXIT
dpkg-deb -e "$(deb "$runtime")" "$control"
grep -qx "libmarbex $abi $runtime (>= $version)" "$control/shlibs" || fail "$runtime: shlibs is '$(cat "$control/shlibs" 2>/dev/null)'"
grep -qx 'activate-noawait ldconfig' "$control/triggers" || fail "$runtime: no ldconfig trigger"

echo "lintian:"
lintian_output=$(lintian --fail-on error "$packages"/*.deb 2>&1 | grep -v '^running with root privileges') || fail "lintian reports errors"
echo "${lintian_output:-  (nothing to report)}"

# Unpacked into a scratch root, the packages serve consumers.
scratch=$(mktemp -d)
for package in marbex "$runtime" libmarbex-dev; do
  dpkg-deb -x "$(deb "$package")" "$scratch/root"
done
# The packages' changelog, made from NEWS.md, opens with this release and
# its date, which date(1) turns into the changelog's form on its own.
zcat "$scratch/root/usr/share/doc/marbex/changelog.gz" >"$scratch/changelog"
news_date=$(sed -n 's/^## [^ ]* (\(.*\))$/\1/p' "$root/NEWS.md" | head -n 1)
changelog_version=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
changelog_date=$(dpkg-parsechangelog -l "$scratch/changelog" -S Date)
[[ "$changelog_version" == "$version" ]] || fail "changelog: version $changelog_version, expected $version"
[[ "$changelog_date" == "$(date -u -R -d "$news_date")" ]] || fail "changelog: date $changelog_date for $news_date"

echo "consumers of the unpacked packages:"
cmake -DROOT="$scratch/root" -DLIBDIR="${libdir#usr/}" -DWORK_DIR="$scratch/work" -DTEST_DIR="$root/tests/install" \
  -DGENERATOR=Ninja -DC_COMPILER="$(cache_value CMAKE_C_COMPILER)" -DCXX_COMPILER="$(cache_value CMAKE_CXX_COMPILER)" \
  -DREADELF="$(cache_value CMAKE_READELF)" -DPKG_CONFIG="$(command -v pkgconf || command -v pkg-config)" \
  -DVERSION="$version" -DABI_VERSION="$abi" -P "$root/tests/install/run_package_test.cmake" || fail "the unpacked packages do not serve their consumers"

if ((failures)); then
  echo "package check: $failures failure(s)" >&2
  exit 1
fi
echo "package check: 3 packages in $packages, contents, fields, lintian and consumers as expected"
