add_executable(bench_baseline_window ${CMAKE_CURRENT_LIST_DIR}/baseline_window.cpp)
target_link_libraries(bench_baseline_window PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
