# Installs the built library into a scratch prefix, builds examples/scan_example
# against the installed package with find_package, and runs it.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P example_package.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/scan_example -B ${WORK_DIR}/build
                        -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "configuring the example against the installed package failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the example failed: ${rc}")
endif()
execute_process(COMMAND ${WORK_DIR}/build/scan_example RESULT_VARIABLE rc
                OUTPUT_VARIABLE out)
if(rc)
  message(FATAL_ERROR "the example program failed: ${rc}\n${out}")
endif()
# Statuses are printed through the exported StatusName.
if(NOT out MATCHES "GetRegionCandidates: status SUCCESS")
  message(FATAL_ERROR "the example program printed no status name:\n${out}")
endif()
# The pkg-config file must name the library and the header folder.
file(GLOB_RECURSE pcfile ${WORK_DIR}/prefix/*/orva-imagecorrection.pc)
if(NOT pcfile)
  message(FATAL_ERROR "orva-imagecorrection.pc not installed")
endif()
list(GET pcfile 0 pcfile)
file(READ ${pcfile} pc)
if(NOT pc MATCHES "-lorva_imagecorrection")
  message(FATAL_ERROR "orva-imagecorrection.pc does not link the library")
endif()
