# bic95x_lists.cmake - the 95x lists and commissioning, included by
# families/CMakeLists.txt: the parameter lists built from the rows that
# tools/familygen writes from data/bic95x_params.tsv, the tracked trims,
# the commissioning sequences, overrides and demand timer, the
# commissioning state (the device's blocks_service_mode hook), and their
# tests.

target_sources(kest_families PRIVATE
    bic95x_lists.cpp bic95x_params_gen.cpp bic95x_trims.cpp bic95x_commissioning.cpp
    bic95x_commissioning_state.cpp)

add_executable(bic95x_lists_test tests/bic95x_lists_test.cpp)
target_include_directories(bic95x_lists_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(bic95x_lists_test PRIVATE kest_device kest_families GTest::gtest_main)
gtest_discover_tests(bic95x_lists_test PROPERTIES TIMEOUT 60)

if(COMMAND kest_use_sim)
  add_executable(bic95x_commissioning_test tests/bic95x_commissioning_test.cpp)
  target_include_directories(bic95x_commissioning_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(bic95x_commissioning_test PRIVATE kest_device kest_families
                        kest_ps_testing GTest::gtest_main)
  kest_use_sim(bic95x_commissioning_test)
  gtest_discover_tests(bic95x_commissioning_test PROPERTIES TIMEOUT 120 ENVIRONMENT "TZ=UTC")

  # The real program against profile 95x: lists, commissioning in real
  # time (waits and demand ticks measured on the simulator's clock), trims.
  add_executable(bic95x_commissioning_server_test tests/bic95x_commissioning_server_test.cpp)
  target_include_directories(bic95x_commissioning_server_test PRIVATE
                             ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(bic95x_commissioning_server_test PRIVATE kest_family_data kesttest
                        PkgConfig::JANSSON GTest::gtest_main)
  target_compile_definitions(bic95x_commissioning_server_test PRIVATE
      KEST_PARAMETER_SERVER="$<TARGET_FILE:kest-parameter-server>"
      KEST_95X_PARAMS_TSV="${CMAKE_CURRENT_SOURCE_DIR}/data/bic95x_params.tsv")
  add_dependencies(bic95x_commissioning_server_test kest-parameter-server)
  kest_use_sim(bic95x_commissioning_server_test)
  gtest_discover_tests(bic95x_commissioning_server_test PROPERTIES TIMEOUT 240
                       ENVIRONMENT "TZ=UTC" RUN_SERIAL TRUE)
endif()
