# The frame guard, a module loaded into WebKit's web processes from
# <prefix>/lib/veltrana/web-extensions (the same place in the build tree).
pkg_check_modules(WEBKIT_WEB_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)

add_library(veltrana_frame_guard MODULE
  ${CMAKE_CURRENT_LIST_DIR}/frame_guard.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/nav_rules.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/url.cpp)
target_include_directories(veltrana_frame_guard PRIVATE ${VELTRANA_INCLUDE_ROOT}/shell ${VELTRANA_INCLUDE_ROOT}/linux)
target_link_libraries(veltrana_frame_guard PRIVATE PkgConfig::WEBKIT_WEB_EXTENSION)
set_target_properties(veltrana_frame_guard PROPERTIES
  OUTPUT_NAME veltrana-frame-guard
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/veltrana/web-extensions
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
# The web process carries no sanitizer runtime: build the module without one.
foreach(property COMPILE_OPTIONS LINK_OPTIONS)
  get_target_property(options veltrana_frame_guard ${property})
  if(options)
    list(FILTER options EXCLUDE REGEX "sanitize")
    set_target_properties(veltrana_frame_guard PROPERTIES ${property} "${options}")
  endif()
endforeach()
add_dependencies(veltrana veltrana_frame_guard)
install(TARGETS veltrana_frame_guard LIBRARY DESTINATION lib/veltrana/web-extensions)
