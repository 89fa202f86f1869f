# Debian packages by CPack (`cpack -G DEB`, run by scripts/package.sh), one
# per component group:
#   marbex          the program, its manual page, format.md and architecture.md
#   libmarbexN      the shared library (N = MARBEX_ABI_VERSION)
#   libmarbex-dev   headers, static library, CMake package, pkg-config file
# CPack builds them from the install rules themselves, so a package holds
# exactly what `cmake --install` puts there and the two cannot drift apart,
# and it needs nothing beyond CMake and dpkg's own tools.
#
# Debian wants what a plain install does not: each package's copyright file
# and changelog under /usr/share/doc/<package>, and the manual page
# compressed. Those live in the debian_* components, which `cmake --install`
# leaves out (EXCLUDE_FROM_ALL) and the packages take in place of the
# `manual` component. Configure with -DCMAKE_INSTALL_PREFIX=/usr, so that
# the libraries go to the multiarch directory and the manual page names the
# packaged paths.
set(MARBEX_PACKAGE_CONTACT "The Marbex authors <marbex@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")

set(MARBEX_RUNTIME_PACKAGE libmarbex${MARBEX_ABI_VERSION})
set(marbex_debian_dir ${PROJECT_BINARY_DIR}/debian)

# Writes a generated file only when its content changes, so that what is
# made from it is not remade at every configure.
function(marbex_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

# copyright, in Debian's machine-readable format, from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE marbex_license_text)
if(NOT marbex_license_text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the licence's terms")
endif()
set(marbex_copyright_holder "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" marbex_license_body "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " marbex_license_body "${marbex_license_body}")
marbex_write_if_changed(${marbex_debian_dir}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nUpstream-Name: Marbex\n\nFiles: *\nCopyright: ${marbex_copyright_holder}\nLicense: Expat\n ${marbex_license_body}\n")

# changelog, in Debian's format, from NEWS.md: one entry per release, its
# bullets as the entry's items.
file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS.md marbex_news_lines)
set(marbex_changelog "")
set(marbex_in_release OFF)
set(marbex_trailer "\n -- ${MARBEX_PACKAGE_CONTACT}  ")
foreach(line IN LISTS marbex_news_lines)
  if(line MATCHES "^## ([^ ]+) \\(([^)]+)\\)$")
    if(marbex_in_release)
      string(APPEND marbex_changelog "${marbex_trailer}${marbex_release_date}\n\n")
    endif()
    set(marbex_in_release ON)
    string(APPEND marbex_changelog "marbex (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
    marbex_rfc2822_date(${CMAKE_MATCH_2} marbex_release_date)
  elseif(marbex_in_release AND line MATCHES "^- (.*)$")
    string(APPEND marbex_changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(marbex_in_release AND line MATCHES "^  (.*)$")
    string(APPEND marbex_changelog "    ${CMAKE_MATCH_1}\n")
  elseif(marbex_in_release AND NOT line STREQUAL "")
    string(APPEND marbex_changelog "  ${line}\n")
  endif()
endforeach()
string(APPEND marbex_changelog "${marbex_trailer}${marbex_release_date}\n")
marbex_write_if_changed(${marbex_debian_dir}/changelog "${marbex_changelog}")

# gzip -9n: the best compression and no time stamp, as Debian requires.
find_program(MARBEX_GZIP gzip)
if(MARBEX_GZIP)
  add_custom_command(OUTPUT ${marbex_debian_dir}/changelog.gz ${marbex_debian_dir}/marbex.1.gz
    COMMAND ${MARBEX_GZIP} -9nc ${marbex_debian_dir}/changelog > ${marbex_debian_dir}/changelog.gz
    COMMAND ${MARBEX_GZIP} -9nc ${PROJECT_BINARY_DIR}/marbex.1 > ${marbex_debian_dir}/marbex.1.gz
    DEPENDS ${marbex_debian_dir}/changelog ${PROJECT_BINARY_DIR}/marbex.1
    COMMENT "Compressing the Debian changelog and manual page")
  add_custom_target(marbex_debian_files ALL DEPENDS ${marbex_debian_dir}/changelog.gz ${marbex_debian_dir}/marbex.1.gz)

  foreach(package marbex ${MARBEX_RUNTIME_PACKAGE} libmarbex-dev)
    if(package STREQUAL "marbex")
      set(component debian_program)
    elseif(package STREQUAL "libmarbex-dev")
      set(component debian_development)
    else()
      set(component debian_runtime)
    endif()
    install(FILES ${marbex_debian_dir}/copyright ${marbex_debian_dir}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
  install(FILES ${marbex_debian_dir}/marbex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT debian_program EXCLUDE_FROM_ALL)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marbex)
set(CPACK_PACKAGE_VENDOR "The Marbex authors")
set(CPACK_PACKAGE_CONTACT "${MARBEX_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# CPack's default summary, which CPackDeb does not put in front of each
# package's own synopsis (below) as it would the project's description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL program debian_program)
set(CPACK_COMPONENT_PROGRAM_GROUP marbex)
set(CPACK_COMPONENT_DEBIAN_PROGRAM_GROUP marbex)
if(MARBEX_BUILD_SHARED)
  list(APPEND CPACK_COMPONENTS_ALL runtime debian_runtime)
  set(CPACK_COMPONENT_RUNTIME_GROUP libmarbex)
  set(CPACK_COMPONENT_DEBIAN_RUNTIME_GROUP libmarbex)
endif()
if(MARBEX_INSTALLED_LIBRARIES)
  list(APPEND CPACK_COMPONENTS_ALL development debian_development)
  set(CPACK_COMPONENT_DEVELOPMENT_GROUP libmarbex_dev)
  set(CPACK_COMPONENT_DEBIAN_DEVELOPMENT_GROUP libmarbex_dev)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE marbex)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# A program built against this release needs at least this release.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# Each package's description: its synopsis, then paragraphs (CPack indents
# them and marks the empty lines as Debian wants).
set(marbex_about
    "Marbex codes every byte as eight binary decisions with an arithmetic coder,\n"
    "each predicted by Dynamic Markov Coding state machines, hashed context\n"
    "counters and a match model, mixed and refined. Four speed modes trade\n"
    "time for size and ten memory classes size the model (64 to 900 MB).\n\n")
string(CONCAT marbex_about ${marbex_about})

set(CPACK_DEBIAN_MARBEX_PACKAGE_NAME marbex)
set(CPACK_DEBIAN_MARBEX_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_MARBEX_DESCRIPTION "file compressor by Dynamic Markov Coding and context mixing\n"
    "${marbex_about}This package holds the marbex program and its manual page.")

set(CPACK_DEBIAN_LIBMARBEX_PACKAGE_NAME ${MARBEX_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_LIBMARBEX_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBMARBEX_DESCRIPTION "compression library by Dynamic Markov Coding and context mixing\n"
    "${marbex_about}This package holds the shared library, with C and C++ interfaces.")
# ldconfig runs once per dpkg transaction, through its trigger. (CPack's own
# postinst and postrm call it as well, which lintian warns of.)
marbex_write_if_changed(${marbex_debian_dir}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBMARBEX_PACKAGE_CONTROL_EXTRA ${marbex_debian_dir}/triggers)

set(CPACK_DEBIAN_LIBMARBEX_DEV_PACKAGE_NAME libmarbex-dev)
set(CPACK_DEBIAN_LIBMARBEX_DEV_PACKAGE_SECTION libdevel)
if(MARBEX_BUILD_SHARED)
  set(CPACK_DEBIAN_LIBMARBEX_DEV_PACKAGE_DEPENDS "${MARBEX_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
endif()
set(CPACK_DEBIAN_LIBMARBEX_DEV_DESCRIPTION "compression library by Dynamic Markov Coding - development files\n"
    "${marbex_about}This package holds the headers, the static library, the CMake package\n"
    "and the pkg-config file.")
foreach(package MARBEX LIBMARBEX LIBMARBEX_DEV)
  string(CONCAT CPACK_DEBIAN_${package}_DESCRIPTION ${CPACK_DEBIAN_${package}_DESCRIPTION})
endforeach()

include(CPack)
