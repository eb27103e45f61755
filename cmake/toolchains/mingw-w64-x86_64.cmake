# Windows x86-64 with Debian's mingw-w64, the test programs run by Wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(REELPOST_MINGW_TRIPLE x86_64-w64-mingw32)
set(REELPOST_WINE_LOADER wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
