# The Windows build's libraries: zlib from the mingw sysroot, and bzip2, xz,
# zstd, zopfli and GoogleTest built for the target from Debian's sources into a
# prefix in the build folder (scripts/windows-deps.sh, run once: its stamp
# file marks a complete prefix).
set(TOOLS_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/deps" CACHE PATH
    "Prefix of the libraries built for Windows by scripts/windows-deps.sh")
if(NOT EXISTS "${TOOLS_WINDOWS_DEPS}/.complete" OR NOT EXISTS "${TOOLS_WINDOWS_DEPS}/lib/libzopfli.a")
  message(STATUS "Building bzip2, xz, zstd, zopfli and GoogleTest for Windows into ${TOOLS_WINDOWS_DEPS}")
  execute_process(
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/windows-deps.sh" "${TOOLS_WINDOWS_DEPS}"
    RESULT_VARIABLE deps_result)
  if(NOT deps_result EQUAL 0)
    message(FATAL_ERROR "scripts/windows-deps.sh failed (${deps_result})")
  endif()
endif()

list(APPEND CMAKE_FIND_ROOT_PATH "${TOOLS_WINDOWS_DEPS}")
list(APPEND CMAKE_PREFIX_PATH "${TOOLS_WINDOWS_DEPS}")
set(ENV{PKG_CONFIG_LIBDIR} "${TOOLS_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Every program gets the UTF-8 manifest (cmake/windows-utf8.rc), compiled
# once here and linked into each executable.
find_program(TOOLS_WINDRES NAMES ${CMAKE_RC_COMPILER} x86_64-w64-mingw32-windres REQUIRED)
set(manifest_object "${CMAKE_BINARY_DIR}/windows-utf8-manifest.o")
execute_process(
  COMMAND "${TOOLS_WINDRES}" -I "${CMAKE_SOURCE_DIR}/cmake" "${CMAKE_SOURCE_DIR}/cmake/windows-utf8.rc"
          -O coff -o "${manifest_object}"
  RESULT_VARIABLE windres_result)
if(NOT windres_result EQUAL 0)
  message(FATAL_ERROR "windres failed on cmake/windows-utf8.rc")
endif()
string(APPEND CMAKE_EXE_LINKER_FLAGS " \"${manifest_object}\"")

# Programs the build runs (test discovery) start under wine, in a wine
# prefix of the build's own, quietly.
if(TOOLS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env "WINEPREFIX=${CMAKE_BINARY_DIR}/wine" WINEDEBUG=-all
      "${TOOLS_WINE}")
endif()
