# cmake -P script behind the install test; see CMakeLists.txt for the inputs.
function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

# Runs a built host against a fresh emulator: it must sign in, upload and
# print the watch page of the new video.
function(upload_with_host what host)
  set(data ${WORK_DIR}/emulator-${what})
  file(WRITE ${WORK_DIR}/cut.mp4 "not really a video, but bytes to upload")
  set(script "eval \"$(\"${EMULATOR}\" --detach --data '${data}')\" || exit 9
REELPOST_PASSWORD=demo-password '${host}' demo@reelpost.test '${WORK_DIR}/cut.mp4'
status=$?
kill \"$REELPOST_EMULATOR_PID\"
exit $status")
  run_step("uploading with the ${what} host" bash -c "${script}")
  # The emulator's watch host is its own page server, 127.0.0.1:<API port>.
  if(NOT step_output MATCHES "^http://127\\.0\\.0\\.1:[0-9]+/watch\\?v=[A-Za-z0-9_-]+\n$")
    message(FATAL_ERROR "the ${what} host printed '${step_output}', expected a watch page")
  endif()
endfunction()

# The README's snippets are cut from the example, so they cannot drift.
function(expect_readme_holds_snippets)
  file(READ ${README} readme)
  file(READ ${HOST_SOURCE_DIR}/main.cpp example)
  foreach(name progress-sink failure upload)
    string(REGEX MATCH "// \\[${name}\\]\n(.*)// \\[/${name}\\]" found "${example}")
    string(REGEX REPLACE ".*// \\[${name}\\]\n" "" snippet "${found}")
    string(REGEX REPLACE "[ ]*// \\[/${name}\\].*" "" snippet "${snippet}")
    string(FIND "${readme}" "${snippet}" at)
    if(snippet STREQUAL "" OR at EQUAL -1)
      message(FATAL_ERROR "README.md does not hold the '${name}' snippet of the minimal host")
    endif()
  endforeach()
endfunction()

expect_readme_holds_snippets()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run_step("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(installed include/reelpost/reelpost.h ${LIBDIR}/libReelpost.so
        ${LIBDIR}/cmake/Reelpost/ReelpostConfig.cmake
        ${LIBDIR}/cmake/Reelpost/ReelpostConfigVersion.cmake ${LIBDIR}/pkgconfig/reelpost.pc)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "cmake --install did not install ${installed}")
  endif()
endforeach()

# find_package route: only the scratch prefix is searched.
run_step("configuring the host"
         ${CMAKE_COMMAND} -S ${HOST_SOURCE_DIR} -B ${WORK_DIR}/host-build -G ${GENERATOR}
         -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
         -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}")
string(FIND "${step_output}" "found in ${prefix}/" found_at)
if(found_at EQUAL -1)
  message(FATAL_ERROR "the host did not find Reelpost in the scratch prefix:\n${step_output}")
endif()
run_step("building the host" ${CMAKE_COMMAND} --build ${WORK_DIR}/host-build)
upload_with_host("find_package" ${WORK_DIR}/host-build/minimal_host)

# pkg-config route.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
run_step("pkg-config" ${PKG_CONFIG} --cflags --libs reelpost)
string(STRIP "${step_output}" pkg_flags)
separate_arguments(pkg_flags UNIX_COMMAND "${pkg_flags}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
run_step("compiling the host with pkg-config flags"
         ${CXX} -std=c++17 ${extra} ${HOST_SOURCE_DIR}/main.cpp ${pkg_flags}
         -o ${WORK_DIR}/pkg-config-host)
# Linked through pkg-config, the program has no rpath: it finds the library
# through LD_LIBRARY_PATH.
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
upload_with_host("pkg-config" ${WORK_DIR}/pkg-config-host)
