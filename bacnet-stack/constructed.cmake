# Constructed types of the BACnet stack (the any-type, the property and
# access records, time stamps, recipients and notification parameters): they
# join the codec library dvkbacnet_codec.

if(TARGET dvkbacnet_codec)
  set(DVKBACNET_CONSTRUCTED_DIR ${CMAKE_CURRENT_LIST_DIR}/codec/constructed)
  target_sources(dvkbacnet_codec PRIVATE
    ${DVKBACNET_CONSTRUCTED_DIR}/constructed_io.cpp
    ${DVKBACNET_CONSTRUCTED_DIR}/any_type.cpp
    ${DVKBACNET_CONSTRUCTED_DIR}/property_records.cpp
    ${DVKBACNET_CONSTRUCTED_DIR}/access_records.cpp
    ${DVKBACNET_CONSTRUCTED_DIR}/recipient_records.cpp
    ${DVKBACNET_CONSTRUCTED_DIR}/notification_parameters.cpp
  )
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
  target_link_libraries(bacnet-probe PRIVATE dvkbacnet_codec)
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
endif()
