add_test(NAME windows_resources
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-windows-resources.sh ${CMAKE_SOURCE_DIR})
add_test(NAME portable_includes
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-portable-includes.sh ${CMAKE_SOURCE_DIR})
add_test(NAME format
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-format.sh ${CMAKE_SOURCE_DIR})
