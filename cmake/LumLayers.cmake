# The libraries' layers: each library may link only libraries of the layers
# below it, and may take headers only from its own folder and the folders of
# those libraries. lum_write_library_links writes, at configure time, what
# every listed library links (its LINK_LIBRARIES), its folder and its own
# include directories into a file that check_layers.cmake compares with the
# order.

# Top first; a library links only those after it.
set(LUM_LIBRARY_LAYERS
  lum_gui_qt lum_gui lum_service_link lum_run_control lum_measurement lum_strip_carrier
  lum_failure_log LumAPI Ostrand Velmar lum_shared framework platform)

# Writes set(LUM_LINKS_<library> ...), set(LUM_DIR_<library> ...) and
# set(LUM_INCLUDES_<library> ...) for every library of the layers that
# exists, and the layers themselves, into file.
function(lum_write_library_links file)
  set(content "set(LUM_LIBRARY_LAYERS ${LUM_LIBRARY_LAYERS})\n")
  foreach(library IN LISTS LUM_LIBRARY_LAYERS)
    if(TARGET ${library})
      get_target_property(links ${library} LINK_LIBRARIES)
      if(NOT links)
        set(links "")
      endif()
      get_target_property(folder ${library} SOURCE_DIR)
      # Private and public directories, then the interface-only ones.
      set(includes "")
      foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
        get_target_property(directories ${library} ${property})
        if(directories)
          list(APPEND includes ${directories})
        endif()
      endforeach()
      list(REMOVE_DUPLICATES includes)
      string(APPEND content "set(LUM_LINKS_${library} \"${links}\")\n")
      string(APPEND content "set(LUM_DIR_${library} \"${folder}\")\n")
      string(APPEND content "set(LUM_INCLUDES_${library} \"${includes}\")\n")
    endif()
  endforeach()
  file(WRITE ${file} "${content}")
endfunction()
