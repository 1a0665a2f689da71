# 32-bit Windows with mingw-w64 on Linux. The -posix compiler variant is the one whose runtime
# has std::thread; everything links statically so the executables need no DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(_trelvik_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_trelvik_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_trelvik_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_trelvik_triple}-windres)

# GoogleTest, jsoncpp and CLI11 have no mingw packages; scripts/mingw-deps.sh builds them into
# this prefix with this same toolchain.
if(DEFINED ENV{TRELVIK_MINGW_DEPS})
  set(TRELVIK_MINGW_DEPS "$ENV{TRELVIK_MINGW_DEPS}")
else()
  get_filename_component(TRELVIK_MINGW_DEPS "${CMAKE_CURRENT_LIST_DIR}/../../build/mingw-deps/prefix" ABSOLUTE)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${_trelvik_triple} "${TRELVIK_MINGW_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)

# Test executables run under Wine, both for test discovery and under ctest.
find_program(TRELVIK_WINE wine)
if(TRELVIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TRELVIK_WINE}")
endif()
