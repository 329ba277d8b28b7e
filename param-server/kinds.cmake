# kest_kinds: the parameter kinds over the controller link, the local store
# and memory, the register checks, and the device's error-message tables.
# Its test drives every kind from one case table over a simulated controller
# and a real SQLite file.

add_library(kest_kinds STATIC
    ${CMAKE_CURRENT_LIST_DIR}/device_errors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/param_kinds_common.cpp
    ${CMAKE_CURRENT_LIST_DIR}/param_kinds_register.cpp
    ${CMAKE_CURRENT_LIST_DIR}/param_kinds_lookup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/param_kinds_store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/param_kinds_memory.cpp)
target_include_directories(kest_kinds PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kest_kinds PUBLIC kest_param kest_bic kest_store kestutil
                      PkgConfig::JANSSON)

if(COMMAND kest_use_sim)
  add_executable(param_kinds_test ${CMAKE_CURRENT_LIST_DIR}/tests/param_kinds_test.cpp)
  target_link_libraries(param_kinds_test PRIVATE kest_kinds kesttest GTest::gtest_main)
  kest_use_sim(param_kinds_test)
  gtest_discover_tests(param_kinds_test)
endif()
