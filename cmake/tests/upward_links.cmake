# A link graph with the run control linking the service link and the strip
# carrier linking itself: both must be reported.
set(LUM_LIBRARY_LAYERS lum_service_link lum_run_control lum_strip_carrier platform)
set(LUM_LINKS_lum_service_link "lum_run_control;platform")
set(LUM_LINKS_lum_run_control "lum_service_link;$<LINK_ONLY:lum_strip_carrier>")
set(LUM_LINKS_lum_strip_carrier "platform;$<LINK_ONLY:lum_strip_carrier>;Threads::Threads")
set(LUM_LINKS_platform "")
