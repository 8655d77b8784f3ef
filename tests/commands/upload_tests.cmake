# Tests of the upload command with the real curl against a loopback server.
if(TARGET zelvio_upload)
  add_executable(upload_test ${CMAKE_CURRENT_LIST_DIR}/upload_test.cpp)
  target_compile_definitions(upload_test PRIVATE
    ZELVIO_UPLOAD_SERVER="${CMAKE_CURRENT_LIST_DIR}/upload_server.py")
  target_link_libraries(upload_test PRIVATE zelvio_upload zelvio_test_support GTest::gtest_main)
  gtest_discover_tests(upload_test PROPERTIES LABELS integration)
endif()
