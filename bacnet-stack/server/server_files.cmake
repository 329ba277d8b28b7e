# Sources of the device server (CBACnetAPIServer without its COV part) and
# its tests, bacnet_server_test, driven by hand-made datagrams.

target_sources(dvkbacnet_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/api_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/respond.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/write_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/values.cpp
)

if(TARGET GTest::gtest)
  set(DVKBACNET_SERVER_TESTS ${CMAKE_CURRENT_LIST_DIR}/../tests/server)
  add_executable(bacnet_server_test
    ${CMAKE_CURRENT_LIST_DIR}/../tests/codec/test_support.cpp
    ${DVKBACNET_SERVER_TESTS}/server_test_support.cpp
    ${DVKBACNET_SERVER_TESTS}/server_cases_test.cpp
    ${DVKBACNET_SERVER_TESTS}/server_respond_test.cpp
    ${DVKBACNET_SERVER_TESTS}/server_handlers_test.cpp
    ${DVKBACNET_SERVER_TESTS}/server_setup_test.cpp
  )
  target_compile_definitions(bacnet_server_test PRIVATE
    SERVER_CASES_DIR="${CMAKE_CURRENT_LIST_DIR}/../tests/data/server")
  target_link_libraries(bacnet_server_test PRIVATE dvkbacnet_server kesttestkit GTest::gtest GTest::gtest_main)
  gtest_discover_tests(bacnet_server_test DISCOVERY_TIMEOUT 30)
endif()
