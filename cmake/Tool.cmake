# The installed tool: the program, its other names `unsqueeze` (acts as
# `squeeze -d`) and `sqzcat` (as `squeeze -dc`), which are symbolic links
# to it, and its manual page compressed, with the same page under the
# other names. The links are made in the build folder too, so that tests
# run the program by each name.
find_program(SQUEEZE_GZIP gzip REQUIRED)

set(squeeze_bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(squeeze_man ${PROJECT_BINARY_DIR}/man)
set(squeeze_links)
set(squeeze_man_links)
foreach(name unsqueeze sqzcat)
  list(APPEND squeeze_links ${squeeze_bin}/${name})
  list(APPEND squeeze_man_links ${squeeze_man}/${name}.1.gz)
  add_custom_command(OUTPUT ${squeeze_bin}/${name} ${squeeze_man}/${name}.1.gz
    COMMAND ${CMAKE_COMMAND} -E create_symlink squeeze ${squeeze_bin}/${name}
    COMMAND ${CMAKE_COMMAND} -E create_symlink squeeze.1.gz ${squeeze_man}/${name}.1.gz
    DEPENDS ${squeeze_man}/squeeze.1.gz
    VERBATIM)
endforeach()
# gzip -n: no name and no time stamp, so that the same page gives the
# same bytes.
add_custom_command(OUTPUT ${squeeze_man}/squeeze.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${squeeze_man}
  COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${SQUEEZE_GZIP}
          ${PROJECT_SOURCE_DIR}/cli/squeeze.1 ${squeeze_man}/squeeze.1.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/cli/squeeze.1
  VERBATIM)
add_custom_target(squeeze_links ALL DEPENDS ${squeeze_links} ${squeeze_man_links})
add_dependencies(squeeze_links squeeze_cli)

install(TARGETS squeeze_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES ${squeeze_links} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES ${squeeze_man}/squeeze.1.gz ${squeeze_man_links}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
