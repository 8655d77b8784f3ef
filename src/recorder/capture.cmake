# The frame grab and the monitor list: the capture side of the recorder, a library of its own.
if(NOT TARGET zelvio_bmp)
  include(${PROJECT_SOURCE_DIR}/src/encoder/bmp.cmake)
endif()

add_library(zelvio_capture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/frame_grab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monitors.cpp)
target_include_directories(zelvio_capture PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zelvio_capture
  PUBLIC zelvio_bmp zelvio_config zelvio_platform zelvio_base
  PRIVATE fmt::fmt)
