target_sources(veltrana_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_lane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url.cpp)

# The operating-system services of the logic (shell/system.h) and the
# poller's HTTP client come from the platform's backend.
if(WIN32)
  target_sources(veltrana_logic PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/windows/system_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows/text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows/http_system.cpp)
else()
  set(VELTRANA_LINUX_LOGIC_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/linux/system_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/http_client_curl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/http_system.cpp)
  target_sources(veltrana_logic PRIVATE ${CMAKE_CURRENT_LIST_DIR}/assets.cpp ${VELTRANA_LINUX_LOGIC_SOURCES})
endif()
