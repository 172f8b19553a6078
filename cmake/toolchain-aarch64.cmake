# Cross build for aarch64 (64-bit ARM, little-endian): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
# (make cross-check does this).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZIVUDUROD_CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
