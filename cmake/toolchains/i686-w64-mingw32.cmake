# Cross-builds the 32-bit Windows DLLs with the i686 mingw-w64 compilers
# (Debian: g++-mingw-w64-i686), tested under Wine (Debian: wine, wine32).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SQUEEZE_MINGW_PREFIX i686-w64-mingw32)
set(SQUEEZE_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
