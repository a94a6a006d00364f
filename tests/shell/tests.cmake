add_test(NAME windows_resources
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-windows-resources.sh ${CMAKE_SOURCE_DIR})
