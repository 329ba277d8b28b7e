# Device server of the BACnet stack: CBACnetAPIServer with its request
# handlers (server/server_files.cmake) and its COV table, confirmed-request
# list and tick (server/cov_files.cmake), one static PIC library
# dvkbacnet_server on top of the object profiles and the link layers.

if(TARGET dvkbacnet_link AND TARGET dvkbacnet_objects
   AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/server/server_files.cmake)
  add_library(dvkbacnet_server STATIC)
  set_target_properties(dvkbacnet_server PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(dvkbacnet_server PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(dvkbacnet_server PUBLIC dvkbacnet_objects dvkbacnet_link)
  include(${CMAKE_CURRENT_LIST_DIR}/server/server_files.cmake OPTIONAL)
  include(${CMAKE_CURRENT_LIST_DIR}/server/cov_files.cmake OPTIONAL)
endif()
