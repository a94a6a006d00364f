# Sound against a real PulseAudio server that the test program starts itself
# (tests/sound/pulse.sh); needs pulseaudio, pulseaudio-utils and sox.
add_executable(sound_pulse_test ${CMAKE_CURRENT_LIST_DIR}/sound_pulse_test.cpp)
target_link_libraries(sound_pulse_test PRIVATE veltrana_logic veltrana_linux PkgConfig::SNDFILE GTest::gtest)
target_include_directories(sound_pulse_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_compile_definitions(sound_pulse_test PRIVATE
  VELTRANA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VELTRANA_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(sound_pulse_test veltrana_resources veltrana_audio_module)
add_test(NAME sound_pulse COMMAND sound_pulse_test)
set_tests_properties(sound_pulse PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE LABELS sound)
