# Exports by their plain names, as Windows hosts expect them (CRC32_Calc,
# not CRC32_Calc@12).
#
# The module-definition file lists the symbols of the 32-bit build, whose
# __stdcall functions carry the size of their arguments (CRC32_Calc@12), and
# --kill-at strips that decoration from the exported names. The import
# library that the linker writes alongside would then name the plain
# symbols too, which C callers of __stdcall functions never reference, so
# it is written again by dlltool: decorated symbols that import the plain
# names.
#
# x64 has one calling convention and no decoration: the 64-bit build links
# with a copy of the file whose names are stripped of it.
function(squeeze_export_plain_names target def_file)
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "CMAKE_DLLTOOL is not set: the toolchain file names dlltool")
  endif()
  set(def ${CMAKE_CURRENT_SOURCE_DIR}/${def_file})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    file(READ ${def} text)
    string(REGEX REPLACE "([A-Za-z_][A-Za-z0-9_]*)@[0-9]+" "\\1" text "${text}")
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${def_file})
    set(old "")
    if(EXISTS ${def})
      file(READ ${def} old)
    endif()
    if(NOT old STREQUAL text)  # unchanged, it does not relink
      file(WRITE ${def} "${text}")
    endif()
  endif()
  target_sources(${target} PRIVATE ${def})
  set_target_properties(${target} PROPERTIES PREFIX "" LINK_DEPENDS ${def})
  target_link_options(${target} PRIVATE -Wl,--kill-at)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${def}
            --dllname $<TARGET_FILE_NAME:${target}> --output-lib $<TARGET_LINKER_FILE:${target}>
    VERBATIM)
endfunction()
