# Link and network layers of the BACnet stack: the BACnet/IP virtual link
# layer and the foreign-device table (datalink/), the NPDU and the
# received-message parser (network/), one static PIC library dvkbacnet_link
# on top of the application layer.

if(TARGET dvkbacnet_apdu)
  add_library(dvkbacnet_link STATIC
    ${CMAKE_CURRENT_LIST_DIR}/datalink/bvll.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datalink/foreign_device_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/network/npdu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/network/api_responce.cpp
  )
  set_target_properties(dvkbacnet_link PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(dvkbacnet_link PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(dvkbacnet_link PUBLIC dvkbacnet_apdu)
endif()

# bacnet-probe gains the apdu, npdu, bvll and datagram kinds and "build".
if(TARGET bacnet-probe AND TARGET dvkbacnet_link)
  target_sources(bacnet-probe PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/probe/probe_link.cpp)
  target_link_libraries(bacnet-probe PRIVATE dvkbacnet_link)
endif()

# The case files of tests/data/link/ (APDUs, NPDUs, BVLLs, datagrams,
# builders), and Wireshark's dissector agreeing with the parser on every
# valid datagram and built message (without tshark skipped or failed, as
# tools/test_needs.py says).
if(TARGET bacnet-probe AND TARGET dvkbacnet_link)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    file(GLOB link_cases ${CMAKE_CURRENT_LIST_DIR}/tests/data/link/*.cases)
    foreach(file ${link_cases})
      get_filename_component(name ${file} NAME_WE)
      add_test(NAME bacnet_cases_link_${name}
               COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/../tools/bacnet_link_cases.py
                       $<TARGET_FILE:bacnet-probe> ${file})
    endforeach()
    add_test(NAME bacnet_link_tshark
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/../tools/bacnet_link_cases.py
                     --tshark $<TARGET_FILE:bacnet-probe> ${link_cases})
    set_tests_properties(bacnet_link_tshark PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()

if(TARGET dvkbacnet_link AND TARGET GTest::gtest)
  add_executable(bacnet_link_test
    ${CMAKE_CURRENT_LIST_DIR}/tests/codec/test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/link/link_test.cpp
  )
  target_link_libraries(bacnet_link_test PRIVATE dvkbacnet_link GTest::gtest GTest::gtest_main)
  gtest_discover_tests(bacnet_link_test DISCOVERY_TIMEOUT 30)
endif()

# libFuzzer targets over the APDUs and whole datagrams (KEST_FUZZ=ON under
# clang, checked in codec.cmake); fuzz/run.sh runs them.
if(KEST_FUZZ AND TARGET dvkbacnet_link)
  foreach(library dvkbacnet_apdu dvkbacnet_link)
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  endforeach()
  foreach(name apdu datagram)
    add_executable(bacnet_${name}_fuzzer ${CMAKE_CURRENT_LIST_DIR}/fuzz/${name}_fuzzer.cpp)
    target_compile_options(bacnet_${name}_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(bacnet_${name}_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(bacnet_${name}_fuzzer PRIVATE dvkbacnet_link)
  endforeach()
endif()

# @bacnet-js/client as a peer on loopback: what it sends decodes with the
# right service (without node and the npm modules of tools/deps.sh skipped or
# failed, as tools/test_needs.py says).
if(TARGET bacnet-probe AND TARGET dvkbacnet_link AND Python3_Interpreter_FOUND)
  add_test(NAME bacnet_link_bacnet_js_peer
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tests/peer/bacnet_js_peer_test.py
                   $<TARGET_FILE:bacnet-probe>)
  set_tests_properties(bacnet_link_bacnet_js_peer PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endif()

# bacnet-bench gains the whole-datagram table (bench/link_bench.cpp).
if(TARGET bacnet-bench AND TARGET dvkbacnet_link)
  target_sources(bacnet-bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/bench/link_bench.cpp)
  target_link_libraries(bacnet-bench PRIVATE dvkbacnet_link)
endif()
