# A whole recording of a full-HD screen: frames written per second against the set rate, and
# how long the stop takes. Needs Xvfb, PulseAudio and FFmpeg; run by hand, never by ctest.
if(TARGET zelvio_recorder AND TARGET zelvio_test_support)
  add_executable(bench_recorder ${CMAKE_CURRENT_LIST_DIR}/recorder_bench.cpp)
  target_link_libraries(bench_recorder PRIVATE zelvio_recorder zelvio_test_support
                                               benchmark::benchmark)
endif()
