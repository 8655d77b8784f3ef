# Tests of the upload command with the real curl against a loopback server.
if(TARGET zelvio_upload)
  add_executable(upload_test ${CMAKE_CURRENT_LIST_DIR}/upload_test.cpp)
  target_compile_definitions(upload_test PRIVATE
    ZELVIO_UPLOAD_SERVER="${CMAKE_CURRENT_LIST_DIR}/upload_server.py")
  target_link_libraries(upload_test PRIVATE zelvio_upload zelvio_test_support GTest::gtest_main)
  gtest_discover_tests(upload_test PROPERTIES LABELS integration)
endif()

# The real program's page uploading to a server that never answers.
find_program(ZELVIO_UPLOAD_NODE node)
if(TARGET zelvio AND ZELVIO_UPLOAD_NODE AND EXISTS ${PROJECT_SOURCE_DIR}/web/node_modules/ws)
  add_test(NAME upload_e2e
           COMMAND ${ZELVIO_UPLOAD_NODE} ${CMAKE_CURRENT_LIST_DIR}/upload_e2e.mjs)
  set_tests_properties(upload_e2e PROPERTIES
    ENVIRONMENT "ZELVIO_BIN=$<TARGET_FILE:zelvio>"
    LABELS "e2e;integration"
    TIMEOUT 300)
endif()
