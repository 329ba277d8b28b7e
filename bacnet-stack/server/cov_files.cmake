# COV subscriptions, outstanding confirmed requests and the periodic tick of
# the device server (included by server.cmake into dvkbacnet_server), and
# their tests.
target_sources(dvkbacnet_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cov_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cov_server.cpp
)

if(TARGET GTest::gtest)
  set(DVKBACNET_COV_TESTS ${CMAKE_CURRENT_LIST_DIR}/../tests/cov)
  add_executable(bacnet_cov_test
    ${CMAKE_CURRENT_LIST_DIR}/../tests/codec/test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/server/server_test_support.cpp
    ${DVKBACNET_COV_TESTS}/cov_list_test.cpp
    ${DVKBACNET_COV_TESTS}/cov_server_test.cpp
  )
  target_link_libraries(bacnet_cov_test PRIVATE dvkbacnet_server GTest::gtest GTest::gtest_main)
  gtest_discover_tests(bacnet_cov_test DISCOVERY_TIMEOUT 30)
endif()
