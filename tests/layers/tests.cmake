# The layers hold: an include that points up does not compile. Each probe is
# built with the include path of the layer it stands for, by a test that
# expects the build to fail; a probe that includes what its layer may has to
# build, so that the failures are the includes' own.
set(VELTRANA_LAYER_PROBES
  # name                   layer target      expected to build
  linux_sees_shell         veltrana_linux    YES
  linux_sees_program       veltrana_linux    NO
  logic_sees_shell         veltrana_logic    YES
  logic_sees_linux         veltrana_logic    NO
  shell_core_sees_program  veltrana_shell_core NO
  shell_core_sees_linux    veltrana_shell_core NO)
while(VELTRANA_LAYER_PROBES)
  list(POP_FRONT VELTRANA_LAYER_PROBES name layer builds)
  add_library(layer_probe_${name} OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_link_libraries(layer_probe_${name} PRIVATE ${layer})
  add_test(NAME layers_${name}
    COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target layer_probe_${name})
  if(NOT builds)
    set_tests_properties(layers_${name} PROPERTIES WILL_FAIL TRUE)
  endif()
  set_tests_properties(layers_${name} PROPERTIES LABELS layers RESOURCE_LOCK layer_probes)
endwhile()
