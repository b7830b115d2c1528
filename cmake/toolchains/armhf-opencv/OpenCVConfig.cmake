# OpenCV package file for the armhf cross build: imported targets over the
# armhf module libraries that Debian's libopencv-<module>-dev:armhf packages
# install (headers in /usr/include/opencv4, the target's cvconfig.h in
# /usr/include/<triple>/opencv4).  Sets OpenCV_LIBS, OpenCV_INCLUDE_DIRS and
# OpenCV_VERSION like OpenCV's own package file.
set(OpenCV_VERSION 4.6.0)
set(OpenCV_VERSION_MAJOR 4)
set(OpenCV_VERSION_MINOR 6)
set(OpenCV_VERSION_PATCH 0)

set(_orva_cv_arch ${CMAKE_LIBRARY_ARCHITECTURE})
if(NOT _orva_cv_arch)
  set(_orva_cv_arch arm-linux-gnueabihf)
endif()
set(OpenCV_INCLUDE_DIRS /usr/include/${_orva_cv_arch}/opencv4 /usr/include/opencv4)

set(_orva_cv_modules ${OpenCV_FIND_COMPONENTS})
if(NOT _orva_cv_modules)
  set(_orva_cv_modules core imgproc)
endif()
set(OpenCV_LIBS "")
set(OpenCV_FOUND TRUE)
foreach(m ${_orva_cv_modules})
  string(REGEX REPLACE "^opencv_" "" m "${m}")
  set(_lib /usr/lib/${_orva_cv_arch}/libopencv_${m}.so)
  if(NOT EXISTS ${_lib})
    if(OpenCV_FIND_REQUIRED_${m})
      set(OpenCV_FOUND FALSE)
      set(OpenCV_NOT_FOUND_MESSAGE
          "OpenCV module ${m} for ${_orva_cv_arch} not installed (libopencv-${m}-dev:armhf)")
    endif()
    continue()
  endif()
  if(NOT TARGET opencv_${m})
    add_library(opencv_${m} SHARED IMPORTED)
    set_target_properties(opencv_${m} PROPERTIES
      IMPORTED_LOCATION ${_lib}
      INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIRS}")
  endif()
  list(APPEND OpenCV_LIBS opencv_${m})
endforeach()
if(TARGET opencv_imgproc AND TARGET opencv_core)
  set_property(TARGET opencv_imgproc APPEND PROPERTY INTERFACE_LINK_LIBRARIES opencv_core)
endif()
