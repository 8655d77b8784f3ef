# The BMP frame files: the frame type the capture loop hands over and its writer. A library of
# its own so the frame grab can use the frame type without the FFmpeg runs.
if(TARGET zelvio_bmp)
  return()
endif()
add_library(zelvio_bmp STATIC ${CMAKE_CURRENT_LIST_DIR}/bmp_frame.cpp)
target_include_directories(zelvio_bmp PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zelvio_bmp PUBLIC zelvio_base PRIVATE fmt::fmt)
