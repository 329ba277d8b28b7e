# kest_time: service mode (the 2 s modulation timer and its commands'
# operations) and clock synchronisation (controller clock, system clock,
# "_backup_date" and the 60 s clock-backup timer).
#
# kest_time and kest_device use each other (the device layer creates the
# backup parameter and runs the service-mode commands; service mode asks the
# device layer's lockout test and both lock the device), which CMake allows
# for static libraries. The tests run on a test-only device over a real
# SQLite file, with fake date hooks, a fake system-clock reader, the NTP flag
# in a temporary file, and KEST_CLOCK_RECORD so that the machine's clock is
# never set.

add_library(kest_time STATIC
    ${CMAKE_CURRENT_LIST_DIR}/service_mode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_time.cpp)
target_include_directories(kest_time PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kest_time PUBLIC kest_device kest_kinds kest_param kest_store kestutil
                      Threads::Threads)

foreach(test_name device_time_test service_mode_test)
  add_executable(${test_name} ${CMAKE_CURRENT_LIST_DIR}/tests/${test_name}.cpp)
  target_link_libraries(${test_name} PRIVATE kest_time kesttest GTest::gtest_main)
  gtest_discover_tests(${test_name}
      PROPERTIES TIMEOUT 60
                 ENVIRONMENT "KEST_CLOCK_RECORD=${CMAKE_CURRENT_BINARY_DIR}/time-clock-record.log")
endforeach()
