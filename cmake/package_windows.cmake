# The Windows distribution, reelpost-<version>-win64.zip or -win32.zip by the
# build's width (cpack in the build folder), both holding the same: what the
# install rules put in bin/, include/ and lib/ (the DLL, reelpost.exe, the
# header, the import library and the .def file) and a short README.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(REELPOST_WINDOWS_ARCH x86)
  set(REELPOST_LIB_MACHINE x86)
  set(REELPOST_PACKAGE_PLATFORM win32)
else()
  set(REELPOST_WINDOWS_ARCH x86-64)
  set(REELPOST_LIB_MACHINE x64)
  set(REELPOST_PACKAGE_PLATFORM win64)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/README-windows.txt.in ${PROJECT_BINARY_DIR}/README-windows.txt
               @ONLY)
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
