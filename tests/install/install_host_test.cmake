# cmake -P script behind the install test; see CMakeLists.txt for the inputs.
function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_host_output what output)
  if(NOT output STREQUAL "categories: 0\n")
    message(FATAL_ERROR "${what} printed '${output}', expected 'categories: 0'")
  endif()
endfunction()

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
run_step("running the host" ${WORK_DIR}/host-build/reelpost_host)
expect_host_output("the find_package host" "${step_output}")

# pkg-config route.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
run_step("pkg-config" ${PKG_CONFIG} --cflags --libs reelpost)
string(STRIP "${step_output}" pkg_flags)
separate_arguments(pkg_flags UNIX_COMMAND "${pkg_flags}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
run_step("compiling the host with pkg-config flags"
         ${CXX} -std=c++20 ${extra} ${HOST_SOURCE_DIR}/main.cpp ${pkg_flags}
         -o ${WORK_DIR}/pkg-config-host)
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
run_step("running the pkg-config host" ${WORK_DIR}/pkg-config-host)
expect_host_output("the pkg-config host" "${step_output}")
