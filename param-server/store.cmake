# The local store: one SQLite file with stored parameter values, events,
# event snapshots and service notes (kest_store), and its tests on real
# database files in a temporary directory.

add_library(kest_store STATIC
    ${CMAKE_CURRENT_LIST_DIR}/local_store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/local_store_events.cpp
    ${CMAKE_CURRENT_LIST_DIR}/local_store_notes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/local_store_snapshots.cpp)
target_include_directories(kest_store PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kest_store PUBLIC kestutil PkgConfig::SQLITE3 PkgConfig::JANSSON
                      Threads::Threads)

add_executable(local_store_test
    ${CMAKE_CURRENT_LIST_DIR}/tests/local_store_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/local_store_events_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/local_store_snapshots_test.cpp)
target_link_libraries(local_store_test PRIVATE kest_store kesttest GTest::gtest_main)
gtest_discover_tests(local_store_test)
