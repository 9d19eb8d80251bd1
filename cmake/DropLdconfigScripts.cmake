# SPDX-License-Identifier: GPL-2.0-or-later
# Run by CPack after it built the Debian package (CPACK_POST_BUILD_SCRIPTS).
# CPack's Debian generator gives every package with a shared library anywhere below
# /usr/lib a postinst and postrm that only call ldconfig, also when the library sits in a
# private folder ld.so never searches (/usr/lib/borvista): the package is rebuilt without
# them. A script that does more than that stops the build, so nothing else is dropped.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  foreach(script postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(STRINGS ${tree}/DEBIAN/${script} commands REGEX "^[ \t]+[^ \t]")
      if(NOT commands MATCHES "^[ \t]+ldconfig$")
        message(FATAL_ERROR "${script} does more than call ldconfig: ${commands}")
      endif()
      file(REMOVE ${tree}/DEBIAN/${script})
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -b ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
