# Driver of the consumer tests (cmake -P). STEP is one of:
#   install       stage the build tree's install under STAGE and check its files
#   find_package  configure, build and run the consumer through the CMake package
#   pkg-config    compile, link and run the consumer with the flags of zivudurod.pc

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

function(expect_file path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "missing in the staged install: ${path}")
  endif()
endfunction()

# Built programs run through EMULATOR when cross-compiling.
string(REPLACE "|" ";" emulator "${EMULATOR}")
function(run_built program)
  run(${emulator} "${program}" ${ARGN})
  set(RUN_OUTPUT "${RUN_OUTPUT}" PARENT_SCOPE)
endfunction()
set(toolchain_args "")
if(TOOLCHAIN)
  set(toolchain_args "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()

set(libdir "${STAGE}/${LIBDIR}")
# A library built with sanitizers needs their runtime in the program too.
set(san_flags "")
if(SANITIZE)
  set(san_flags -fsanitize=address,undefined)
endif()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE "${STAGE}")
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${STAGE}")
  foreach(f
      "${STAGE}/include/zivudurod.h"
      "${STAGE}/include/zivudurod.hpp"
      "${STAGE}/include/zivudurod/config.h"
      "${STAGE}/include/zivudurod/recording.hpp"
      "${STAGE}/include/zivudurod/parser.h"
      "${libdir}/pkgconfig/zivudurod.pc"
      "${libdir}/cmake/zivudurod/zivudurodConfig.cmake"
      "${libdir}/cmake/zivudurod/zivudurodConfigVersion.cmake"
      "${libdir}/cmake/zivudurod/zivudurodTargets.cmake")
    expect_file("${f}")
  endforeach()
  file(MAKE_DIRECTORY "${WORK}")
  run_built("${FRAME_GEN}" "${WORK}/frame.bin" "${WORK}/frame.expected")
  if(NOT SHARED)
    expect_file("${libdir}/libzivudurod.a")
    return()
  endif()
  expect_file("${libdir}/libzivudurod.so.${VERSION}")
  # The SONAME chain: lib.so -> lib.so.MAJOR -> lib.so.VERSION
  foreach(pair "libzivudurod.so=libzivudurod.so.${SOVERSION}"
               "libzivudurod.so.${SOVERSION}=libzivudurod.so.${VERSION}")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 link)
    list(GET pair 1 target)
    if(NOT IS_SYMLINK "${libdir}/${link}")
      message(FATAL_ERROR "${libdir}/${link} is not a symbolic link")
    endif()
    file(READ_SYMLINK "${libdir}/${link}" points_to)
    if(NOT points_to STREQUAL target)
      message(FATAL_ERROR "${link} points to ${points_to}, expected ${target}")
    endif()
  endforeach()
  # The installed tool must find the installed library on its own.
  if(EXISTS "${STAGE}/${BINDIR}/zivudurod")
    run_built("${STAGE}/${BINDIR}/zivudurod" --version)
    if(NOT RUN_OUTPUT MATCHES "${VERSION}")
      message(FATAL_ERROR "installed tool reports '${RUN_OUTPUT}', expected ${VERSION}")
    endif()
  endif()

elseif(STEP STREQUAL "find_package")
  set(build "${WORK}/find_package")
  file(REMOVE_RECURSE "${build}")
  run(${CMAKE_COMMAND} -S "${PROJECT_DIR}" -B "${build}" -G "${GENERATOR}" ${toolchain_args}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${STAGE}
      -DZIVUDUROD_EXPECTED_VERSION=${VERSION}
      "-DCMAKE_CXX_FLAGS=${san_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${san_flags}")
  run(${CMAKE_COMMAND} --build "${build}")
  run_built("${build}/consumer" "${WORK}/frame.bin" "${WORK}/frame.expected")
  run_built("${build}/modern" "${WORK}/frame.bin" "${WORK}/frame.expected")

elseif(STEP STREQUAL "pkg-config")
  find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
  set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
  run(${PKG_CONFIG} --modversion zivudurod)
  string(STRIP "${RUN_OUTPUT}" modversion)
  if(NOT modversion STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config reports version ${modversion}, expected ${VERSION}")
  endif()
  # A static library brings its own dependencies through Libs.private.
  set(static_flag "")
  if(NOT SHARED)
    set(static_flag --static)
    run(${PKG_CONFIG} --libs --static zivudurod)
    if(NOT RUN_OUTPUT MATCHES "pthread")
      message(FATAL_ERROR "pkg-config --static --libs gives '${RUN_OUTPUT}': the thread library is missing")
    endif()
  endif()
  run(${PKG_CONFIG} --cflags --libs ${static_flag} zivudurod)
  separate_arguments(flags UNIX_COMMAND "${RUN_OUTPUT}")
  run(${PKG_CONFIG} --variable=libdir zivudurod)
  string(STRIP "${RUN_OUTPUT}" pc_libdir)
  set(build "${WORK}/pkg-config")
  file(REMOVE_RECURSE "${build}")
  file(MAKE_DIRECTORY "${build}")
  run(${CXX} -std=c++11 -Wall -Wextra ${san_flags} "${PROJECT_DIR}/consumer.cpp" -o "${build}/consumer"
      ${flags} "-Wl,-rpath,${pc_libdir}")
  run_built("${build}/consumer" "${WORK}/frame.bin" "${WORK}/frame.expected")
  run(${CXX} -std=c++17 -Wall -Wextra ${san_flags} "${PROJECT_DIR}/modern.cpp" -o "${build}/modern"
      ${flags} "-Wl,-rpath,${pc_libdir}")
  run_built("${build}/modern" "${WORK}/frame.bin" "${WORK}/frame.expected")

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
