# kest-parameter-server: the program's entry, start-up order, update loop and
# orderly stop (main.cpp) over its command line (options), database location
# (db_location) and serial-port search (serial_search). Unit tests cover the
# three helpers; program_test runs the real program against the simulated
# controller on a pty and talks HTTP to it over loopback; loop-bench prints
# the main loop's pass time beside the wire time of its frames.

add_library(kest_program STATIC
    ${CMAKE_CURRENT_LIST_DIR}/options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db_location.cpp
    ${CMAKE_CURRENT_LIST_DIR}/serial_search.cpp)
target_include_directories(kest_program PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kest_program PUBLIC kest_device kest_bic kest_store kestutil)

add_executable(kest-parameter-server ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_compile_definitions(kest-parameter-server PRIVATE KEST_GIT_COMMIT="${KEST_GIT_COMMIT}")
target_link_libraries(kest-parameter-server PRIVATE
    kest_program kest_rest kest_events kest_time kest_device kest_kinds kest_param
    kest_bic kest_store kestutil)

add_executable(program_options_test
    ${CMAKE_CURRENT_LIST_DIR}/tests/options_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/db_location_test.cpp)
target_link_libraries(program_options_test PRIVATE kest_program kesttest GTest::gtest_main)
gtest_discover_tests(program_options_test
    PROPERTIES ENVIRONMENT "KEST_CLOCK_RECORD=${CMAKE_CURRENT_BINARY_DIR}/program-clock-record.log")

if(COMMAND kest_use_sim)
  add_executable(serial_search_test ${CMAKE_CURRENT_LIST_DIR}/tests/serial_search_test.cpp)
  target_link_libraries(serial_search_test PRIVATE kest_program kest_events kest_time
                        kesttest GTest::gtest_main)
  kest_use_sim(serial_search_test)
  gtest_discover_tests(serial_search_test
      PROPERTIES ENVIRONMENT "KEST_CLOCK_RECORD=${CMAKE_CURRENT_BINARY_DIR}/program-clock-record.log"
                 TIMEOUT 60)

  add_executable(program_test ${CMAKE_CURRENT_LIST_DIR}/tests/program_test.cpp)
  target_link_libraries(program_test PRIVATE kest_store kestutil PkgConfig::CURL
                        PkgConfig::JANSSON PkgConfig::SQLITE3 kesttest GTest::gtest_main)
  target_compile_definitions(program_test PRIVATE
      KEST_PARAMETER_SERVER="$<TARGET_FILE:kest-parameter-server>"
      KEST_GIT_COMMIT="${KEST_GIT_COMMIT}")
  add_dependencies(program_test kest-parameter-server)
  kest_use_sim(program_test)
  # Each run of the program gets KEST_CLOCK_RECORD and the other platform
  # paths inside its own temporary directory from the test itself.
  gtest_discover_tests(program_test
      PROPERTIES ENVIRONMENT "KEST_CLOCK_RECORD=${CMAKE_CURRENT_BINARY_DIR}/program-clock-record.log"
                 TIMEOUT 120)

  # A program that prints figures, not a test.
  add_executable(loop-bench ${CMAKE_CURRENT_LIST_DIR}/bench/loop_bench.cpp)
  target_compile_definitions(loop-bench PRIVATE
      KEST_PARAMETER_SERVER="$<TARGET_FILE:kest-parameter-server>")
  target_link_libraries(loop-bench PRIVATE kesttest PkgConfig::CURL)
  add_dependencies(loop-bench kest-parameter-server)
  kest_use_sim(loop-bench)
endif()
