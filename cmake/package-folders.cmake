# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once the files to be packed are in
# its staging folder: every folder there is one the package ships, so each
# gets rwxr-xr-x, whatever the umask that cpack and the install made them
# under (the install fixes the folders it makes itself; this also covers the
# ones cpack makes above them, such as usr/).
file(GLOB_RECURSE tools_staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path "${CPACK_TEMPORARY_DIRECTORY}" ${tools_staged})
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
