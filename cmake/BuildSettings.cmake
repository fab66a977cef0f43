# Build settings compiled into the launcher (build/generated/halvo/build_settings.hpp).
# The default build talks to the dev service on loopback; a release build
# passes the real hosts.
set(HALVO_SERVICE_HOST "127.0.0.1:47801" CACHE STRING "Service host (API, CDN and release files)")
set(HALVO_WEB_HOST "127.0.0.1:47802" CACHE STRING "Public web site host")
set(HALVO_EXTRA_CA_FILE "" CACHE FILEPATH "An extra CA file trusted besides the system store (the dev service's CA)")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/halvo/build_settings.hpp @ONLY)
