# Application layer of the BACnet stack: the APDU classes, their factories
# and the request builders of CBACnetAPIClient, static PIC library
# dvkbacnet_apdu on top of the service codecs.

if(TARGET dvkbacnet_services)
  set(DVKBACNET_APDU_DIR ${CMAKE_CURRENT_LIST_DIR}/apdu)
  add_library(dvkbacnet_apdu STATIC
    ${DVKBACNET_APDU_DIR}/pdu_requests.cpp
    ${DVKBACNET_APDU_DIR}/pdu_answers.cpp
    ${DVKBACNET_APDU_DIR}/api_client.cpp
  )
  set_target_properties(dvkbacnet_apdu PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(dvkbacnet_apdu PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(dvkbacnet_apdu PUBLIC dvkbacnet_services)
endif()

if(TARGET dvkbacnet_apdu AND TARGET GTest::gtest)
  add_executable(bacnet_apdu_test
    ${CMAKE_CURRENT_LIST_DIR}/tests/codec/test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/apdu/apdu_test.cpp
  )
  target_link_libraries(bacnet_apdu_test PRIVATE dvkbacnet_apdu GTest::gtest GTest::gtest_main)
  gtest_discover_tests(bacnet_apdu_test DISCOVERY_TIMEOUT 30)
endif()
