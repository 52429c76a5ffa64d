# Cross-builds the 32-bit Windows DLLs with the i686 mingw-w64 compilers
# (Debian: g++-mingw-w64-i686). Programs built with it run under Wine when
# Wine is installed: it is the cross-compiling emulator that CTest uses.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(SQUEEZE_MINGW_PREFIX i686-w64-mingw32)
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
find_program(SQUEEZE_WINE wine)
if(SQUEEZE_WINE)
  set(SQUEEZE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=${SQUEEZE_WINEPREFIX} WINEDEBUG=-all
      "WINEDLLOVERRIDES=mscoree,mshtml=" ${SQUEEZE_WINE})
endif()
