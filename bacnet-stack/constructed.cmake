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

if(TARGET dvkbacnet_codec AND TARGET GTest::gtest)
  add_executable(bacnet_constructed_test
    ${CMAKE_CURRENT_LIST_DIR}/tests/codec/test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/constructed/any_type_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/constructed/records_test.cpp
  )
  target_link_libraries(bacnet_constructed_test PRIVATE dvkbacnet_codec GTest::gtest GTest::gtest_main)
  gtest_discover_tests(bacnet_constructed_test DISCOVERY_TIMEOUT 30)
endif()
