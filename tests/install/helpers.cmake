# Shared by the cmake -P drivers of this directory.

# Runs a command; stops the test with its output when it fails. The output
# is left in run_output.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${shown}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(require_defined)
  foreach(var ${ARGN})
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "${var} not set")
    endif()
  endforeach()
endfunction()

# Configures and builds a consumer project (its source, its build directory,
# cache settings...).
function(build_consumer source build)
  run(${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${ARGN})
  run(${CMAKE_COMMAND} --build ${build})
endfunction()

# The shared libraries a program or library needs (DT_NEEDED), and its soname.
function(elf_dynamic file needed_var soname_var)
  run(${READELF} -d ${file})
  string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" entries "${run_output}")
  set(needed)
  foreach(entry ${entries})
    string(REGEX REPLACE ".*\\[(.+)\\]" "\\1" name "${entry}")
    list(APPEND needed ${name})
  endforeach()
  set(soname)
  if(run_output MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
    set(soname ${CMAKE_MATCH_1})
  endif()
  set(${needed_var} "${needed}" PARENT_SCOPE)
  set(${soname_var} "${soname}" PARENT_SCOPE)
endfunction()

# A text to compress, long enough for the model to matter.
function(write_sample path)
  string(REPEAT "installed copies compress like the program does, byte for byte.\n" 500 text)
  file(WRITE ${path} "${text}")
endfunction()

# Compresses the sample with a consumer program and with the marbex program,
# -s0 -m1 both, and requires the same bytes.
function(compare_with_program consumer program work)
  write_sample(${work}/sample.txt)
  run(${consumer} ${work}/sample.txt ${work}/library.mbx)
  run(${program} -s0 -m1 ${work}/sample.txt ${work}/program.mbx)
  file(SHA256 ${work}/library.mbx library_hash)
  file(SHA256 ${work}/program.mbx program_hash)
  if(NOT library_hash STREQUAL program_hash)
    message(FATAL_ERROR "${consumer} and ${program} compress differently")
  endif()
endfunction()

# A program linked to the shared library needs libmarbex.so.N; one linked to
# the static library needs no libmarbex at all.
function(check_linkage program expect_shared)
  elf_dynamic(${program} needed soname)
  set(wanted "libmarbex.so.${ABI_VERSION}")
  list(FIND needed ${wanted} at)
  if(expect_shared AND at EQUAL -1)
    message(FATAL_ERROR "${program} does not need ${wanted}: ${needed}")
  endif()
  if(NOT expect_shared AND NOT at EQUAL -1)
    message(FATAL_ERROR "${program} should be static but needs ${wanted}")
  endif()
endfunction()

# Builds consumer/c_consumer.c with the C compiler alone and what pkg-config
# gives for marbex (the program, the directory of marbex.pc, pkg-config
# switches such as --static).
function(pkg_config_consumer program pc_dir)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  run(${PKG_CONFIG} --cflags --libs ${ARGN} marbex)
  separate_arguments(flags UNIX_COMMAND "${run_output}")
  run(${C_COMPILER} -o ${program} ${TEST_DIR}/consumer/c_consumer.c ${flags})
endfunction()

# Everything a user does with an installed tree (its prefix, its library
# directory relative to the prefix, a scratch directory): a C++ project
# through the CMake package, a C-only project through the CMake package, and
# C programs through pkg-config; shared and static library each time.
function(consume_prefix prefix libdir work)
  # CMake package, from a C++ project that sets no language level.
  build_consumer(${TEST_DIR}/consumer ${work}/cpp -DCMAKE_PREFIX_PATH=${prefix})
  check_linkage(${work}/cpp/cpp_consumer TRUE)
  check_linkage(${work}/cpp/cpp_static_consumer FALSE)
  compare_with_program(${work}/cpp/cpp_consumer ${prefix}/bin/marbex ${work})
  run(${work}/cpp/cpp_static_consumer ${work}/sample.txt ${work}/static.mbx)

  # CMake package, from a project whose only language is C.
  build_consumer(${TEST_DIR}/c_only ${work}/c -DCMAKE_PREFIX_PATH=${prefix})
  check_linkage(${work}/c/c_shared_consumer TRUE)
  check_linkage(${work}/c/c_static_consumer FALSE)
  # Both report the library's version string, which is the release's.
  foreach(program c_shared_consumer c_static_consumer)
    run(${work}/c/${program})
    if(NOT run_output MATCHES "^marbex ${VERSION} from C")
      message(FATAL_ERROR "${program} reports: ${run_output}")
    endif()
  endforeach()

  # pkg-config, by the C compiler alone: the shared library, then the static
  # one from a tree that has only it (as -DMARBEX_BUILD_SHARED=OFF installs),
  # which links only with what `--static` adds.
  if(PKG_CONFIG)
    pkg_config_consumer(${work}/pc_shared ${prefix}/${libdir}/pkgconfig)
    check_linkage(${work}/pc_shared TRUE)
    set(ENV{LD_LIBRARY_PATH} ${prefix}/${libdir})
    run(${work}/pc_shared)
    unset(ENV{LD_LIBRARY_PATH})

    set(static_prefix ${work}/static-prefix)
    file(COPY ${prefix}/ DESTINATION ${static_prefix})
    file(GLOB shared_files ${static_prefix}/${libdir}/libmarbex.so*)
    file(REMOVE ${shared_files})
    pkg_config_consumer(${work}/pc_static ${static_prefix}/${libdir}/pkgconfig --static)
    check_linkage(${work}/pc_static FALSE)
    run(${work}/pc_static)
  else()
    message(STATUS "pkg-config not found: its consumers were not built")
  endif()
endfunction()
