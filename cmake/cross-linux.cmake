# Shared part of the cross toolchain files (toolchain-<arch>.cmake): Debian's
# cross compiler for the triple, its libraries under /usr/<triple>, and
# qemu-user to run what is built (tests, generators) on this host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZIVUDUROD_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZIVUDUROD_CROSS_TRIPLE}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${CMAKE_SYSTEM_PROCESSOR} -L /usr/${ZIVUDUROD_CROSS_TRIPLE})

# Libraries and headers only from the target's tree; programs and CMake
# packages (header-only ones, GoogleTest built for the target) also from
# the prefixes the caller names.
set(CMAKE_FIND_ROOT_PATH /usr/${ZIVUDUROD_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The exported-symbols test reads the target's ELF files.
set(ZIVUDUROD_NM /usr/bin/${ZIVUDUROD_CROSS_TRIPLE}-nm CACHE FILEPATH "nm that reads the target's objects")
