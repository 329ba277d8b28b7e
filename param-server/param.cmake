# kest_param: the parameter model (records, list, load/read/write, JSON and
# log texts, batch-push encoding), set lists, and the batch-push encoders and
# cascade size codes.

add_library(kest_param STATIC
    ${CMAKE_CURRENT_LIST_DIR}/param.cpp
    ${CMAKE_CURRENT_LIST_DIR}/param_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/param_json.cpp
    ${CMAKE_CURRENT_LIST_DIR}/set_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/encoders.cpp)
target_include_directories(kest_param PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kest_param PUBLIC kestutil PkgConfig::JANSSON Threads::Threads)

add_executable(param_test
    ${CMAKE_CURRENT_LIST_DIR}/tests/param_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/param_json_test.cpp)
target_link_libraries(param_test PRIVATE kest_param kesttest GTest::gtest_main)
gtest_discover_tests(param_test)

add_executable(encoders_test ${CMAKE_CURRENT_LIST_DIR}/tests/encoders_test.cpp)
target_link_libraries(encoders_test PRIVATE kest_param kesttest GTest::gtest_main)
gtest_discover_tests(encoders_test)
