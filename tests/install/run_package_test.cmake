# Driver of the consumer half of scripts/package.sh (cmake -P): the Debian
# packages unpacked into ROOT serve the same consumers as an installed tree.
include(${CMAKE_CURRENT_LIST_DIR}/helpers.cmake)
require_defined(ROOT LIBDIR WORK_DIR TEST_DIR GENERATOR C_COMPILER CXX_COMPILER READELF VERSION ABI_VERSION)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
consume_prefix(${ROOT}/usr ${LIBDIR} ${WORK_DIR})
file(REMOVE_RECURSE ${WORK_DIR})
