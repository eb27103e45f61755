# The Windows distribution, reelpost-<version>-win64.zip (cpack in the build
# folder): what the install rules put in bin/, include/ and lib/ (the DLL,
# reelpost.exe, the header, the import library and the .def file) and a
# short README.
configure_file(${CMAKE_CURRENT_LIST_DIR}/README-windows.txt.in ${PROJECT_BINARY_DIR}/README-windows.txt
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/README-windows.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME reelpost)
set(CPACK_PACKAGE_VENDOR Reelpost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME reelpost-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
# Debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)
include(CPack)
