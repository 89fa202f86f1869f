# libmarbex: the core is compiled once, as position-independent objects with
# hidden visibility, and archived or linked from there:
#   marbex_core    internal static archive for the program, the tests, the
#                  examples and the benchmarks (reaches the internal headers)
#   marbex_static  libmarbex.a, installed    (MARBEX_BUILD_STATIC)
#   marbex_shared  libmarbex.so, installed   (MARBEX_BUILD_SHARED)
# Only the symbols of include/marbex are visible from libmarbex.so.
#
# Without a choice both libraries are built; a parent project's
# BUILD_SHARED_LIBS picks one of them, as it does for its own libraries.
if(DEFINED BUILD_SHARED_LIBS)
  if(BUILD_SHARED_LIBS)
    set(marbex_shared_default ON)
    set(marbex_static_default OFF)
  else()
    set(marbex_shared_default OFF)
    set(marbex_static_default ON)
  endif()
else()
  set(marbex_shared_default ON)
  set(marbex_static_default ON)
endif()
option(MARBEX_BUILD_SHARED "Build and install the shared library libmarbex.so" ${marbex_shared_default})
option(MARBEX_BUILD_STATIC "Build and install the static library libmarbex.a" ${marbex_static_default})

include(GNUInstallDirs)
set(MARBEX_PUBLIC_INCLUDES $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                           $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

add_library(marbex_objects OBJECT ${MARBEX_CORE_SOURCES} ${MARBEX_API_SOURCES})
target_include_directories(marbex_objects PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include
                                                  ${PROJECT_BINARY_DIR}/include)
set_target_properties(marbex_objects PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
                                                VISIBILITY_INLINES_HIDDEN ON)

add_library(marbex_core STATIC $<TARGET_OBJECTS:marbex_objects>)
target_include_directories(marbex_core PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include
                                              ${PROJECT_BINARY_DIR}/include)

# What the C++ compiler driver links beyond the C driver (libstdc++ and libm
# with gcc): a program linked by a C compiler needs it to use libmarbex.a.
# The same list goes into the pkg-config file's Libs.private.
set(MARBEX_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
  list(REMOVE_ITEM MARBEX_CXX_RUNTIME ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
endif()
list(REMOVE_DUPLICATES MARBEX_CXX_RUNTIME)

set(MARBEX_INSTALLED_LIBRARIES)
if(MARBEX_BUILD_STATIC)
  add_library(marbex_static STATIC $<TARGET_OBJECTS:marbex_objects>)
  target_include_directories(marbex_static PUBLIC ${MARBEX_PUBLIC_INCLUDES})
  foreach(runtime_library IN LISTS MARBEX_CXX_RUNTIME)
    target_link_libraries(marbex_static INTERFACE "$<$<NOT:$<LINK_LANGUAGE:CXX>>:${runtime_library}>")
  endforeach()
  set_target_properties(marbex_static PROPERTIES OUTPUT_NAME marbex EXPORT_NAME marbex_static)
  add_library(Marbex::marbex_static ALIAS marbex_static)
  list(APPEND MARBEX_INSTALLED_LIBRARIES marbex_static)
endif()
if(MARBEX_BUILD_SHARED)
  add_library(marbex_shared SHARED $<TARGET_OBJECTS:marbex_objects>)
  target_include_directories(marbex_shared PUBLIC ${MARBEX_PUBLIC_INCLUDES})
  # The file name carries the ABI and the release: libmarbex.so.1.1.65.1 for
  # ABI 1 in release 1.65.1, with the soname libmarbex.so.1.
  set_target_properties(marbex_shared PROPERTIES
    OUTPUT_NAME marbex EXPORT_NAME marbex
    VERSION ${MARBEX_ABI_VERSION}.${PROJECT_VERSION} SOVERSION ${MARBEX_ABI_VERSION})
  add_library(Marbex::marbex ALIAS marbex_shared)
  list(APPEND MARBEX_INSTALLED_LIBRARIES marbex_shared)
elseif(MARBEX_BUILD_STATIC)
  add_library(Marbex::marbex ALIAS marbex_static)
endif()
# A consumer that sets no language level gets the one <marbex/marbex.hpp>
# needs for its C++ sources (C++17; the std::span overloads come with C++20).
foreach(library IN LISTS MARBEX_INSTALLED_LIBRARIES)
  target_compile_features(${library} INTERFACE cxx_std_17)
endforeach()
