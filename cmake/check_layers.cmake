# Fails when a library links a library of its own layer or one above it.
# Run with -DLINKS=<file written by lum_write_library_links>.
if(NOT DEFINED LINKS OR NOT EXISTS "${LINKS}")
  message(FATAL_ERROR "No link file: '${LINKS}'")
endif()
include(${LINKS})

set(faults "")
set(rank 0)
foreach(library IN LISTS LUM_LIBRARY_LAYERS)
  set(rank_${library} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()

foreach(library IN LISTS LUM_LIBRARY_LAYERS)
  if(NOT DEFINED LUM_LINKS_${library})
    continue()
  endif()
  foreach(item IN LISTS LUM_LINKS_${library})
    # A static library's private links come as $<LINK_ONLY:name>.
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(item ${CMAKE_MATCH_1})
    endif()
    # Links outside the layers (threads, test frameworks, headers) are free.
    if(NOT DEFINED rank_${item})
      continue()
    endif()
    if(NOT rank_${item} GREATER rank_${library})
      string(APPEND faults "  ${library} links ${item}, which is not below it\n")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Libraries linking upward (layers, top first: ${LUM_LIBRARY_LAYERS}):\n${faults}")
endif()
message(STATUS "Library layers hold: ${LUM_LIBRARY_LAYERS}")
