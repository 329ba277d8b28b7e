# kest_events: event records and the event check with its delayed snapshot
# storage, the snapshot buffers and their timer, and the ring buffer. Tests
# run a test-only device over a real SQLite file in a temporary directory.

add_library(kest_events STATIC
    ${CMAKE_CURRENT_LIST_DIR}/cbuf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/snapshots.cpp
    ${CMAKE_CURRENT_LIST_DIR}/events.cpp)
target_include_directories(kest_events PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kest_events PUBLIC kest_kinds kest_param kest_store kestutil
                      PkgConfig::JANSSON Threads::Threads)

add_executable(cbuf_test ${CMAKE_CURRENT_LIST_DIR}/tests/cbuf_test.cpp)
target_link_libraries(cbuf_test PRIVATE kest_events kesttest GTest::gtest_main)
gtest_discover_tests(cbuf_test)

add_executable(events_test
    ${CMAKE_CURRENT_LIST_DIR}/tests/events_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/snapshots_test.cpp)
target_link_libraries(events_test PRIVATE kest_events kesttest GTest::gtest_main)
gtest_discover_tests(events_test PROPERTIES TIMEOUT 60)
