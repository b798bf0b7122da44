# Runs in the package's staging tree before cpack builds the .deb: Debian
# ships man pages compressed with gzip -9n (no name, no time stamp, so the
# package is reproducible).
file(GLOB_RECURSE _fs_pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1")
foreach(_fs_page IN LISTS _fs_pages)
  execute_process(COMMAND gzip -9nf "${_fs_page}" RESULT_VARIABLE _fs_rc)
  if(NOT _fs_rc EQUAL 0)
    message(FATAL_ERROR "gzip failed for ${_fs_page}")
  endif()
endforeach()
