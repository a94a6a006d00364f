# Sound player figures; run through bench/sound.sh.
add_executable(sound_bench ${CMAKE_CURRENT_LIST_DIR}/sound_bench.cpp)
target_link_libraries(sound_bench PRIVATE veltrana_logic veltrana_linux veltrana_audio_pulse)
target_compile_definitions(sound_bench PRIVATE VELTRANA_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(sound_bench veltrana_resources)
