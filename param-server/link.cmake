# The controller link: the worker, queues and register cache (bic) with the
# frame-hook layer around libmodbus (modbus_hooks), its tests against the
# simulated controller, the bic-dump tool and the bic-bench benchmark.

add_library(kest_bic STATIC
    ${CMAKE_CURRENT_LIST_DIR}/bic.cpp
    ${CMAKE_CURRENT_LIST_DIR}/modbus_hooks.cpp)
target_include_directories(kest_bic PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kest_bic PUBLIC kestutil PkgConfig::MODBUS Threads::Threads)

add_executable(bic-dump ${CMAKE_CURRENT_LIST_DIR}/tools/bic_dump.cpp)
target_link_libraries(bic-dump PRIVATE kest_bic)

if(COMMAND kest_use_sim)
  add_executable(bic_test
      ${CMAKE_CURRENT_LIST_DIR}/tests/bic_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/bic_hooks_test.cpp)
  target_link_libraries(bic_test PRIVATE kest_bic kestpty kesttest GTest::gtest_main)
  kest_use_sim(bic_test)
  gtest_discover_tests(bic_test PROPERTIES TIMEOUT 30)

  # A program that prints figures, not a test.
  add_executable(bic-bench ${CMAKE_CURRENT_LIST_DIR}/bench/bic_bench.cpp)
  target_link_libraries(bic-bench PRIVATE kest_bic kesttest)
  kest_use_sim(bic-bench)
endif()
