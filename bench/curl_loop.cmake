add_executable(bench_curl_loop ${CMAKE_CURRENT_LIST_DIR}/curl_loop.cpp)
target_link_libraries(bench_curl_loop PRIVATE CURL::libcurl)
