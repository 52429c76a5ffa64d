# Exports of __stdcall functions by their plain names, as 32-bit Windows
# hosts expect them (CRC32_Calc, not CRC32_Calc@12).
#
# The module-definition file lists the decorated symbols and --kill-at
# strips the decoration from the exported names. The import library that
# the linker writes alongside would then name the plain symbols too, which
# C callers of __stdcall functions never reference, so it is written again
# by dlltool: decorated symbols that import the plain names.
function(squeeze_export_plain_names target def_file)
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "CMAKE_DLLTOOL is not set: the toolchain file names dlltool")
  endif()
  set(def ${CMAKE_CURRENT_SOURCE_DIR}/${def_file})
  target_sources(${target} PRIVATE ${def})
  set_target_properties(${target} PROPERTIES PREFIX "" LINK_DEPENDS ${def})
  target_link_options(${target} PRIVATE -Wl,--kill-at)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${def}
            --dllname $<TARGET_FILE_NAME:${target}> --output-lib $<TARGET_LINKER_FILE:${target}>
    VERBATIM)
endfunction()
