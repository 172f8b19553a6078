# Installation: the shared library with its SONAME links, the public header,
# a CMake package (find_package(zivudurod) -> zivudurod::zivudurod), a
# pkg-config file and the command-line tool.
include(CMakePackageConfigHelpers)

set(ZIVUDUROD_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/zivudurod"
    CACHE STRING "Where the CMake package files are installed, relative to the prefix")

install(TARGETS zivudurod
  EXPORT zivudurodTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES "${PROJECT_SOURCE_DIR}/include/zivudurod.h" "${PROJECT_SOURCE_DIR}/include/zivudurod.hpp"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
file(GLOB _zv_public_headers "${PROJECT_SOURCE_DIR}/include/zivudurod/*.hpp" "${PROJECT_SOURCE_DIR}/include/zivudurod/*.h")
install(FILES ${_zv_public_headers}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zivudurod COMPONENT development)

install(EXPORT zivudurodTargets
  NAMESPACE zivudurod::
  DESTINATION ${ZIVUDUROD_CMAKE_DIR} COMPONENT development)
set(ZIVUDUROD_PACKAGE_STATIC OFF)
if(NOT BUILD_SHARED_LIBS)
  set(ZIVUDUROD_PACKAGE_STATIC ON)
endif()
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/zivudurodConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/zivudurodConfig.cmake"
  INSTALL_DESTINATION ${ZIVUDUROD_CMAKE_DIR})
# The major version is the SONAME: a caller built for 1.x runs on any 1.y.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/zivudurodConfigVersion.cmake"
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/zivudurodConfig.cmake"
  "${PROJECT_BINARY_DIR}/zivudurodConfigVersion.cmake"
  DESTINATION ${ZIVUDUROD_CMAKE_DIR} COMPONENT development)

# The .pc file finds the prefix from its own place, so that a staged,
# DESTDIR or relocated install reads right; absolute dirs stay as given.
set(ZIVUDUROD_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  file(RELATIVE_PATH _zv_up "/zv/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/zv")
  string(REGEX REPLACE "/$" "" _zv_up "${_zv_up}")
  set(ZIVUDUROD_PC_PREFIX "\${pcfiledir}/${_zv_up}")
endif()
foreach(_zv_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_zv_dir}}")
    set(ZIVUDUROD_PC_${_zv_dir} "${CMAKE_INSTALL_${_zv_dir}}")
  else()
    set(ZIVUDUROD_PC_${_zv_dir} "\${prefix}/${CMAKE_INSTALL_${_zv_dir}}")
  endif()
endforeach()
# Users of the static library compile with ZIVUDUROD_STATIC, as the CMake
# package's target tells its users.
set(ZIVUDUROD_PC_CFLAGS "")
if(NOT BUILD_SHARED_LIBS)
  set(ZIVUDUROD_PC_CFLAGS " -DZIVUDUROD_STATIC")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/zivudurod.pc.in"
  "${PROJECT_BINARY_DIR}/zivudurod.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/zivudurod.pc"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

if(TARGET zivudurod_cli)
  install(TARGETS zivudurod_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  include("${CMAKE_CURRENT_LIST_DIR}/tool_docs.cmake")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/package.cmake")
