# The upload command's body, a library of its own so it can be built and tested without the
# rest of the command surface.
add_library(zelvio_upload STATIC ${CMAKE_CURRENT_LIST_DIR}/upload.cpp)
target_include_directories(zelvio_upload PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zelvio_upload PUBLIC zelvio_base zelvio_platform)
