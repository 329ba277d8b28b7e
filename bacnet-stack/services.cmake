# Service codecs of the BACnet stack: static PIC library dvkbacnet_services
# (one file per service in services/), on top of dvkbacnet_codec.

if(TARGET dvkbacnet_codec)
  set(DVKBACNET_SERVICES_DIR ${CMAKE_CURRENT_LIST_DIR}/services)
  add_library(dvkbacnet_services STATIC
    ${DVKBACNET_SERVICES_DIR}/read_property.cpp
    ${DVKBACNET_SERVICES_DIR}/read_property_multiple.cpp
    ${DVKBACNET_SERVICES_DIR}/write_property.cpp
    ${DVKBACNET_SERVICES_DIR}/write_property_multiple.cpp
    ${DVKBACNET_SERVICES_DIR}/subscribe_cov.cpp
    ${DVKBACNET_SERVICES_DIR}/subscribe_cov_property.cpp
    ${DVKBACNET_SERVICES_DIR}/cov_notification.cpp
    ${DVKBACNET_SERVICES_DIR}/i_am.cpp
    ${DVKBACNET_SERVICES_DIR}/i_have.cpp
    ${DVKBACNET_SERVICES_DIR}/who_is.cpp
    ${DVKBACNET_SERVICES_DIR}/who_has.cpp
    ${DVKBACNET_SERVICES_DIR}/time_synchronization.cpp
    ${DVKBACNET_SERVICES_DIR}/sequence_service.cpp
    ${DVKBACNET_SERVICES_DIR}/acknowledge_alarm.cpp
    ${DVKBACNET_SERVICES_DIR}/atomic_read_file.cpp
    ${DVKBACNET_SERVICES_DIR}/atomic_write_file.cpp
    ${DVKBACNET_SERVICES_DIR}/authenticate.cpp
    ${DVKBACNET_SERVICES_DIR}/create_object.cpp
    ${DVKBACNET_SERVICES_DIR}/delete_object.cpp
    ${DVKBACNET_SERVICES_DIR}/device_communication_control.cpp
    ${DVKBACNET_SERVICES_DIR}/event_notification.cpp
    ${DVKBACNET_SERVICES_DIR}/get_alarm_summary.cpp
    ${DVKBACNET_SERVICES_DIR}/get_enrollment_summary.cpp
    ${DVKBACNET_SERVICES_DIR}/get_event_information.cpp
    ${DVKBACNET_SERVICES_DIR}/life_safety_operation.cpp
    ${DVKBACNET_SERVICES_DIR}/list_element.cpp
    ${DVKBACNET_SERVICES_DIR}/private_transfer.cpp
    ${DVKBACNET_SERVICES_DIR}/read_property_conditional.cpp
    ${DVKBACNET_SERVICES_DIR}/read_range.cpp
    ${DVKBACNET_SERVICES_DIR}/reinitialize_device.cpp
    ${DVKBACNET_SERVICES_DIR}/request_key.cpp
    ${DVKBACNET_SERVICES_DIR}/text_message.cpp
    ${DVKBACNET_SERVICES_DIR}/vt_services.cpp
  )
  set_target_properties(dvkbacnet_services PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(dvkbacnet_services PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(dvkbacnet_services PUBLIC dvkbacnet_codec)
endif()

# bacnet-probe, the stack's case runner, and the case files of
# tests/data/<layer>/ run through it (tools/bacnet_cases.py).
if(TARGET dvkbacnet_codec)
  set(DVKBACNET_PROBE_DIR ${CMAKE_CURRENT_LIST_DIR}/tests/probe)
  add_executable(bacnet-probe
    ${DVKBACNET_PROBE_DIR}/bacnet_probe.cpp
    ${DVKBACNET_PROBE_DIR}/kinds_constructed.cpp
    ${DVKBACNET_PROBE_DIR}/kinds_services.cpp
  )
  target_link_libraries(bacnet-probe PRIVATE dvkbacnet_services dvkbacnet_codec)
endif()

# Each case file of tests/data/<layer>/ is one test.
function(dvkbacnet_add_case_tests layer)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    return()
  endif()
  file(GLOB cases ${CMAKE_CURRENT_LIST_DIR}/tests/data/${layer}/*.cases)
  foreach(file ${cases})
    get_filename_component(name ${file} NAME_WE)
    add_test(NAME bacnet_cases_${layer}_${name}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/../tools/bacnet_cases.py
                     $<TARGET_FILE:bacnet-probe> ${file})
  endforeach()
endfunction()
if(TARGET bacnet-probe)
  dvkbacnet_add_case_tests(constructed)
  dvkbacnet_add_case_tests(services)
endif()

if(TARGET dvkbacnet_services AND TARGET GTest::gtest)
  add_executable(bacnet_services_test
    ${CMAKE_CURRENT_LIST_DIR}/tests/codec/test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/services/services_in_use_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/services/other_services_test.cpp
  )
  target_link_libraries(bacnet_services_test PRIVATE dvkbacnet_services GTest::gtest GTest::gtest_main)
  gtest_discover_tests(bacnet_services_test DISCOVERY_TIMEOUT 30)
endif()

# The canonical encodings: encode-decode-encode identity, and Wireshark's
# dissector accepting every service encoding (without tshark skipped or
# failed, as tools/test_needs.py says).
if(TARGET bacnet-probe AND Python3_Interpreter_FOUND)
  foreach(mode identity tshark)
    add_test(NAME bacnet_canonical_${mode}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/../tools/bacnet_cases.py
                     --${mode} $<TARGET_FILE:bacnet-probe>
                     ${CMAKE_CURRENT_LIST_DIR}/tests/data/canonical.txt)
  endforeach()
  set_tests_properties(bacnet_canonical_tshark PROPERTIES SKIP_RETURN_CODE 77)
endif()

# libFuzzer targets over the constructed types and the service codecs
# (KEST_FUZZ=ON under clang, checked in codec.cmake); fuzz/run.sh runs them.
if(KEST_FUZZ AND TARGET dvkbacnet_services)
  target_compile_options(dvkbacnet_services PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  foreach(name constructed services)
    add_executable(bacnet_${name}_fuzzer
      ${CMAKE_CURRENT_LIST_DIR}/fuzz/${name}_fuzzer.cpp
      ${DVKBACNET_PROBE_DIR}/kinds_constructed.cpp
      ${DVKBACNET_PROBE_DIR}/kinds_services.cpp
    )
    target_compile_options(bacnet_${name}_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(bacnet_${name}_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(bacnet_${name}_fuzzer PRIVATE dvkbacnet_services dvkbacnet_codec)
  endforeach()
endif()

# bacnet-bench: a program that prints codec rates beside @bacnet-js/client's.
if(TARGET dvkbacnet_services)
  add_executable(bacnet-bench ${CMAKE_CURRENT_LIST_DIR}/bench/bacnet_bench.cpp)
  target_link_libraries(bacnet-bench PRIVATE dvkbacnet_services kesttestkit)
  target_compile_definitions(bacnet-bench PRIVATE
    DVKBACNET_BENCH_BASELINE="${CMAKE_CURRENT_LIST_DIR}/../tools/bacnet-peer/baseline.js")
endif()
