# The Windows host programs, tests and tool (preset windows-i686): they use
# std::thread, which needs the posix thread model.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
