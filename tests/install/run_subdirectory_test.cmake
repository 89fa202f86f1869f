# Driver of install_subdirectory_test (cmake -P): builds the project of
# subdirectory/, which adds this source tree with add_subdirectory, with
# GoogleTest and Google Benchmark hidden from it, and checks that its program
# compresses as the marbex program does.
include(${CMAKE_CURRENT_LIST_DIR}/helpers.cmake)
require_defined(SOURCE_DIR TEST_DIR WORK_DIR GENERATOR C_COMPILER CXX_COMPILER PROGRAM)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
build_consumer(${TEST_DIR}/subdirectory ${WORK_DIR}/build -DMARBEX_SOURCE_DIR=${SOURCE_DIR}
               -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
compare_with_program(${WORK_DIR}/build/cpp_consumer ${PROGRAM} ${WORK_DIR})
file(REMOVE_RECURSE ${WORK_DIR})
