# smstag.dll (preset windows-i686-dll): the win32 thread model, whose runtime
# imports only kernel32 and msvcrt functions that Windows XP SP3 has.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
