# Toolchain: Debian's MinGW-w64 cross compiler for 64-bit Windows, the
# "posix" thread model (std::thread, std::mutex over winpthreads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELTRANA_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VELTRANA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTRANA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTRANA_MINGW_TRIPLET}-windres)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VELTRANA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine (ctest and gtest_discover_tests go through it).
find_program(VELTRANA_WINE NAMES wine64 wine)
if(VELTRANA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELTRANA_WINE})
endif()
