# Encoding base and primitive values of the BACnet stack: static PIC library
# dvkbacnet_codec (the enumeration classes join it from enums.cmake), its
# tests and, with KEST_FUZZ=ON under clang, a libFuzzer target.

set(DVKBACNET_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(dvkbacnet_codec STATIC
  ${DVKBACNET_DIR}/codec/base.cpp
  ${DVKBACNET_DIR}/codec/tag.cpp
  ${DVKBACNET_DIR}/codec/error_container.cpp
  ${DVKBACNET_DIR}/codec/exceptions.cpp
  ${DVKBACNET_DIR}/codec/bytes.cpp
  ${DVKBACNET_DIR}/codec/xml.cpp
  ${DVKBACNET_DIR}/codec/kpqutilities.cpp
  ${DVKBACNET_DIR}/codec/primitives/primitive_base.cpp
  ${DVKBACNET_DIR}/codec/primitives/scalars.cpp
  ${DVKBACNET_DIR}/codec/primitives/strings.cpp
  ${DVKBACNET_DIR}/codec/primitives/datetime.cpp
  ${DVKBACNET_DIR}/codec/primitives/object_identifier.cpp
)
set_target_properties(dvkbacnet_codec PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(dvkbacnet_codec PUBLIC ${DVKBACNET_DIR})

add_executable(bacnet_codec_test
  ${DVKBACNET_DIR}/tests/codec/test_support.cpp
  ${DVKBACNET_DIR}/tests/codec/tag_test.cpp
  ${DVKBACNET_DIR}/tests/codec/base_test.cpp
  ${DVKBACNET_DIR}/tests/codec/bytes_xml_test.cpp
  ${DVKBACNET_DIR}/tests/codec/primitives_encode_test.cpp
  ${DVKBACNET_DIR}/tests/codec/primitives_decode_test.cpp
  ${DVKBACNET_DIR}/tests/codec/primitives_text_test.cpp
  ${DVKBACNET_DIR}/tests/codec/tshark_test.cpp
)
target_link_libraries(bacnet_codec_test PRIVATE dvkbacnet_codec kesttestkit GTest::gtest GTest::gtest_main)
gtest_discover_tests(bacnet_codec_test DISCOVERY_TIMEOUT 30)

option(KEST_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(KEST_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KEST_FUZZ=ON needs clang (CC=clang CXX=clang++)")
  endif()
  # Coverage instrumentation for the library, the fuzzer's driver at link.
  target_compile_options(dvkbacnet_codec PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  add_executable(bacnet_primitives_fuzzer ${DVKBACNET_DIR}/fuzz/primitives_fuzzer.cpp)
  target_compile_options(bacnet_primitives_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(bacnet_primitives_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(bacnet_primitives_fuzzer PRIVATE dvkbacnet_codec)
endif()
