# Cross build for s390x (64-bit IBM Z, big-endian): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x.cmake
# (make cross-check does this).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZIVUDUROD_CROSS_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
