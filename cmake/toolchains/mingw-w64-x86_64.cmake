# Windows x86-64 with Debian's mingw-w64 (posix thread model, for std::thread),
# the test programs run by Wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(REELPOST_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${REELPOST_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${REELPOST_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${REELPOST_MINGW_TRIPLE}-windres)

# Only the target's headers and libraries; programs come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${REELPOST_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime, libgcc and winpthreads linked in: the DLL and the programs
# import nothing but system DLLs, so they run wherever they are copied.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs (ctest, gtest_discover_tests) run under wine64 in a prefix of
# the build's own, so a run never touches the user's ~/.wine.
set(REELPOST_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix"
    CACHE PATH "Wine prefix the test programs run in")
if(EXISTS /usr/lib/wine/wine64)
  set(REELPOST_WINE64 /usr/lib/wine/wine64)
else()
  set(REELPOST_WINE64 wine64)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEPREFIX=${REELPOST_WINE_PREFIX} WINEDEBUG=-all ${REELPOST_WINE64})
