# zelvio_lib: the host's run function over the Qt shell, and the program itself (build/zelvio).
# Included by this folder's CMakeLists.txt; the shell and the command surface are defined
# later in the configure run, which is fine for target_link_libraries.
add_library(zelvio_lib STATIC ${CMAKE_CURRENT_LIST_DIR}/run.cpp)
target_include_directories(zelvio_lib PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
target_link_libraries(zelvio_lib
  PUBLIC zelvio_shell zelvio_commands zelvio_config zelvio_recorder zelvio_base
         zelvio_plugins zelvio_grant zelvio_shortcuts Threads::Threads)

add_executable(zelvio ${CMAKE_CURRENT_LIST_DIR}/program_entry.cpp)
target_link_libraries(zelvio PRIVATE zelvio_lib)
set_target_properties(zelvio PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
