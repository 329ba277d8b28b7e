# bic95x.cmake - the 95x family's sources and tests, included by
# families/CMakeLists.txt: the device (identification, record, commands,
# write hook), the pump configuration, the kinds and encoders, and the
# product data (words and pump patterns) generated from
# data/bic95x_product.tsv into kest_family_data.

target_sources(kest_family_data PRIVATE bic95x_product.cpp bic95x_product_gen.cpp)
target_sources(kest_families PRIVATE
    bic95x.cpp bic95x_ranges.cpp bic95x_errors.cpp bic95x_write.cpp bic95x_encoders.cpp bic95x_pump.cpp
    bic95x_kinds.cpp bic95x_outdoor.cpp bic95x_bms.cpp bic95x_resettable.cpp)

if(COMMAND kest_use_sim)
  # Kinds, pump configuration and write hook in process over bic-sim's
  # profile 95x, with a real SQLite store.
  add_executable(bic95x_test tests/bic95x_kinds_test.cpp tests/bic95x_device_test.cpp
                 tests/bic95x_groups_test.cpp tests/bic95x_lists_rows_test.cpp)
  target_include_directories(bic95x_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                             ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(bic95x_test PRIVATE kest_device kest_families kest_ps_testing
                        PkgConfig::JANSSON GTest::gtest_main)
  kest_use_sim(bic95x_test)
  gtest_discover_tests(bic95x_test PROPERTIES TIMEOUT 120
      ENVIRONMENT "TZ=UTC;KEST_CLOCK_RECORD=${CMAKE_CURRENT_BINARY_DIR}/bic95x-clock-record.log")

  # The real program against profile 95x over a pty and loopback HTTP.
  add_executable(bic95x_server_test tests/bic95x_server_test.cpp)
  target_include_directories(bic95x_server_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                             ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(bic95x_server_test PRIVATE kest_family_data kesttest PkgConfig::JANSSON
                        GTest::gtest_main)
  target_compile_definitions(bic95x_server_test PRIVATE
      KEST_PARAMETER_SERVER="$<TARGET_FILE:kest-parameter-server>")
  add_dependencies(bic95x_server_test kest-parameter-server)
  kest_use_sim(bic95x_server_test)
  gtest_discover_tests(bic95x_server_test PROPERTIES TIMEOUT 180 ENVIRONMENT "TZ=UTC"
                       RUN_SERIAL TRUE)
endif()
