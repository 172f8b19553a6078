# Debian packages with CPack (make package): libzivudurod1 (the shared
# library), libzivudurod-dev (headers, CMake package, pkg-config file),
# zivudurod (the tool, its manual page and bash completion) and
# python3-zivudurod. Configure with -DCMAKE_INSTALL_PREFIX=/usr
# -DCMAKE_SKIP_INSTALL_RPATH=ON -DZIVUDUROD_MANPAGE_GZIP=ON and build the
# `package` target; scripts/package_check.sh does that and tries them.
set(_zv_maintainer "zivudurod maintainers <maintainers@users.noreply.c-seed-abe5dcbf.example>")

# Python: the package beside Debian's other Python 3 modules.
if(TARGET zivudurod_python)
  set(ZIVUDUROD_PYTHON_INSTALL_DIR "lib/python3/dist-packages"
      CACHE STRING "Where the Python package is installed, relative to the prefix")
  install(TARGETS zivudurod_python LIBRARY DESTINATION ${ZIVUDUROD_PYTHON_INSTALL_DIR}/zivudurod COMPONENT python)
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/python/zivudurod/" DESTINATION ${ZIVUDUROD_PYTHON_INSTALL_DIR}/zivudurod
    COMPONENT python FILES_MATCHING PATTERN "*.py" PATTERN "*.pyi" PATTERN "py.typed")
endif()

# Each package carries the copyright file and a changelog Debian's tools
# expect under /usr/share/doc/<package>.
set(_zv_deb_names runtime=libzivudurod1 development=libzivudurod-dev tools=zivudurod python=python3-zivudurod)
string(TIMESTAMP _zv_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(_zv_doc "${PROJECT_BINARY_DIR}/debian-doc")
foreach(_zv_pair IN LISTS _zv_deb_names)
  string(REPLACE "=" ";" _zv_pair "${_zv_pair}")
  list(GET _zv_pair 0 _zv_comp)
  list(GET _zv_pair 1 _zv_pkg)
  if(_zv_comp STREQUAL "python" AND NOT TARGET zivudurod_python)
    continue()
  endif()
  if(_zv_comp STREQUAL "tools" AND NOT TARGET zivudurod_cli)
    continue()
  endif()
  file(MAKE_DIRECTORY "${_zv_doc}/${_zv_pkg}")
  file(WRITE "${_zv_doc}/${_zv_pkg}/changelog"
    "${_zv_pkg} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}.\n\n"
    " -- ${_zv_maintainer}  ${_zv_date}\n")
  execute_process(COMMAND gzip -9nf "${_zv_doc}/${_zv_pkg}/changelog")
  install(FILES "${PROJECT_SOURCE_DIR}/cmake/debian/copyright" "${_zv_doc}/${_zv_pkg}/changelog.gz"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_zv_pkg} COMPONENT ${_zv_comp})
  string(TOUPPER "${_zv_comp}" _zv_COMP)
  set(CPACK_DEBIAN_${_zv_COMP}_PACKAGE_NAME ${_zv_pkg})
  list(APPEND _zv_components ${_zv_comp})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zivudurod)
set(CPACK_PACKAGE_VENDOR "zivudurod developers")
set(CPACK_PACKAGE_CONTACT "${_zv_maintainer}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_zv_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${_zv_maintainer}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool links the library of this very build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file, and ldconfig through a trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/cmake/debian/triggers")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print('%d.%d' % sys.version_info[:2])"
  OUTPUT_VARIABLE _zv_pyver OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(_zv_pyver MATCHES "^3\\.([0-9]+)$")
  math(EXPR _zv_pynext "${CMAKE_MATCH_1} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= ${_zv_pyver}), python3 (<< 3.${_zv_pynext}), python3-numpy")
endif()

set(_zv_about "zivudurod reads the recordings of thermal cameras: single raw frames,
movie recordings (raw frames back to back) and fusion recordings (a raw
frame and a JPEG picture each). It decodes the compressed frames, indexes
recordings of any size, renders frames with palettes and contrast
settings, and measures regions in raw counts and degrees Celsius.")
# First line the synopsis; CPack indents the rest and marks empty lines.
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "library for thermal camera recordings
${_zv_about}

This package holds the shared library.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "library for thermal camera recordings - development files
${_zv_about}

This package holds the C++ headers, the CMake package and the pkg-config
file for building programs with the library.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "look into thermal camera recordings and convert them
${_zv_about}

This package holds the command-line tool zivudurod: information, PNG,
TIFF and video export, damage checks and salvage, region statistics and
a viewer in the web browser.")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python 3 module for thermal camera recordings
${_zv_about}

This package holds the Python 3 module zivudurod, which gives frames as
NumPy arrays.")

include(CPack)
cpack_add_component(runtime)
cpack_add_component(development DEPENDS runtime)
if(TARGET zivudurod_cli)
  cpack_add_component(tools DEPENDS runtime)
endif()
if(TARGET zivudurod_python)
  cpack_add_component(python)
endif()
