# Cross build for 32-bit ARM Linux (armhf: ARMv7-A, NEON, hard-float ABI) with
# Debian's cross toolchain and the armhf libraries installed through multiarch
# (dpkg --add-architecture armhf).  Tests run under qemu-user through
# CMAKE_CROSSCOMPILING_EMULATOR, so ctest and gtest_discover_tests work as in
# a native build.
#
#   cmake -S . -B build-armhf \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf-linux-gnueabihf.cmake
#
# scripts/armhf.sh installs what is missing, configures, builds and runs ctest.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ORVA_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${ORVA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ORVA_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ORVA_CROSS_TRIPLE})

# ARMv7-A with NEON so that the vector paths of the kernels compile; the
# hard-float ABI of Debian's armhf port.
set(ORVA_ARM_FLAGS "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${ORVA_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ORVA_ARM_FLAGS}")

# Multiarch keeps the target's headers and libraries under /usr (include/<triple>,
# lib/<triple>), where the cross compiler looks by itself; the cross C library
# lives in /usr/<triple>.  Programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ORVA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Target programs (tests, test discovery) run under user-mode emulation.
# With the armhf C library installed through multiarch (libc6:armhf, which the
# armhf libraries depend on) programs run against it as they stand.  qemu's
# -L prefix would then pair the cross package's loader from /usr/<triple> with
# the multiarch C library of another release, and thread creation crashes;
# -L is used only where the cross package's libraries are the only ones.
find_program(ORVA_QEMU_ARM qemu-arm)
if(ORVA_QEMU_ARM)
  if(EXISTS /lib/${ORVA_CROSS_TRIPLE}/ld-linux-armhf.so.3)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVA_QEMU_ARM})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVA_QEMU_ARM} -L /usr/${ORVA_CROSS_TRIPLE})
  endif()
  # For scripts that run target programs outside ctest (scripts/armhf.sh).
  set(ORVA_CROSSCOMPILING_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}" CACHE INTERNAL "")
endif()

# Debian ships OpenCV's CMake package files only in libopencv-dev, which for a
# foreign architecture would replace the build machine's OpenCV.  The module
# packages (libopencv-core-dev:armhf, libopencv-imgproc-dev:armhf) co-install;
# a small package file describes them.
if(NOT OpenCV_DIR AND NOT EXISTS /usr/lib/${ORVA_CROSS_TRIPLE}/cmake/opencv4/OpenCVConfig.cmake)
  set(OpenCV_DIR ${CMAKE_CURRENT_LIST_DIR}/armhf-opencv CACHE PATH
      "OpenCV package files for the armhf cross build")
endif()

# Without libgtest-dev for the target, GoogleTest is built from the sources of
# Debian's googletest package with the cross compiler.
if(NOT GTest_DIR AND NOT EXISTS /usr/lib/${ORVA_CROSS_TRIPLE}/cmake/GTest/GTestConfig.cmake
   AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/armhf-gtest-src CACHE PATH
      "GoogleTest built from /usr/src/googletest for the armhf cross build")
endif()
