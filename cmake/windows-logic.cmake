# The program's logic built for Windows with the MinGW-w64 cross compiler
# (preset windows-logic), and its unit tests, which run under Wine. What is
# left out: the Linux desktop backend, the libcurl HTTP client and the
# Brotli-compressed start-up page (Debian has no Windows build of either
# library). Included from the top-level CMakeLists.txt.

# Header-only libraries come from the build machine's Debian packages. Only
# their own directories are put on the include path: /usr/include as a whole
# holds glibc's headers, which must never reach the Windows compiler.
set(VELTRANA_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${VELTRANA_HOST_HEADERS})
foreach(entry asio asio.hpp nlohmann)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing (packages libasio-dev, nlohmann-json3-dev)")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${VELTRANA_HOST_HEADERS}/${entry} SYMBOLIC)
endforeach()

# Statically linked: no MinGW DLLs to carry around. GCC 12 defines
# std::type_info::operator== both inline (C++23, constexpr) and in the static
# libstdc++ (GCC bug 110572); the two are the same comparison.
set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} -static -Wl,--allow-multiple-definition")
find_package(Threads REQUIRED)

include(cmake/embed.cmake)
configure_file(cmake/build_config.h.in ${CMAKE_BINARY_DIR}/generated/build_config.h @ONLY)
veltrana_embed_icons(${CMAKE_BINARY_DIR}/generated/icons.cpp
  ${CMAKE_SOURCE_DIR}/icons/32x32.png ${CMAKE_SOURCE_DIR}/icons/128x128.png ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png)

include(cmake/layers.cmake)

add_library(veltrana_common INTERFACE)
target_include_directories(veltrana_common INTERFACE ${VELTRANA_INCLUDE_ROOT}/common)
target_include_directories(veltrana_common SYSTEM INTERFACE ${VELTRANA_HOST_HEADERS})

add_library(veltrana_shell_core STATIC ${VELTRANA_SHELL_CORE_SOURCES} ${CMAKE_BINARY_DIR}/generated/icons.cpp)
target_include_directories(veltrana_shell_core PUBLIC ${VELTRANA_INCLUDE_ROOT}/shell ${CMAKE_BINARY_DIR}/generated)
# Asio's Windows headers need these wherever they are included.
target_compile_definitions(veltrana_shell_core PUBLIC ASIO_NO_DEPRECATED _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN
  NOMINMAX UNICODE _UNICODE)
target_link_libraries(veltrana_shell_core PUBLIC veltrana_common Threads::Threads ws2_32 mswsock)
target_link_libraries(veltrana_shell_core INTERFACE veltrana_system)

# The operating system's services of shell/system.h, for Windows.
add_library(veltrana_system STATIC ${VELTRANA_WINDOWS_SYSTEM_SOURCES})
target_include_directories(veltrana_system PRIVATE ${VELTRANA_INCLUDE_ROOT}/windows)
target_link_libraries(veltrana_system PUBLIC veltrana_shell_core PRIVATE bcrypt)

add_library(veltrana_logic STATIC ${VELTRANA_LOGIC_SOURCES})
target_include_directories(veltrana_logic PUBLIC ${VELTRANA_INCLUDE_ROOT}/logic)
target_link_libraries(veltrana_logic PUBLIC veltrana_shell_core)

if(VELTRANA_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
