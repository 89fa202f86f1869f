# Fails when a tracked C or C++ file differs from what .clang-format makes of
# it, and names the files. Without clang-format, or outside a git checkout,
# it reports "format check skipped" (the test is then skipped).
#   cmake -DROOT=<repository> -DCLANG_FORMAT=<program> -P check_format.cmake
# With -DPROBE=<folder> it checks the check instead: a file written badly
# into that folder must be caught (the folder is removed afterwards).
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()
if(NOT CLANG_FORMAT)
  message("format check skipped: clang-format not found (scripts/setup.sh installs it)")
  return()
endif()
set(style "--style=file:${ROOT}/.clang-format")

# Sets ${out} to the files clang-format would change, of those in `files`.
function(unformatted out)
  execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${style} ${ARGN} WORKING_DIRECTORY ${ROOT}
                  RESULT_VARIABLE status ERROR_VARIABLE report OUTPUT_QUIET)
  set(found "")
  if(NOT status EQUAL 0)
    string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: error" lines "${report}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE ":[0-9]+:[0-9]+: error$" "" file "${line}")
      list(APPEND found "${file}")
    endforeach()
    list(REMOVE_DUPLICATES found)
    if(NOT found)
      message(FATAL_ERROR "${CLANG_FORMAT} failed (${status}):\n${report}")
    endif()
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

if(PROBE)
  file(MAKE_DIRECTORY ${PROBE})
  file(WRITE ${PROBE}/probe.cpp "int  main( ){return 0;}\n")
  unformatted(found ${PROBE}/probe.cpp)
  file(REMOVE_RECURSE ${PROBE})
  if(NOT found MATCHES "probe\\.cpp")
    message(FATAL_ERROR "the format check did not catch a badly formatted file")
  endif()
  message("caught ${found}")
  return()
endif()

# The checkout must be ROOT's own, not one that merely contains it.
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${ROOT} rev-parse --show-toplevel RESULT_VARIABLE status
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "${ROOT}" root)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
  endif()
endif()
if(NOT GIT OR NOT status EQUAL 0 OR NOT top STREQUAL root)
  message("format check skipped: ${ROOT} is not a git checkout, so the tracked files are unknown")
  return()
endif()
execute_process(COMMAND ${GIT} -C ${ROOT} ls-files -- *.c *.cc *.cpp *.cxx *.h *.hh *.hpp
                OUTPUT_VARIABLE listed COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "\n$" "" listed "${listed}")
string(REPLACE "\n" ";" files "${listed}")
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "git lists no C or C++ files in ${ROOT}")
endif()
unformatted(found ${files})
if(found)
  string(REPLACE ";" "\n  " shown "${found}")
  message(FATAL_ERROR "not formatted as .clang-format says (clang-format -i fixes them):\n  ${shown}")
endif()
message("${count} tracked C and C++ files are formatted")
