# What both Windows cross builds share; the toolchain files of the two
# processors set SQUEEZE_MINGW_PREFIX and SQUEEZE_WINE_NAMES, then include
# this. Programs built with them run under Wine when Wine is installed: it
# is the cross-compiling emulator that CTest uses.
set(CMAKE_SYSTEM_NAME Windows)

# The Win32 thread model. The POSIX one links a thread library into the
# DLLs that takes a thread-local storage slot when they load and aborts the
# process when it cannot; squeeze.dll must fail its load instead.
set(CMAKE_C_COMPILER ${SQUEEZE_MINGW_PREFIX}-gcc-win32)
set(CMAKE_CXX_COMPILER ${SQUEEZE_MINGW_PREFIX}-g++-win32)
set(CMAKE_RC_COMPILER ${SQUEEZE_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${SQUEEZE_MINGW_PREFIX}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${SQUEEZE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine in a prefix of the build folder's own, quiet, and without a display:
# a message box then returns at once instead of waiting for a click.
find_program(SQUEEZE_WINE NAMES ${SQUEEZE_WINE_NAMES} PATHS /usr/lib/wine /usr/lib64/wine)
if(SQUEEZE_WINE)
  set(SQUEEZE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=${SQUEEZE_WINEPREFIX} WINEDEBUG=-all
      "WINEDLLOVERRIDES=mscoree,mshtml=" ${SQUEEZE_WINE})
endif()
