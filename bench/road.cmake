# One whole recording on the current display, driven by scripts/bench.
add_executable(bench_road ${CMAKE_CURRENT_LIST_DIR}/road_bench.cpp)
target_link_libraries(bench_road PRIVATE zelvio_recorder zelvio_config zelvio_base)
