# The BIC 939 family: its sources join the device layer's library
# (kest_device); its generated product data form kest_family_data, which
# the simulated controller links too. familygen_up_to_date fails on stale
# generated tables; bic939_test runs the family against bic-sim on a pty.

add_library(kest_family_data STATIC
    ${CMAKE_CURRENT_LIST_DIR}/bic939_product.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bic939_product_gen.cpp)
target_include_directories(kest_family_data PUBLIC ${CMAKE_CURRENT_LIST_DIR})

target_sources(kest_device PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/bic939.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bic939_errors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bic939_write.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bic939_kinds.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bic939_params.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bic939_params_gen.cpp)
target_include_directories(kest_device PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kest_device PUBLIC kest_family_data)

find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME familygen_up_to_date
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/familygen/familygen.py --check)
endif()

if(COMMAND kest_use_sim)
  add_executable(bic939_test
      ${CMAKE_CURRENT_LIST_DIR}/tests/bic939_params_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/bic939_kinds_test.cpp)
  target_link_libraries(bic939_test PRIVATE kest_device kesttest GTest::gtest_main)
  kest_use_sim(bic939_test)
  gtest_discover_tests(bic939_test PROPERTIES TIMEOUT 120
      ENVIRONMENT "TZ=UTC;KEST_CLOCK_RECORD=${CMAKE_CURRENT_BINARY_DIR}/bic939-clock-record.log")

  # The real program against profile 939 over a pty and loopback HTTP.
  add_executable(bic939_server_test ${CMAKE_CURRENT_LIST_DIR}/tests/bic939_server_test.cpp)
  target_link_libraries(bic939_server_test PRIVATE kest_device kesttest PkgConfig::JANSSON
                        GTest::gtest_main)
  target_compile_definitions(bic939_server_test PRIVATE
      KEST_PARAMETER_SERVER="$<TARGET_FILE:kest-parameter-server>")
  add_dependencies(bic939_server_test kest-parameter-server)
  kest_use_sim(bic939_server_test)
  gtest_discover_tests(bic939_server_test PROPERTIES TIMEOUT 120 ENVIRONMENT "TZ=UTC")
endif()

if(COMMAND kest_use_sim)
  # A program that prints figures, not a test.
  add_executable(write-bench ${CMAKE_CURRENT_LIST_DIR}/bench/write_bench.cpp)
  target_compile_definitions(write-bench PRIVATE
      KEST_PARAMETER_SERVER="$<TARGET_FILE:kest-parameter-server>")
  target_include_directories(write-bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(write-bench PRIVATE kesttest)
  add_dependencies(write-bench kest-parameter-server)
  kest_use_sim(write-bench)
endif()
