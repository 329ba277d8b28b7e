# param-bench: the parameter layer's load pass, list JSON and local-store
# writes for 400 parameters over a link to the simulated controller, each
# beside a plain baseline. A program that prints figures, not a test.

if(COMMAND kest_use_sim AND TARGET kest_kinds)
  add_executable(param-bench ${CMAKE_CURRENT_LIST_DIR}/bench/param_bench.cpp)
  target_link_libraries(param-bench PRIVATE kest_kinds kestutil kesttest PkgConfig::JANSSON
                        PkgConfig::SQLITE3)
  kest_use_sim(param-bench)
endif()
