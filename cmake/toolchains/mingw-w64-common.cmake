# What both mingw-w64 toolchain files share; each sets REELPOST_MINGW_TRIPLE,
# CMAKE_SYSTEM_PROCESSOR and REELPOST_WINE_LOADER (the name of the Wine loader
# its programs run under) before including this.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model, for std::thread.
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

# Test programs (ctest, gtest_discover_tests) run under Wine in a prefix of
# the build's own, so a run never touches the user's ~/.wine: the loader
# itself (Debian keeps it in /usr/lib/wine), not the chooser script on PATH.
if(EXISTS /usr/lib/wine/${REELPOST_WINE_LOADER})
  set(REELPOST_WINE /usr/lib/wine/${REELPOST_WINE_LOADER})
else()
  set(REELPOST_WINE ${REELPOST_WINE_LOADER})
endif()
set(REELPOST_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix"
    CACHE PATH "Wine prefix the test programs run in")
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEPREFIX=${REELPOST_WINE_PREFIX} WINEDEBUG=-all
    /bin/sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${REELPOST_WINE})
