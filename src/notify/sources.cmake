target_sources(veltrana_logic PRIVATE ${CMAKE_CURRENT_LIST_DIR}/notification.cpp)
