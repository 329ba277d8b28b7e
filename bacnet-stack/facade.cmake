# The virtual-device router (dvkbacnet_router), the facade behind the C
# interface (dvkbacnet_facade), both static PIC libraries, and the shared
# library libDVKBACnetAPI_Android_Release.so the host loads with dlopen: the
# module libraries linked in, only the BACnetAPI_ functions of
# facade/bacnet_api.map exported, no run path into the build tree.  Its tests:
# the exported symbol list, the facade's own tests against the loaded
# library, and the end-to-end tests of the test host with real BACnet peers.

if(TARGET dvkbacnet_server)
  set(DVKBACNET_FACADE_DIR ${CMAKE_CURRENT_LIST_DIR})

  add_library(dvkbacnet_router STATIC ${DVKBACNET_FACADE_DIR}/router/virtual_devices.cpp)
  set_target_properties(dvkbacnet_router PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(dvkbacnet_router PUBLIC ${DVKBACNET_FACADE_DIR})
  target_link_libraries(dvkbacnet_router PUBLIC dvkbacnet_server)

  add_library(dvkbacnet_facade STATIC
    ${DVKBACNET_FACADE_DIR}/facade/bacnet_server.cpp
    ${DVKBACNET_FACADE_DIR}/facade/property_wrappers.cpp
    ${DVKBACNET_FACADE_DIR}/facade/client_builders.cpp
    ${DVKBACNET_FACADE_DIR}/facade/client_notifications.cpp
  )
  set_target_properties(dvkbacnet_facade PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(dvkbacnet_facade PUBLIC ${DVKBACNET_FACADE_DIR}/include)
  target_link_libraries(dvkbacnet_facade PUBLIC dvkbacnet_router)

  set(DVKBACNET_API_MAP ${DVKBACNET_FACADE_DIR}/facade/bacnet_api.map)
  add_library(DVKBACnetAPI_Android_Release SHARED ${DVKBACNET_FACADE_DIR}/facade/bacnet_api.cpp)
  target_link_libraries(DVKBACnetAPI_Android_Release PRIVATE dvkbacnet_facade)
  target_link_options(DVKBACnetAPI_Android_Release PRIVATE
    -Wl,--version-script=${DVKBACNET_API_MAP} -Wl,--no-undefined)
  set_target_properties(DVKBACnetAPI_Android_Release PROPERTIES
    LINK_DEPENDS ${DVKBACNET_API_MAP}
    SKIP_BUILD_RPATH ON)

  include(${DVKBACNET_FACADE_DIR}/tests/facade/facade_tests.cmake OPTIONAL)

  # bacnet-bench gains the served ReadProperty figure: the test host through
  # the library beside an npm device.
  if(TARGET bacnet-bench AND TARGET bacnet_facade_test_host)
    target_sources(bacnet-bench PRIVATE ${DVKBACNET_FACADE_DIR}/bench/served_bench.cpp)
    target_compile_definitions(bacnet-bench PRIVATE
      DVKBACNET_BENCH_HOST="$<TARGET_FILE:bacnet_facade_test_host>"
      DVKBACNET_BENCH_LIBRARY="$<TARGET_FILE:DVKBACnetAPI_Android_Release>"
      DVKBACNET_BENCH_SERVED="${DVKBACNET_FACADE_DIR}/../tools/bacnet-peer/served_baseline.js")
    target_link_libraries(bacnet-bench PRIVATE Threads::Threads)
    add_dependencies(bacnet-bench bacnet_facade_test_host DVKBACnetAPI_Android_Release)
  endif()
endif()
