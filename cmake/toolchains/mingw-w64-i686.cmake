# 32-bit Windows (x86) with Debian's mingw-w64, the test programs run by
# Wine's 32-bit half (wine32:i386):
#   cmake -S . -B build-windows32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR x86)
set(REELPOST_MINGW_TRIPLE i686-w64-mingw32)
# The loader that starts 32-bit programs (wine64 cannot, and exits 0 then).
set(REELPOST_WINE_LOADER wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
