# Sources of the device server (CBACnetAPIServer without its COV part) and
# its tests, bacnet_server_test, driven by hand-made datagrams.

target_sources(dvkbacnet_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/api_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/respond.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/write_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/values.cpp
)
