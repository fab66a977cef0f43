# Build settings compiled into the launcher (build/generated/halvo/build_settings.hpp).
# The default build talks to the dev service on loopback; a release build
# passes the real hosts.
set(HALVO_SERVICE_HOST "127.0.0.1:47801" CACHE STRING "Service host (API, CDN and release files)")
set(HALVO_WEB_HOST "127.0.0.1:47802" CACHE STRING "Public web site host")

# The dev service's TLS material: a dev CA, a server pair it signed, and an
# untrusted pair for tests. Made once per build folder with the openssl CLI
# and kept while valid, so the CA the launcher trusts does not change under it.
set(HALVO_DEV_CERT_DIR ${CMAKE_BINARY_DIR}/devservice/certs)
# A build against real hosts trusts only the system store unless told
# otherwise; a build against loopback can only reach the dev service, so it
# always trusts the dev CA (also in build folders configured before it existed).
if(HALVO_SERVICE_HOST MATCHES "^(127\\.0\\.0\\.1|localhost)(:|$)")
  set(HALVO_EXTRA_CA_FILE "${HALVO_DEV_CERT_DIR}/ca.pem" CACHE FILEPATH
      "An extra CA file trusted besides the system store (the dev service's CA); empty for none")
  if(HALVO_EXTRA_CA_FILE STREQUAL "")
    set_property(CACHE HALVO_EXTRA_CA_FILE PROPERTY VALUE "${HALVO_DEV_CERT_DIR}/ca.pem")
  endif()
else()
  set(HALVO_EXTRA_CA_FILE "" CACHE FILEPATH
      "An extra CA file trusted besides the system store (the dev service's CA); empty for none")
endif()
# Spotify's accounts service and Web API. The dev build points both at the
# dev service's stand-in (tools/devservice/spotify.cpp) on the service host;
# a build against real hosts talks to Spotify itself.
if(HALVO_SERVICE_HOST MATCHES "^(127\\.0\\.0\\.1|localhost)(:|$)")
  set(_halvo_spotify_accounts "https://${HALVO_SERVICE_HOST}/spotify/accounts")
  set(_halvo_spotify_api "https://${HALVO_SERVICE_HOST}/spotify/api")
else()
  set(_halvo_spotify_accounts "https://accounts.spotify.com")
  set(_halvo_spotify_api "https://api.spotify.com")
endif()
set(HALVO_SPOTIFY_ACCOUNTS_BASE "${_halvo_spotify_accounts}" CACHE STRING
    "Spotify accounts service base URL (\"/authorize\", \"/api/token\"), no trailing slash")
set(HALVO_SPOTIFY_API_BASE "${_halvo_spotify_api}" CACHE STRING
    "Spotify Web API base URL (\"/v1/...\"), no trailing slash")

set(_halvo_make_certs ${CMAKE_CURRENT_LIST_DIR}/../tools/devservice/make-certs.sh)
if(EXISTS ${_halvo_make_certs})
  execute_process(COMMAND sh ${_halvo_make_certs} ${HALVO_DEV_CERT_DIR}
                  RESULT_VARIABLE _halvo_certs_result OUTPUT_VARIABLE _halvo_certs_output
                  ERROR_VARIABLE _halvo_certs_output)
  if(NOT _halvo_certs_result EQUAL 0)
    message(WARNING "dev service certificates not made (is the openssl command installed?):\n${_halvo_certs_output}")
  elseif(_halvo_certs_output)
    message(STATUS "${_halvo_certs_output}")
  endif()
endif()

# Signing contexts shared with the release signer.
set(HALVO_CLIENT_MANIFEST_TAG "halvo-client-manifest1" CACHE STRING "Signing context of client release manifests (22 characters)")
set(HALVO_ARTIFACT_TAG "halvo-client-artifact1" CACHE STRING "Signing context of client artifact identity records (22 characters)")
set(HALVO_LAUNCHER_MANIFEST_TAG "halvo-launch-manifest1" CACHE STRING "Signing context of launcher release manifests (22 characters)")
foreach(_tag HALVO_CLIENT_MANIFEST_TAG HALVO_ARTIFACT_TAG HALVO_LAUNCHER_MANIFEST_TAG)
  string(LENGTH "${${_tag}}" _len)
  if(NOT _len EQUAL 22)
    message(FATAL_ERROR "${_tag} must be 22 characters")
  endif()
endforeach()

# The release key and the runtime archive pins. A release build passes them;
# the dev build makes its own (DevReleases.cmake).
set(HALVO_RELEASE_KEY_ID "" CACHE STRING "Trusted release key ID (halvo-release-YYYYMMDD-xxxxxxxxxxxx)")
set(HALVO_RELEASE_PUBLIC_KEY "" CACHE STRING "Trusted Ed25519 release public key, standard Base64")
# A second trusted key while a rotation is under way: the next key before
# releases are signed with it, then the previous one until a release drops
# it. Empty: the build trusts its one key alone.
set(HALVO_RELEASE_NEXT_KEY_ID "" CACHE STRING "Second trusted release key ID (empty: none)")
set(HALVO_RELEASE_NEXT_PUBLIC_KEY "" CACHE STRING "Second trusted Ed25519 release public key, standard Base64")
set(HALVO_RUNTIME_ARCHIVE_SIZE 0 CACHE STRING "Size in bytes of the published Java runtime archive")
set(HALVO_RUNTIME_ARCHIVE_SHA256 "" CACHE STRING "SHA-256 of the published Java runtime archive")
include(${CMAKE_CURRENT_LIST_DIR}/DevReleases.cmake OPTIONAL)

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/halvo/build_settings.hpp @ONLY)

# The trusted release keys: a second key comes whole (ID and public key), is
# well formed and differs from the first in both, so that each signature
# has exactly one key that can have made it.
set(_halvo_key_id_pattern "^halvo-release-[a-z0-9][a-z0-9-][a-z0-9-]+$")
set(_halvo_public_key_pattern "^[A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/]+=$")
if(NOT HALVO_RELEASE_NEXT_KEY_ID STREQUAL "" OR NOT HALVO_RELEASE_NEXT_PUBLIC_KEY STREQUAL "")
  string(LENGTH "${HALVO_RELEASE_NEXT_PUBLIC_KEY}" _halvo_next_length)
  if(NOT HALVO_RELEASE_NEXT_KEY_ID MATCHES "${_halvo_key_id_pattern}"
     OR NOT HALVO_RELEASE_NEXT_PUBLIC_KEY MATCHES "${_halvo_public_key_pattern}" OR NOT _halvo_next_length EQUAL 44)
    message(FATAL_ERROR "HALVO_RELEASE_NEXT_KEY_ID and HALVO_RELEASE_NEXT_PUBLIC_KEY must name a whole key "
                        "(an ID like halvo-release-YYYYMMDD-xxxxxxxxxxxx and 44 characters of Base64)")
  endif()
  if(HALVO_RELEASE_NEXT_KEY_ID STREQUAL HALVO_RELEASE_KEY_ID OR
     HALVO_RELEASE_NEXT_PUBLIC_KEY STREQUAL HALVO_RELEASE_PUBLIC_KEY)
    message(FATAL_ERROR "the second trusted release key repeats the first")
  endif()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/trusted_release_keys.cpp.in
               ${CMAKE_BINARY_DIR}/generated/halvo/trusted_release_keys.cpp @ONLY)
# The same list as text, one "KEY-ID PUBLIC-KEY" line per key: what
# tools/release.sh checks a release against and records beside it.
set(_halvo_trusted_keys_text "")
if(NOT HALVO_RELEASE_KEY_ID STREQUAL "")
  string(APPEND _halvo_trusted_keys_text "${HALVO_RELEASE_KEY_ID} ${HALVO_RELEASE_PUBLIC_KEY}\n")
  if(NOT HALVO_RELEASE_NEXT_KEY_ID STREQUAL "")
    string(APPEND _halvo_trusted_keys_text "${HALVO_RELEASE_NEXT_KEY_ID} ${HALVO_RELEASE_NEXT_PUBLIC_KEY}\n")
  endif()
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/halvo/trusted-release-keys CONTENT "${_halvo_trusted_keys_text}")
