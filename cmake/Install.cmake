# What `cmake --install` puts where, by component (the Debian packages of
# cmake/Packaging.cmake are built from the same components):
#   program      bin/marbex, share/doc/marbex/{format,architecture}.md
#   manual       share/man/man1/marbex.1 and share/doc/marbex/LICENSE
#                (a Debian package carries them compressed and as its
#                copyright file instead)
#   runtime      libmarbex.so.N
#   development  headers, libmarbex.a, libmarbex.so, CMake package, pkg-config file
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MARBEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Marbex)
set(MARBEX_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/marbex)

install(TARGETS marbex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES docs/format.md docs/architecture.md DESTINATION ${MARBEX_DOC_DIR} COMPONENT program)

if(MARBEX_INSTALLED_LIBRARIES)
  install(TARGETS ${MARBEX_INSTALLED_LIBRARIES} EXPORT MarbexTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES include/marbex/marbex.hpp include/marbex/marbex.h include/marbex/status.h
                ${PROJECT_BINARY_DIR}/include/marbex/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/marbex
          COMPONENT development)
  install(EXPORT MarbexTargets NAMESPACE Marbex:: DESTINATION ${MARBEX_CMAKE_DIR} COMPONENT development)
  configure_package_config_file(cmake/MarbexConfig.cmake.in ${PROJECT_BINARY_DIR}/MarbexConfig.cmake
                                INSTALL_DESTINATION ${MARBEX_CMAKE_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/MarbexConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/MarbexConfig.cmake ${PROJECT_BINARY_DIR}/MarbexConfigVersion.cmake
          DESTINATION ${MARBEX_CMAKE_DIR} COMPONENT development)

  # pkg-config finds the prefix from the file's own place, so an installed
  # tree can be moved (or unpacked from a package into a scratch root).
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(MARBEX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH MARBEX_PC_UP "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
    string(REGEX REPLACE "/$" "" MARBEX_PC_UP "${MARBEX_PC_UP}")
    set(MARBEX_PC_PREFIX "\${pcfiledir}/${MARBEX_PC_UP}")
  endif()
  # `pkg-config --static` adds the C++ runtime, for a program linked by a C
  # compiler against libmarbex.a.
  set(MARBEX_PC_LIBS_PRIVATE)
  foreach(runtime_library IN LISTS MARBEX_CXX_RUNTIME)
    string(APPEND MARBEX_PC_LIBS_PRIVATE " -l${runtime_library}")
  endforeach()
  string(STRIP "${MARBEX_PC_LIBS_PRIVATE}" MARBEX_PC_LIBS_PRIVATE)
  configure_file(cmake/marbex.pc.in ${PROJECT_BINARY_DIR}/marbex.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/marbex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
endif()

# The manual page gets the release's version and date, and points at the
# installed documentation. It is also beside the program in the build tree
# (man ./build/marbex.1).
set(MARBEX_MANUAL_DOC_DIR ${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/marbex)
set(MARBEX_MANUAL_INCLUDE_DIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(docs/marbex.1 ${PROJECT_BINARY_DIR}/marbex.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/marbex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)
install(FILES LICENSE DESTINATION ${MARBEX_DOC_DIR} COMPONENT manual)
