# Driver of install_test (cmake -P): installs the build into a scratch prefix
# and consumes it as users do: a C++ project through the CMake package, a
# C-only project through the CMake package, and C programs through
# pkg-config, linked to the shared and to the static library.
include(${CMAKE_CURRENT_LIST_DIR}/helpers.cmake)
require_defined(BUILD_DIR TEST_DIR WORK_DIR GENERATOR C_COMPILER CXX_COMPILER READELF INSTALL_PREFIX LIBDIR
                VERSION ABI_VERSION)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Exactly these files; the headers are checked apart below.
set(expected
  bin/marbex
  ${LIBDIR}/cmake/Marbex/MarbexConfig.cmake
  ${LIBDIR}/cmake/Marbex/MarbexConfigVersion.cmake
  ${LIBDIR}/cmake/Marbex/MarbexTargets-release.cmake
  ${LIBDIR}/cmake/Marbex/MarbexTargets.cmake
  ${LIBDIR}/libmarbex.a
  ${LIBDIR}/libmarbex.so
  ${LIBDIR}/libmarbex.so.${ABI_VERSION}
  ${LIBDIR}/libmarbex.so.${ABI_VERSION}.${VERSION}
  ${LIBDIR}/pkgconfig/marbex.pc
  share/doc/marbex/LICENSE
  share/doc/marbex/architecture.md
  share/doc/marbex/format.md
  share/man/man1/marbex.1)
list(SORT expected)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
list(FILTER installed EXCLUDE REGEX "^include/marbex/[^/]+\\.hp?p?$")
list(SORT installed)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed_text "${installed}")
  string(REPLACE ";" "\n  " expected_text "${expected}")
  message(FATAL_ERROR "installed:\n  ${installed_text}\nexpected:\n  ${expected_text}")
endif()
foreach(header marbex.h marbex.hpp)
  if(NOT EXISTS ${prefix}/include/marbex/${header})
    message(FATAL_ERROR "not installed: include/marbex/${header}")
  endif()
endforeach()
# Nothing internal may leak into the installed headers.
file(GLOB headers ${prefix}/include/marbex/*)
foreach(h ${headers})
  file(STRINGS ${h} internal REGEX "#include \"(app|api|codec|common|context|dmc|mixing)/")
  if(internal)
    message(FATAL_ERROR "${h} includes internal headers: ${internal}")
  endif()
endforeach()

# The soname is the ABI's, whatever the release.
elf_dynamic(${prefix}/${LIBDIR}/libmarbex.so.${ABI_VERSION}.${VERSION} needed soname)
if(NOT soname STREQUAL "libmarbex.so.${ABI_VERSION}")
  message(FATAL_ERROR "soname ${soname}, expected libmarbex.so.${ABI_VERSION}")
endif()

# The manual page carries the release and its date, and each path that SEE
# ALSO names (for the configured prefix) is installed.
file(READ ${prefix}/share/man/man1/marbex.1 page)
if(NOT page MATCHES "^\\.TH MARBEX 1 \"[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\" \"Marbex ${VERSION}\"")
  string(REGEX MATCH "^[^\n]*" header "${page}")
  message(FATAL_ERROR "the manual page's header is not the release's: ${header}")
endif()
if(page MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "the manual page keeps a placeholder: ${CMAKE_MATCH_0}")
endif()
string(REGEX MATCH "\n\\.SH SEE ALSO\n.*" see_also "${page}")
string(REGEX MATCHALL "${INSTALL_PREFIX}/[^ \n]*[^ \n.;,]" paths "${see_also}")
if(NOT paths)
  message(FATAL_ERROR "SEE ALSO names no installed file:${see_also}")
endif()
foreach(path ${paths})
  string(REPLACE "${INSTALL_PREFIX}/" "${prefix}/" path_here "${path}")
  if(NOT EXISTS ${path_here})
    message(FATAL_ERROR "SEE ALSO names ${path}, which is not installed")
  endif()
endforeach()

consume_prefix(${prefix} ${LIBDIR} ${WORK_DIR})
# Passed: the prefix and the consumer's build go (a failure above keeps them for a look).
file(REMOVE_RECURSE ${WORK_DIR})
