# Cross-builds the 64-bit Windows DLLs with the x86_64 mingw-w64 compilers
# (Debian: g++-mingw-w64-x86-64), tested under 64-bit Wine (Debian: wine64,
# whose loader lies in /usr/lib/wine).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SQUEEZE_MINGW_PREFIX x86_64-w64-mingw32)
set(SQUEEZE_WINE_NAMES wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
