# Cross-building the tools for 64-bit Windows on Debian with mingw-w64 (the
# posix thread model, for std::thread and std::mutex). Every program is linked
# statically, so that each .exe runs on its own: no libstdc++, libgcc or
# winpthread DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOOLS_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOOLS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLS_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TOOLS_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TOOLS_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the mingw sysroot (zlib: Debian's
# libz-mingw-w64-dev) and from the prefixes on CMAKE_PREFIX_PATH (bzip2, xz
# and zstd, built by scripts/windows-deps.sh); programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TOOLS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static archives only: the sysroot holds both libz.a and libz.dll.a.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine (ctest, gtest_discover_tests).
find_program(TOOLS_WINE NAMES wine)
if(TOOLS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOOLS_WINE})
endif()
