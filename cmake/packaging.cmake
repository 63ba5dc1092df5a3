# Installation and the Debian package.
#
# `cmake --install build --prefix P` puts the three programs in P/bin and
# their manual pages, compressed, in P/share/man/man1; the licence and the
# change log go to P/share/doc/veldor-tools. `cpack` (run in the build folder)
# packs the same install into a .deb for /usr whose dependencies come from
# dpkg-shlibdeps. The version is project()'s; TOOLS_PROGRAMS (set beside the
# add_subdirectory calls) names the programs this build makes.
include(GNUInstallDirs)

set(TOOLS_PACKAGE_NAME veldor-tools)

# The folders the install puts files in, and every folder above them up to
# the prefix. CMake makes the ones that are missing with mkdir(), so the
# umask of whoever installs or packages cuts their permissions: under umask
# 077 the package would ship private folders, and the manual pages and the
# licence would be unreadable to every other user. The first install step
# notes which of them are missing; the last gives exactly those, the ones
# this install made, rwxr-xr-x (folders that were already there are left as
# they are).
# Bash completion goes where bash-completion looks for it: its
# completionsdir, taken below its own prefix so that it lands below ours
# (share/bash-completion/completions when bash-completion is not there).
set(TOOLS_COMPLETIONS_DIR ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(tools_completions bash-completion completionsdir)
  pkg_get_variable(tools_completion_prefix bash-completion prefix)
  if(tools_completions AND tools_completion_prefix)
    string(FIND "${tools_completions}" "${tools_completion_prefix}/" at)
    if(at EQUAL 0)
      string(LENGTH "${tools_completion_prefix}/" skip)
      string(SUBSTRING "${tools_completions}" ${skip} -1 TOOLS_COMPLETIONS_DIR)
    endif()
  endif()
endif()
set(TOOLS_INSTALL_FOLDERS ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
  ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TOOLS_PACKAGE_NAME} ${TOOLS_COMPLETIONS_DIR})
install(CODE "
  set(tools_new_folders)
  foreach(folder ${TOOLS_INSTALL_FOLDERS})
    set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${folder}\")
    while(NOT EXISTS \"\${path}\")
      list(APPEND tools_new_folders \"\${path}\")
      get_filename_component(path \"\${path}\" DIRECTORY)
    endwhile()
  endforeach()")
set(TOOLS_PACKAGE_MAINTAINER "the veldor tools developers <veldor-tools@example.org>"
  CACHE STRING "Maintainer named in the Debian package and its change log")

install(TARGETS ${TOOLS_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(UNIX)
  # One script completes all three; each program's name loads it.
  foreach(program ${TOOLS_PROGRAMS})
    install(FILES ${CMAKE_SOURCE_DIR}/completion/veldor-tools.bash
      DESTINATION ${TOOLS_COMPLETIONS_DIR} RENAME ${program})
  endforeach()
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Debian's hardening: a read-only global offset table (full RELRO), and
  # libc's checked string and memory functions in the optimised builds of
  # the programs and the libraries they are made of (not under the
  # sanitizers, which do their own checking).
  foreach(program ${TOOLS_PROGRAMS})
    target_link_options(${program} PRIVATE -Wl,-z,relro,-z,now)
  endforeach()
  if(NOT TOOLS_SANITIZE AND NOT TOOLS_TSAN AND NOT TOOLS_FUZZ)
    # The C++ runtime linked in: with every symbol bound at start, the
    # shared libstdc++ costs each start about as much as a small archive's
    # whole test (rezip runs once per archive under veldor). Our libraries
    # are C, so no C++ object crosses into a shared one.
    foreach(program ${TOOLS_PROGRAMS})
      target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc)
    endforeach()
    foreach(target ${TOOLS_PROGRAMS} ziplib veldor_core veldor_platform)
      target_compile_definitions(${target} PRIVATE
        $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
    endforeach()
  endif()
  # A stripped install (cmake --install --strip, and cpack) also drops the
  # compiler's .comment and .note sections, as Debian's own strip step does.
  find_program(TOOLS_OBJCOPY NAMES objcopy)
  if(TOOLS_OBJCOPY)
    foreach(program ${TOOLS_PROGRAMS})
      install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
          execute_process(COMMAND \"${TOOLS_OBJCOPY}\" --remove-section=.comment --remove-section=.note
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
            COMMAND_ERROR_IS_FATAL ANY)
        endif()")
    endforeach()
  endif()
endif()

if(UNIX)
  # Manual pages and the change log are installed compressed, as Debian
  # wants them; -n keeps the name and time out of the gzip header, so that
  # the same sources give the same bytes.
  find_program(TOOLS_GZIP gzip REQUIRED)
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TOOLS_PACKAGE_NAME})
  set(packed ${CMAKE_BINARY_DIR}/packaging)

  # The change log is made from cmake/changelog.in, so the version in its
  # top entry is project()'s; a new version adds its entry there.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${packed}/changelog @ONLY)
  set(compressed ${packed}/changelog.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${TOOLS_GZIP} -9 -n -c ${packed}/changelog > ${compressed}
    DEPENDS ${packed}/changelog VERBATIM)
  foreach(program ${TOOLS_PROGRAMS})
    set(page ${CMAKE_SOURCE_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${packed}/${program}.1.gz
      COMMAND ${TOOLS_GZIP} -9 -n -c ${page} > ${packed}/${program}.1.gz
      DEPENDS ${page} VERBATIM)
    list(APPEND compressed ${packed}/${program}.1.gz)
    install(FILES ${packed}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${compressed})
  install(FILES ${packed}/changelog.gz DESTINATION ${doc_dir})
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${doc_dir} RENAME copyright)
endif()

install(CODE "
  foreach(path IN LISTS tools_new_folders)
    if(IS_DIRECTORY \"\${path}\")
      file(CHMOD \"\${path}\" DIRECTORY_PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TOOLS_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TOOLS_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recompress ZIP archives with Implode, the DOS way")
set(CPACK_PACKAGE_DESCRIPTION
  "veldor lists ZIP archives with pkunzip, picks those in which no member is
imploded, and has rezip recompress them. pkunzip lists, tests and extracts
archives made with every method old and new zippers use: Stored, Shrink,
Reduce, Implode, Deflate, Deflate64, BZip2, LZMA, XZ, Zstandard, and
traditional encryption. rezip recompresses members with an Implode encoder,
verifies the result and replaces the archive only when it is smaller.
Archive names follow the DOS rules: wildcards, .ZIP added, case ignored.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-folders.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
