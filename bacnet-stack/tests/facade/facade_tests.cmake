# Tests of the router, the facade and the shared library: in-process tests
# of the C interface, the exported-symbol check, a C99 use of the header,
# the test host and the end-to-end tests that drive it over loopback.

set(DVKBACNET_FACADE_TESTS ${CMAKE_CURRENT_LIST_DIR})

add_executable(bacnet_facade_test_host ${DVKBACNET_FACADE_TESTS}/test_host.c)
target_include_directories(bacnet_facade_test_host PRIVATE ${DVKBACNET_FACADE_DIR}/include)
target_link_libraries(bacnet_facade_test_host PRIVATE ${CMAKE_DL_LIBS})

# The header compiles as strict C99.
add_library(bacnet_api_c99_check OBJECT ${DVKBACNET_FACADE_TESTS}/header_c99.c)
target_include_directories(bacnet_api_c99_check PRIVATE ${DVKBACNET_FACADE_DIR}/include)
set_target_properties(bacnet_api_c99_check PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_compile_options(bacnet_api_c99_check PRIVATE -pedantic-errors)

add_test(NAME bacnet_api_exports
         COMMAND ${DVKBACNET_FACADE_TESTS}/check_exports.sh
                 $<TARGET_FILE:DVKBACnetAPI_Android_Release> ${DVKBACNET_API_MAP})

set(DVKBACNET_FACADE_TEST_PATHS
  DVKBACNET_TEST_HOST="$<TARGET_FILE:bacnet_facade_test_host>"
  DVKBACNET_LIBRARY_PATH="$<TARGET_FILE:DVKBACnetAPI_Android_Release>"
  DVKBACNET_FACADE_TESTS_DIR="${DVKBACNET_FACADE_TESTS}"
  DVKBACNET_PEER_DIR="${DVKBACNET_FACADE_DIR}/../tools/bacnet-peer")

if(TARGET GTest::gtest)
  add_executable(bacnet_facade_test
    ${DVKBACNET_FACADE_TESTS}/facade_test.cpp
    ${DVKBACNET_FACADE_TESTS}/router_test.cpp
    ${DVKBACNET_FACADE_TESTS}/client_test.cpp
    ${DVKBACNET_FACADE_TESTS}/e2e_support.cpp
    ${DVKBACNET_FACADE_DIR}/facade/bacnet_api.cpp
  )
  target_include_directories(bacnet_facade_test PRIVATE ${DVKBACNET_FACADE_TESTS})
  target_compile_definitions(bacnet_facade_test PRIVATE ${DVKBACNET_FACADE_TEST_PATHS})
  target_link_libraries(bacnet_facade_test PRIVATE dvkbacnet_facade kesttestkit GTest::gtest GTest::gtest_main)
  gtest_discover_tests(bacnet_facade_test DISCOVERY_TIMEOUT 30)

  add_executable(bacnet_facade_e2e_test
    ${DVKBACNET_FACADE_TESTS}/facade_e2e_test.cpp
    ${DVKBACNET_FACADE_TESTS}/peers_e2e_test.cpp
    ${DVKBACNET_FACADE_TESTS}/client_e2e_test.cpp
    ${DVKBACNET_FACADE_TESTS}/e2e_support.cpp
  )
  target_include_directories(bacnet_facade_e2e_test PRIVATE ${DVKBACNET_FACADE_TESTS})
  target_compile_definitions(bacnet_facade_e2e_test PRIVATE ${DVKBACNET_FACADE_TEST_PATHS})
  # The vendor identifier constant only; the library itself is loaded by
  # the test host.
  target_link_libraries(bacnet_facade_e2e_test PRIVATE dvkbacnet_server kesttestkit GTest::gtest GTest::gtest_main)
  add_dependencies(bacnet_facade_e2e_test bacnet_facade_test_host DVKBACnetAPI_Android_Release)
  add_dependencies(bacnet_facade_test bacnet_facade_test_host DVKBACnetAPI_Android_Release)
  gtest_discover_tests(bacnet_facade_e2e_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endif()
