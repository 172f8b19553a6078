# The tool's manual page zivudurod(1), made from its own help by help2man
# (needed by make package; without help2man no page is made), and its bash
# completion. Included by install.cmake when the tool is built.
find_program(ZIVUDUROD_HELP2MAN help2man)
find_program(ZIVUDUROD_PYTHON3 NAMES python3)
# Packages carry the page compressed.
option(ZIVUDUROD_MANPAGE_GZIP "Install the manual page gzip-compressed" OFF)

if(ZIVUDUROD_HELP2MAN AND ZIVUDUROD_PYTHON3 AND NOT CMAKE_CROSSCOMPILING)
  set(_zv_man "${PROJECT_BINARY_DIR}/zivudurod.1")
  set(_zv_man_script "${PROJECT_SOURCE_DIR}/tools/cli/make_manpage.py")
  add_custom_command(OUTPUT "${_zv_man}"
    COMMAND ${ZIVUDUROD_PYTHON3} ${_zv_man_script} $<TARGET_FILE:zivudurod_cli> ${ZIVUDUROD_HELP2MAN} ${_zv_man}
    DEPENDS zivudurod_cli ${_zv_man_script}
    COMMENT "Writing the manual page zivudurod.1")
  set(_zv_man_installed "${_zv_man}")
  if(ZIVUDUROD_MANPAGE_GZIP)
    set(_zv_man_installed "${_zv_man}.gz")
    add_custom_command(OUTPUT "${_zv_man_installed}"
      COMMAND gzip -9nc ${_zv_man} > ${_zv_man_installed}
      DEPENDS "${_zv_man}")
  endif()
  add_custom_target(zivudurod_manpage ALL DEPENDS "${_zv_man_installed}")
  install(FILES "${_zv_man_installed}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()

install(FILES "${PROJECT_SOURCE_DIR}/tools/cli/zivudurod.bash"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME zivudurod COMPONENT tools)
