# Installs the built library into a scratch prefix, builds examples/scan_example
# against the installed package with find_package and with pkg-config, runs
# both, and runs the installed orva-scan.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -P example_package.cmake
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
# The installed tool starts (it finds liblog through its run path).
if(WITH_TOOL)
  execute_process(COMMAND ${WORK_DIR}/prefix/bin/orva-scan --version RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc OR NOT out MATCHES "^orva-scan [0-9]+\\.[0-9]+\\.[0-9]+")
    message(FATAL_ERROR "the installed orva-scan does not run: ${rc} ${out}${err}")
  endif()
endif()
# The pkg-config file names the library and the header folder of this
# (non-default) prefix: the example compiles and runs with its flags alone.
file(GLOB_RECURSE pcfile ${WORK_DIR}/prefix/*/orva-imagecorrection.pc)
if(NOT pcfile)
  message(FATAL_ERROR "orva-imagecorrection.pc not installed")
endif()
list(GET pcfile 0 pcfile)
get_filename_component(pcdir ${pcfile} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
execute_process(COMMAND pkg-config --cflags orva-imagecorrection RESULT_VARIABLE rc
                OUTPUT_VARIABLE cflags OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND pkg-config --variable=libdir orva-imagecorrection
                OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND pkg-config --libs orva-imagecorrection
                OUTPUT_VARIABLE libs OUTPUT_STRIP_TRAILING_WHITESPACE)
if(rc OR NOT libs MATCHES "-lorva_imagecorrection")
  message(FATAL_ERROR "orva-imagecorrection.pc does not link the library: ${libs}")
endif()
string(REGEX REPLACE "^-I" "" includedir "${cflags}")
file(REAL_PATH "${includedir}" includedir)
file(REAL_PATH "${WORK_DIR}/prefix/include" want)
if(NOT includedir STREQUAL want)
  message(FATAL_ERROR "orva-imagecorrection.pc points at ${includedir}, not ${want}")
endif()
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
execute_process(COMMAND ${CXX} -std=c++17 ${cflags} ${SOURCE_DIR}/examples/scan_example/main.cpp
                        -o ${WORK_DIR}/scan_example_pc ${libs} -Wl,-rpath,${libdir}
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the example with pkg-config's flags failed: ${rc}")
endif()
execute_process(COMMAND ${WORK_DIR}/scan_example_pc RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the example built with pkg-config's flags failed: ${rc}")
endif()
