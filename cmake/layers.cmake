# The program's layers, each a target of its own, from the bottom up:
#
#   veltrana_common       strict JSON and text helpers (src/common)
#   veltrana_shell_core   the shell's interfaces and portable pieces
#                         (src/shell/*)
#   veltrana_system       the platform's system services and HTTP client
#                         (the Linux or Windows system sources below), linked
#                         wherever the shell core is
#   veltrana_logic        the program (src/app, commands, device, notify, nav,
#                         poller, sound)
#   veltrana_linux        the Linux desktop backend (src/shell/linux)
#
# Each target sees only the headers of its own layer and the layers below:
# every layer has an include root of its own under <build>/include, made of
# links to its headers, and no target has src/ itself on its include path.
# So an include that points up (the Linux backend including the program, the
# program including a Linux header) does not compile; tests/layers checks
# that it does not.
#
# Every source is named here or in the list of the program's other sources
# below: a listed file that is missing, and a source file under src/ that no
# list names, fail the configure step with the file's name.

set(VELTRANA_COMMON_HEADERS src/common/strict_json.h src/common/text.h)

set(VELTRANA_SHELL_CORE_HEADERS
  src/shell/app.h src/shell/assets.h src/shell/clock.h src/shell/audio.h src/shell/bridge.h src/shell/builder.h
  src/shell/config.h src/shell/desktop_quiet.h src/shell/download_name.h src/shell/http_client.h src/shell/icons.h src/shell/load_failure.h
  src/shell/page_rest.h src/shell/page_crash.h src/shell/set_aside.h
  src/shell/nav_rules.h src/shell/platform.h src/shell/runtime.h src/shell/serial_lane.h
  src/shell/system.h src/shell/task_clock.h src/shell/tray_icon.h src/shell/url.h
  src/shell/proxy.h src/shell/spelling.h src/shell/notification_server.h src/shell/window_fit.h)
set(VELTRANA_SHELL_CORE_SOURCES
  src/shell/bridge.cpp src/shell/config.cpp src/shell/download_name.cpp src/shell/load_failure.cpp src/shell/nav_rules.cpp
  src/shell/proxy.cpp src/shell/runtime.cpp src/shell/serial_lane.cpp src/shell/spelling.cpp src/shell/task_clock.cpp src/shell/url.cpp
  src/shell/notification_server.cpp src/shell/window_fit.cpp
  src/shell/page_rest.cpp src/shell/page_crash.cpp src/shell/set_aside.cpp)
# The operating-system services of shell/system.h and the HTTP client of
# shell/http_client.h, from the platform's backend.
set(VELTRANA_LINUX_SYSTEM_SOURCES
  src/shell/linux/system_posix.cpp src/shell/linux/http_client_curl.cpp src/shell/linux/http_system.cpp)
set(VELTRANA_WINDOWS_SYSTEM_SOURCES
  src/shell/windows/system_win32.cpp src/shell/windows/text.cpp src/shell/windows/http_system.cpp)

set(VELTRANA_LOGIC_AREAS app commands device nav notify poller sound)
set(VELTRANA_LOGIC_SOURCES
  src/app/app_config.cpp src/app/main_window.cpp src/app/startup.cpp src/app/tray.cpp
  src/commands/desktop_commands.cpp
  src/device/creds.cpp
  src/nav/downloads.cpp src/nav/policy.cpp src/nav/policy_hooks.cpp
  src/notify/notification.cpp
  src/poller/alerts.cpp src/poller/pending.cpp src/poller/poller.cpp
  src/sound/sound_player.cpp)

set(VELTRANA_LINUX_SOURCES
  src/shell/linux/activation.cpp src/shell/linux/app_signals.cpp src/shell/linux/asset_scheme.cpp src/shell/linux/audio_system.cpp
  src/shell/linux/autostart_xdg.cpp src/shell/linux/builder_gtk.cpp src/shell/linux/command_bridge.cpp src/shell/linux/dbus_menu.cpp src/shell/linux/dirs.cpp src/shell/linux/downloads_webkit.cpp
  src/shell/linux/crash_recovery.cpp src/shell/linux/frame_guard_setup.cpp src/shell/linux/guard_messages.cpp src/shell/linux/load_recovery.cpp src/shell/linux/main_clock.cpp src/shell/linux/main_thread.cpp src/shell/linux/page_activity.cpp
  src/shell/linux/page_sleep.cpp src/shell/linux/page_watch.cpp src/shell/linux/view_policy.cpp src/shell/linux/web_window.cpp
  src/shell/linux/notifier_fallback.cpp src/shell/linux/notifier_libnotify.cpp src/shell/linux/opener_gio.cpp
  src/shell/linux/desktop_quiet_watch.cpp src/shell/linux/quiet_rule.cpp
  src/shell/linux/pixbuf.cpp src/shell/linux/scheme_response.cpp src/shell/linux/services.cpp src/shell/linux/session_keeper.cpp src/shell/linux/test_clock.cpp src/shell/linux/tray_sni.cpp
  src/shell/linux/color_scheme.cpp src/shell/linux/spelling_enchant.cpp
  src/shell/linux/web_memory.cpp src/shell/linux/window_placement.cpp src/shell/linux/window_state.cpp)

# The audio backend, which brings large libraries: a static library that
# tests link directly, and the module lib/veltrana/veltrana-audio.so (with
# audio_module.cpp), which the program loads when it first plays a sound. The
# HTTP module is curl_module.cpp alone.
set(VELTRANA_AUDIO_SOURCES src/shell/linux/audio_pulse.cpp)

# The program's other sources: the entry point, the shell's pieces built with
# the layer's generated files, the modules of the program's own and the
# web-process module (each named where its target is made).
set(VELTRANA_OTHER_SOURCES
  src/app/main.cpp src/shell/assets.cpp
  src/shell/linux/curl_module.cpp src/shell/linux/audio_module.cpp
  src/shell/linux/frame_guard/frame_guard.cpp)

file(GLOB_RECURSE veltrana_found_sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src/*.cpp)
set(veltrana_unlisted)
foreach(source ${veltrana_found_sources})
  if(NOT source IN_LIST VELTRANA_SHELL_CORE_SOURCES AND NOT source IN_LIST VELTRANA_LINUX_SYSTEM_SOURCES
     AND NOT source IN_LIST VELTRANA_WINDOWS_SYSTEM_SOURCES AND NOT source IN_LIST VELTRANA_LOGIC_SOURCES
     AND NOT source IN_LIST VELTRANA_LINUX_SOURCES AND NOT source IN_LIST VELTRANA_AUDIO_SOURCES
     AND NOT source IN_LIST VELTRANA_OTHER_SOURCES)
    list(APPEND veltrana_unlisted ${source})
  endif()
endforeach()
if(veltrana_unlisted)
  list(JOIN veltrana_unlisted "\n  " unlisted)
  message(FATAL_ERROR "These sources are in src/ but in no list of cmake/layers.cmake, so no target would "
    "build them:\n  ${unlisted}\nAdd each to the list of its layer (or to VELTRANA_OTHER_SOURCES when its "
    "target names it itself).")
endif()
foreach(source ${VELTRANA_OTHER_SOURCES})
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${source})
    message(FATAL_ERROR "${source} is listed in cmake/layers.cmake but does not exist")
  endif()
endforeach()

# ---- include roots ----------------------------------------------------------
set(VELTRANA_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)
file(REMOVE_RECURSE ${VELTRANA_INCLUDE_ROOT})

# Links `source` (relative to the source tree) at <root>/<as>.
function(veltrana_link_header root source as)
  get_filename_component(dir ${VELTRANA_INCLUDE_ROOT}/${root}/${as} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${source})
    message(FATAL_ERROR "${source} is listed in cmake/layers.cmake but does not exist")
  endif()
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${source} ${VELTRANA_INCLUDE_ROOT}/${root}/${as} SYMBOLIC)
endfunction()

foreach(header ${VELTRANA_COMMON_HEADERS})
  string(REPLACE "src/" "" as ${header})
  veltrana_link_header(common ${header} ${as})
endforeach()
foreach(header ${VELTRANA_SHELL_CORE_HEADERS})
  string(REPLACE "src/" "" as ${header})
  veltrana_link_header(shell ${header} ${as})
endforeach()
foreach(area ${VELTRANA_LOGIC_AREAS})
  veltrana_link_header(logic src/${area} ${area})
endforeach()
veltrana_link_header(linux src/shell/linux shell/linux)
if(WIN32)
  veltrana_link_header(windows src/shell/windows shell/windows)
endif()
