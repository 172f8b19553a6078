# What the tests need beyond the build, looked for only when the tests are
# configured (ZIVUDUROD_BUILD_TESTS). A missing piece stops configuring with
# the Debian package that brings it, rather than a test that silently skips;
# `scripts/install-deps.sh --check` installs all of them.

set(_zv_missing "")
macro(_zv_need found what how)
  if(NOT ${found})
    list(APPEND _zv_missing "  ${what}: ${how}")
  endif()
endmacro()

# Every test program.
find_package(GTest QUIET)
_zv_need(GTest_FOUND "GoogleTest" "Debian package libgtest-dev")

# The fuzz targets' replay programs judge JSON with a real parser.
if(EXISTS "${PROJECT_SOURCE_DIR}/fuzz/CMakeLists.txt")
  find_package(nlohmann_json 3 QUIET)
  _zv_need(nlohmann_json_FOUND "nlohmann-json (JSON for Modern C++)" "Debian package nlohmann-json3-dev")
endif()

# Python modules, imported by the interpreter the tests run them with.
function(_zv_python_module python module result)
  set(_ok FALSE)
  if(EXISTS "${python}")
    execute_process(COMMAND "${python}" -c "import ${module}"
      RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(_rc EQUAL 0)
      set(_ok TRUE)
    endif()
  endif()
  set(${result} ${_ok} PARENT_SCOPE)
endfunction()
# The colour maps are compared with matplotlib's.
_zv_python_module(/usr/bin/python3 matplotlib _zv_has_matplotlib)
_zv_need(_zv_has_matplotlib "the Python module matplotlib" "Debian package python3-matplotlib")

if(ZIVUDUROD_BUILD_TOOLS)
  # Videos are read back with ffprobe.
  find_program(ZIVUDUROD_FFPROBE ffprobe)
  _zv_need(ZIVUDUROD_FFPROBE "ffprobe" "Debian package ffmpeg")
  # The viewer's loopback and browser tests: Node.js, playwright-core from
  # tools/viewer/package-lock.json, Debian's Chromium.
  find_program(ZIVUDUROD_NODE NAMES node nodejs)
  _zv_need(ZIVUDUROD_NODE "Node.js" "Debian package nodejs")
  set(_zv_has_playwright FALSE)
  if(EXISTS "${PROJECT_SOURCE_DIR}/tools/viewer/node_modules/playwright-core/package.json")
    set(_zv_has_playwright TRUE)
  endif()
  _zv_need(_zv_has_playwright "playwright-core in tools/viewer/node_modules"
    "`npm ci` in tools/viewer (Debian package npm)")
  set(_zv_has_chromium FALSE)
  if(EXISTS /usr/bin/chromium)
    set(_zv_has_chromium TRUE)
  endif()
  _zv_need(_zv_has_chromium "/usr/bin/chromium" "Debian package chromium")
endif()

if(ZIVUDUROD_BUILD_PYTHON)
  foreach(_zv_pair pytest:python3-pytest hypothesis:python3-hypothesis dask:python3-dask
                   distributed:python3-distributed pandas:python3-pandas
                   ensurepip:python3-venv setuptools:python3-setuptools)
    string(REPLACE ":" ";" _zv_pair "${_zv_pair}")
    list(GET _zv_pair 0 _zv_module)
    list(GET _zv_pair 1 _zv_package)
    _zv_python_module("${Python3_EXECUTABLE}" ${_zv_module} _zv_has_module)
    _zv_need(_zv_has_module "the Python module ${_zv_module}" "Debian package ${_zv_package}")
  endforeach()
endif()

if(_zv_missing)
  list(JOIN _zv_missing "\n" _zv_missing)
  message(FATAL_ERROR "The tests need what this machine lacks:\n${_zv_missing}\n"
    "`scripts/install-deps.sh --check` (run by `make check`) installs all of it. "
    "Configure with -DZIVUDUROD_BUILD_TESTS=OFF to build without the tests.")
endif()
