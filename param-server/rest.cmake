# kest_rest: the REST interface (router and route handlers, body parsers)
# on the embedded HTTP server. Its tests run real HTTP over loopback
# against a small test device on the real device and event layers, with
# a real SQLite file and the simulated controller; rest-bench prints the
# throughput of GET "/parameters".

add_library(kest_rest STATIC
    ${CMAKE_CURRENT_LIST_DIR}/http_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rest_parameters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rest_registers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rest_events.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rest_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rest_misc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rest_parse.cpp)
target_include_directories(kest_rest PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kest_rest PUBLIC kest_device kest_events kest_kinds kest_param kest_bic
                      kest_store kestutil PkgConfig::MHD PkgConfig::JANSSON Threads::Threads)
target_compile_definitions(kest_rest PRIVATE KEST_GIT_COMMIT="${KEST_GIT_COMMIT}")

add_executable(set_list_checks_test ${CMAKE_CURRENT_LIST_DIR}/tests/set_list_checks_test.cpp)
target_link_libraries(set_list_checks_test PRIVATE kest_rest kesttest GTest::gtest_main)
gtest_discover_tests(set_list_checks_test)

if(COMMAND kest_use_sim)
  add_executable(rest_test
      ${CMAKE_CURRENT_LIST_DIR}/tests/rest_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/rest_parse_test.cpp)
  target_link_libraries(rest_test PRIVATE kest_rest kesttest GTest::gtest_main)
  target_compile_definitions(rest_test PRIVATE
      REST_CASES_DIR="${CMAKE_CURRENT_LIST_DIR}/tests/data/rest"
      KEST_GIT_COMMIT="${KEST_GIT_COMMIT}")
  kest_use_sim(rest_test)
  gtest_discover_tests(rest_test PROPERTIES TIMEOUT 60)

  # A program that prints figures, not a test.
  add_executable(rest-bench ${CMAKE_CURRENT_LIST_DIR}/bench/rest_bench.cpp)
  target_link_libraries(rest-bench PRIVATE kest_rest kesttest)
  kest_use_sim(rest-bench)
endif()
