# SPDX-License-Identifier: GPL-2.0-or-later
# The purse and the PC/SC transport know a card only through the transport seam: none of
# their sources may reach a header of the serial link, directly or through another header.
# cmake -DCOMPILER=... -DINCLUDES="dir;dir" -DSOURCES="file;file" -DFORBIDDEN="name;name" -P
set(include_flags)
foreach(dir IN LISTS INCLUDES)
  list(APPEND include_flags -I${dir})
endforeach()
set(failures 0)
foreach(source IN LISTS SOURCES)
  # -MM: every header the source reaches, the system's left out.
  execute_process(COMMAND ${COMPILER} -std=c++20 -MM ${include_flags} ${source}
                  OUTPUT_VARIABLE reached ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "${source}: the header list could not be made: ${error}")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  foreach(header IN LISTS FORBIDDEN)
    if(reached MATCHES "[/ ]${header}")
      message(SEND_ERROR "${source} reaches the serial link's ${header}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()
if(failures EQUAL 0)
  list(LENGTH SOURCES count)
  message(STATUS "${count} sources reach no header of the serial link")
endif()
