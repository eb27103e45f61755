# What a host needs from an installation: the shared library, its header, a
# CMake package (find_package(Reelpost) gives Reelpost::Reelpost) and a
# pkg-config file. The programs install themselves from tools/.
include(CMakePackageConfigHelpers)

set(REELPOST_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Reelpost)
set(REELPOST_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS Reelpost EXPORT ReelpostTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/reelpost/reelpost.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/reelpost)

# Windows hosts take the header, the import library or the .def file
# (cmake/package_windows.cmake); the CMake and pkg-config packages are for
# Linux hosts.
if(WIN32)
  return()
endif()

install(EXPORT ReelpostTargets NAMESPACE Reelpost:: FILE ReelpostTargets.cmake
        DESTINATION ${REELPOST_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ReelpostConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/ReelpostConfig.cmake
                              INSTALL_DESTINATION ${REELPOST_CMAKE_PACKAGE_DIR})
# The library's interface is the slot tables of the header; they are only
# ever extended within a major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ReelpostConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ReelpostConfig.cmake
              ${PROJECT_BINARY_DIR}/ReelpostConfigVersion.cmake
        DESTINATION ${REELPOST_CMAKE_PACKAGE_DIR})

# The .pc file finds its prefix from its own place, so an installation can
# be moved (or made with cmake --install --prefix) and still be right.
if(IS_ABSOLUTE "${REELPOST_PKGCONFIG_DIR}")
  set(REELPOST_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH REELPOST_PC_UP "/root/${REELPOST_PKGCONFIG_DIR}" "/root")
  string(REGEX REPLACE "/$" "" REELPOST_PC_UP "${REELPOST_PC_UP}")
  set(REELPOST_PC_PREFIX "\${pcfiledir}/${REELPOST_PC_UP}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/reelpost.pc.in ${PROJECT_BINARY_DIR}/reelpost.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/reelpost.pc DESTINATION ${REELPOST_PKGCONFIG_DIR})
