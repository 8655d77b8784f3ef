# One full-HD frame: the grab from the X server, the RGB conversion and the BMP file. Uses the
# display in DISPLAY, else starts its own Xvfb. Run by hand, never by ctest.
if(TARGET zelvio_capture AND TARGET zelvio_test_support)
  add_executable(bench_capture ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp)
  target_link_libraries(bench_capture PRIVATE zelvio_capture zelvio_test_support
                                              benchmark::benchmark)
endif()
