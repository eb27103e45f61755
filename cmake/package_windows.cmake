# The Windows distribution, reelpost-<version>-win64.zip or -win32.zip by the
# build's width (cpack in the build folder), both holding the same: what the
# install rules put in bin/, include/ and lib/ (the DLL, reelpost.exe, the
# header, the import libraries and the .def file) and a short README.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(REELPOST_WINDOWS_ARCH "x86 (32-bit)")
  set(REELPOST_WINDOWS_MACHINE x86)
  set(REELPOST_PACKAGE_PLATFORM win32)
else()
  set(REELPOST_WINDOWS_ARCH "x86-64 (64-bit)")
  set(REELPOST_WINDOWS_MACHINE x64)
  set(REELPOST_PACKAGE_PLATFORM win64)
endif()
# The exit statuses as reelpost --help prints them, so the two cannot drift.
file(STRINGS ${PROJECT_SOURCE_DIR}/tools/cli/exit_codes.h exit_lines REGEX "^ *\"  [ 0-9]")
set(REELPOST_EXIT_STATUSES "")
foreach(line IN LISTS exit_lines)
  string(REGEX REPLACE "^ *\"(.*)\\\\n\";?$" "  \\1" line "${line}")
  string(APPEND REELPOST_EXIT_STATUSES "${line}\n")
endforeach()
string(REGEX REPLACE "\n$" "" REELPOST_EXIT_STATUSES "${REELPOST_EXIT_STATUSES}")
# A Windows reader's editor expects CRLF on every line, the substituted ones
# included (configure_file's NEWLINE_STYLE leaves those as they are).
file(READ ${CMAKE_CURRENT_LIST_DIR}/README-windows.txt.in readme_windows)
string(CONFIGURE "${readme_windows}" readme_windows @ONLY)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/README-windows.txt CONTENT "${readme_windows}" @ONLY
     NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/README-windows.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME reelpost)
set(CPACK_PACKAGE_VENDOR Reelpost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME reelpost-${PROJECT_VERSION}-${REELPOST_PACKAGE_PLATFORM})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
# Debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)
include(CPack)
