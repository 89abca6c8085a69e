# A link graph with the run control linking the service link and the strip
# carrier linking itself, and the run control taking headers from the service
# link's folder: all three must be reported. The strip carrier's own folder,
# its subfolder and the platform's are legal, and so is a folder of no
# library.
set(LUM_LIBRARY_LAYERS lum_service_link lum_run_control lum_strip_carrier platform)
set(LUM_LINKS_lum_service_link "lum_run_control;platform")
set(LUM_LINKS_lum_run_control "lum_service_link;$<LINK_ONLY:lum_strip_carrier>")
set(LUM_LINKS_lum_strip_carrier "platform;$<LINK_ONLY:lum_strip_carrier>;Threads::Threads")
set(LUM_LINKS_platform "")
set(LUM_DIR_lum_service_link "/src/service_link")
set(LUM_DIR_lum_run_control "/src/run_control")
set(LUM_DIR_lum_strip_carrier "/src/strip_carrier")
set(LUM_DIR_platform "/src/platform")
set(LUM_INCLUDES_lum_service_link "/src/service_link;/src/run_control")
set(LUM_INCLUDES_lum_run_control "/src/run_control;$<BUILD_INTERFACE:/src/service_link>;/src/service_linkage")
set(LUM_INCLUDES_lum_strip_carrier "/src/strip_carrier;/src/strip_carrier/devices;/src/platform;/usr/include")
set(LUM_INCLUDES_platform "/src/platform")
