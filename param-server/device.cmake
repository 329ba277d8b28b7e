# kest_device: the device layer (creation, release, the update pass, the
# commands, the common parameters, the family probe table, the set-list
# checks and write order the family hooks use) with the
# families built so far. Its tests run the simulated controller on a pty
# and a real SQLite file.

add_library(kest_device STATIC
    ${CMAKE_CURRENT_LIST_DIR}/device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_pass.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_common_params.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_families.cpp
    ${CMAKE_CURRENT_LIST_DIR}/set_list_checks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/families/qrz.cpp)
target_include_directories(kest_device PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# kest_time (clock backup, service mode) and kest_events (events, snapshots)
# come from fragments read after this one; the names resolve at generation.
target_link_libraries(kest_device PUBLIC kest_kinds kest_param kest_bic kest_store kest_time kest_events
                      kestutil PkgConfig::JANSSON)

if(COMMAND kest_use_sim)
  add_executable(device_test
      ${CMAKE_CURRENT_LIST_DIR}/tests/device_pass_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/device_create_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/device_commands_test.cpp)
  target_link_libraries(device_test PRIVATE kest_device kesttest GTest::gtest_main)
  kest_use_sim(device_test)
  gtest_discover_tests(device_test PROPERTIES TIMEOUT 60
      ENVIRONMENT "KEST_CLOCK_RECORD=${CMAKE_CURRENT_BINARY_DIR}/device-clock-record.log")

  add_executable(qrz_test ${CMAKE_CURRENT_LIST_DIR}/families/tests/qrz_test.cpp)
  target_link_libraries(qrz_test PRIVATE kest_device kesttest GTest::gtest_main)
  kest_use_sim(qrz_test)
  gtest_discover_tests(qrz_test PROPERTIES TIMEOUT 60
      ENVIRONMENT "KEST_CLOCK_RECORD=${CMAKE_CURRENT_BINARY_DIR}/device-clock-record.log")
endif()
