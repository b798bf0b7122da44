# Runs in the package's staging tree before cpack builds the .deb.

# cpack runs this file without the project's policies; the list commands below
# must keep LICENSE's empty lines (CMP0007), so the policies are the project's.
cmake_policy(VERSION 3.25)

# Debian ships man pages compressed with gzip -9n (no name, no time stamp, so
# the package is reproducible).
file(GLOB_RECURSE _fs_pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1")
foreach(_fs_page IN LISTS _fs_pages)
  execute_process(COMMAND gzip -9nf "${_fs_page}" RESULT_VARIABLE _fs_rc)
  if(NOT _fs_rc EQUAL 0)
    message(FATAL_ERROR "gzip failed for ${_fs_page}")
  endif()
endforeach()

# The copyright file in Debian's machine-readable format, with the licence
# text of LICENSE, and the package's changelog. Both belong to the package
# only, not to an install from source.
set(_fs_doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_FRAMESCOUT_DOC_DIR}")
file(MAKE_DIRECTORY "${_fs_doc}")
file(STRINGS "${CPACK_FRAMESCOUT_SOURCE_DIR}/LICENSE" _fs_license_lines)
# The notice and conditions that follow the title and the copyright line.
list(SUBLIST _fs_license_lines 4 -1 _fs_license_lines)
set(_fs_license "")
foreach(_fs_line IN LISTS _fs_license_lines)
  if(_fs_line STREQUAL "")
    string(APPEND _fs_license " .\n")
  else()
    string(APPEND _fs_license " ${_fs_line}\n")
  endif()
endforeach()
file(STRINGS "${CPACK_FRAMESCOUT_SOURCE_DIR}/LICENSE" _fs_holder REGEX "^Copyright ")
string(REGEX REPLACE "^Copyright \\(c\\) " "" _fs_holder "${_fs_holder}")
file(WRITE "${_fs_doc}/copyright"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: framescout\n"
  "\n"
  "Files: *\n"
  "Copyright: ${_fs_holder}\n"
  "License: Expat\n"
  "\n"
  "License: Expat\n"
  "${_fs_license}")

# string(TIMESTAMP) honours SOURCE_DATE_EPOCH, so the entry carries the date of
# the last commit when scripts/package sets it.
string(TIMESTAMP _fs_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(_fs_changelog "${_fs_doc}/changelog.Debian")
file(WRITE "${_fs_changelog}"
  "framescout (${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium\n"
  "\n"
  "  * Upstream release ${CPACK_PACKAGE_VERSION}.\n"
  "\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${_fs_date}\n")
execute_process(COMMAND gzip -9nf "${_fs_changelog}" RESULT_VARIABLE _fs_rc)
if(NOT _fs_rc EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${_fs_changelog}")
endif()
# Debian compresses documentation over 4 KiB, as it does the changelog.
execute_process(COMMAND gzip -9nf "${_fs_doc}/README.md" RESULT_VARIABLE _fs_rc)
if(NOT _fs_rc EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${_fs_doc}/README.md")
endif()
file(CHMOD "${_fs_doc}/copyright" "${_fs_changelog}.gz" "${_fs_doc}/README.md.gz"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Built for the project's users, not uploaded to Debian (see the file).
set(_fs_overrides "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
file(MAKE_DIRECTORY "${_fs_overrides}")
configure_file("${CPACK_FRAMESCOUT_SOURCE_DIR}/packaging/debian/lintian-overrides"
               "${_fs_overrides}/framescout" COPYONLY)
file(CHMOD "${_fs_overrides}/framescout" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The strip of the install leaves the compiler's notes; Debian's packaging
# drops them, as dh_strip does, with the target's objcopy.
foreach(_fs_program framescout framescout-heard)
  execute_process(
    COMMAND "${CPACK_FRAMESCOUT_OBJCOPY}" --remove-section=.comment --remove-section=.note
            "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/${_fs_program}"
    RESULT_VARIABLE _fs_rc)
  if(NOT _fs_rc EQUAL 0)
    message(FATAL_ERROR "objcopy failed for ${_fs_program}")
  endif()
endforeach()
