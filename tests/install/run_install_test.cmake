# Driver of install_test (cmake -P): install, build the consumer project
# against the installed copy, run its programs, and compare a file that the
# installed library compresses with the one the installed program writes.
foreach(var BUILD_DIR CONSUMER_DIR WORK_DIR GENERATOR C_COMPILER CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${shown}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(installed bin/marbex include/marbex/marbex.hpp include/marbex/marbex.h share/man/man1/marbex.1)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
file(GLOB_RECURSE packages ${prefix}/*/MarbexConfig.cmake ${prefix}/*/marbex.pc ${prefix}/*/libmarbex.a
     ${prefix}/*/libmarbex.so)
list(LENGTH packages found)
if(NOT found EQUAL 4)
  message(FATAL_ERROR "expected the package files and both libraries, found: ${packages}")
endif()
# Nothing internal may leak into the installed headers.
file(GLOB headers ${prefix}/include/marbex/*)
foreach(h ${headers})
  file(STRINGS ${h} internal REGEX "#include \"(app|codec|common|context|dmc|mixing)/")
  if(internal)
    message(FATAL_ERROR "${h} includes internal headers: ${internal}")
  endif()
endforeach()

# The consumer finds everything through the prefix alone.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

set(sample ${WORK_DIR}/sample.txt)
string(REPEAT "installed copies compress like the program does, byte for byte.\n" 500 text)
file(WRITE ${sample} "${text}")
run(${WORK_DIR}/build/cpp_consumer ${sample} ${WORK_DIR}/library.mbx)
run(${prefix}/bin/marbex -s0 -m1 ${sample} ${WORK_DIR}/program.mbx)
file(SHA256 ${WORK_DIR}/library.mbx library_hash)
file(SHA256 ${WORK_DIR}/program.mbx program_hash)
if(NOT library_hash STREQUAL program_hash)
  message(FATAL_ERROR "the installed library and program compress differently")
endif()
run(${WORK_DIR}/build/c_static_consumer)
if(EXISTS ${WORK_DIR}/build/c_pkgconfig_consumer)
  run(${WORK_DIR}/build/c_pkgconfig_consumer)
else()
  message(STATUS "pkg-config not found: its consumer was not built")
endif()
# The manual page is installed where man finds it.
file(READ ${prefix}/share/man/man1/marbex.1 page)
if(NOT page MATCHES "\\.TH MARBEX 1")
  message(FATAL_ERROR "the installed manual page is not marbex(1)")
endif()
