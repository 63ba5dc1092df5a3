# The Windows build's libraries: zlib from the mingw sysroot, and bzip2, xz,
# zstd and GoogleTest built for the target from Debian's sources into a
# prefix in the build folder (scripts/windows-deps.sh, run once: its stamp
# file marks a complete prefix).
set(TOOLS_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/deps" CACHE PATH
    "Prefix of the libraries built for Windows by scripts/windows-deps.sh")
if(NOT EXISTS "${TOOLS_WINDOWS_DEPS}/.complete")
  message(STATUS "Building bzip2, xz, zstd and GoogleTest for Windows into ${TOOLS_WINDOWS_DEPS}")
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

# bzlib.h includes <windows.h> on Windows: keep its min and max macros and
# the rarely used parts out of the files that include it.
find_package(BZip2 REQUIRED)
set_property(TARGET BZip2::BZip2 APPEND PROPERTY
             INTERFACE_COMPILE_DEFINITIONS NOMINMAX WIN32_LEAN_AND_MEAN)
