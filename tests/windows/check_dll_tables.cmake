# Checks the export and import tables of squeeze.dll and checksum.dll, as
# objdump -p shows them:
#   squeeze.dll exports PACK_DLL_ReadHeaderEx, PACK_DLL_Decompress and
#   PACK_DLL_Compress at ordinals 1, 2, 3 and nothing else; checksum.dll
#   exports CRC32_Calc and nothing else (no decorated names);
#   squeeze.dll imports CRC32_Calc by name from checksum.dll; both import
#   nothing but system DLLs besides.
# Run with -DOBJDUMP=... -DSQUEEZE_DLL=... -DCHECKSUM_DLL=... -P.
cmake_minimum_required(VERSION 3.25)

set(failures "")

function(read_tables dll out_exports out_imports)
  execute_process(COMMAND ${OBJDUMP} -p ${dll} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${dll} failed")
  endif()
  # Brackets would keep list elements together: the text has none after this.
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "<" text "${text}")
  string(REPLACE "]" ">" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(section "")
  set(exports "")
  set(imports "")
  set(dll_name "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^<Ordinal/Name Pointer> Table")
      set(section exports)
    elseif(line MATCHES "^[ \t]*DLL Name: (.+)$")
      set(section imports)
      string(TOLOWER "${CMAKE_MATCH_1}" dll_name)
      list(APPEND imports "${dll_name}")
    elseif(line MATCHES "^[A-Z]")
      set(section "")
    elseif(section STREQUAL "exports" AND line MATCHES "^[ \t]+< *([0-9]+)> (.+)$")
      math(EXPR ordinal "${CMAKE_MATCH_1} + 1")
      list(APPEND exports "${ordinal}:${CMAKE_MATCH_2}")
    elseif(section STREQUAL "imports" AND line MATCHES "^\t[0-9a-f]+\t *[0-9]+ +([A-Za-z_][A-Za-z0-9_@?$]*)$")
      list(APPEND imports "${dll_name}!${CMAKE_MATCH_1}")
    elseif(section STREQUAL "imports" AND line MATCHES "^\t[0-9a-f]+\t *<none> +([0-9a-f]+)")
      list(APPEND imports "${dll_name}!#${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(SORT exports)
  set(${out_exports} "${exports}" PARENT_SCOPE)
  set(${out_imports} "${imports}" PARENT_SCOPE)
endfunction()

function(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    set(failures "${failures}\n  ${what}:\n    expected: ${expected}\n    actual:   ${actual}" PARENT_SCOPE)
  endif()
endfunction()

# The DLLs an import table names, and what it imports from the given one.
function(imported_dlls imports out)
  set(dlls "")
  foreach(entry IN LISTS imports)
    if(NOT entry MATCHES "!")
      list(APPEND dlls "${entry}")
    endif()
  endforeach()
  list(SORT dlls)
  set(${out} "${dlls}" PARENT_SCOPE)
endfunction()

function(imported_from imports dll out)
  set(names "")
  foreach(entry IN LISTS imports)
    if(entry MATCHES "^${dll}!(.+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

read_tables(${SQUEEZE_DLL} squeeze_exports squeeze_imports)
expect("squeeze.dll exports" "${squeeze_exports}"
       "1:PACK_DLL_ReadHeaderEx;2:PACK_DLL_Decompress;3:PACK_DLL_Compress")
imported_dlls("${squeeze_imports}" dlls)
expect("DLLs squeeze.dll imports from" "${dlls}" "checksum.dll;kernel32.dll;msvcrt.dll;user32.dll")
imported_from("${squeeze_imports}" "checksum\\.dll" names)
expect("imports of squeeze.dll from checksum.dll" "${names}" "CRC32_Calc")

read_tables(${CHECKSUM_DLL} checksum_exports checksum_imports)
expect("checksum.dll exports" "${checksum_exports}" "1:CRC32_Calc")
imported_dlls("${checksum_imports}" dlls)
expect("DLLs checksum.dll imports from" "${dlls}" "kernel32.dll;msvcrt.dll")

if(failures)
  message(FATAL_ERROR "DLL tables differ:${failures}")
endif()
message(STATUS "squeeze.dll exports ${squeeze_exports}; imports CRC32_Calc from checksum.dll by name")
