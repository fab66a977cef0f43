# Release material of the dev build, made at configure time once per build
# folder and kept while present:
#
#  - a release signing key (tools/release-signer/make-dev-key.sh) in
#    ${HALVO_DEV_RELEASE_KEY_DIR}; its key ID and public key become the
#    launcher's trust anchor, and the dev service signs its releases with it;
#  - the Linux Java runtime archive (tools/devservice/make-runtime.sh) at
#    ${HALVO_DEV_RUNTIME_ARCHIVE}; its size and SHA-256 become the launcher's
#    pins, and the dev service serves it under "/runtimes/".
#
# Only a build against the dev service on loopback makes them. A build that
# passes its own HALVO_RELEASE_KEY_ID (or runtime pins) uses those instead.
# The values are set as plain variables that shadow the empty cache entries,
# so they follow the files: a deleted key or archive is made again (and the
# header regenerated) at the next build.
set(HALVO_DEV_RELEASE_KEY_DIR ${CMAKE_BINARY_DIR}/devservice/release-key)
set(HALVO_DEV_RUNTIME_ARCHIVE ${CMAKE_BINARY_DIR}/devservice/runtimes/jre-linux-x64.zip)

if(NOT HALVO_SERVICE_HOST MATCHES "^(127\\.0\\.0\\.1|localhost)(:|$)")
  return()
endif()

# Runs a maker script; on failure warns with its output and sets `ok` false.
function(_halvo_dev_make ok what script target)
  execute_process(COMMAND sh ${script} ${target}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(WARNING "dev ${what} not made:\n${output}")
    set(${ok} FALSE PARENT_SCOPE)
    return()
  endif()
  if(output)
    string(STRIP "${output}" output)
    message(STATUS "${output}")
  endif()
  set(${ok} TRUE PARENT_SCOPE)
endfunction()

if(HALVO_RELEASE_KEY_ID STREQUAL "")
  _halvo_dev_make(_halvo_key_ok "release key (is the openssl command installed?)"
                  ${CMAKE_CURRENT_LIST_DIR}/../tools/release-signer/make-dev-key.sh ${HALVO_DEV_RELEASE_KEY_DIR})
  if(_halvo_key_ok)
    file(STRINGS ${HALVO_DEV_RELEASE_KEY_DIR}/key-id _halvo_key_id LIMIT_COUNT 1)
    file(STRINGS ${HALVO_DEV_RELEASE_KEY_DIR}/public-key _halvo_public_key LIMIT_COUNT 1)
    string(LENGTH "${_halvo_public_key}" _halvo_public_key_length)
    if(NOT _halvo_key_id MATCHES "^halvo-release-[0-9]+-[0-9a-f]+$" OR NOT _halvo_public_key_length EQUAL 44)
      message(FATAL_ERROR "unusable dev release key in ${HALVO_DEV_RELEASE_KEY_DIR}: delete the folder to make a new one")
    endif()
    set(HALVO_RELEASE_KEY_ID "${_halvo_key_id}")
    set(HALVO_RELEASE_PUBLIC_KEY "${_halvo_public_key}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${HALVO_DEV_RELEASE_KEY_DIR}/signing-key.pem ${HALVO_DEV_RELEASE_KEY_DIR}/key-id
                 ${HALVO_DEV_RELEASE_KEY_DIR}/public-key)
  endif()
endif()

# Fuzz builds never serve a runtime; linking one would only cost time.
if(HALVO_RUNTIME_ARCHIVE_SHA256 STREQUAL "" AND NOT HALVO_FUZZ)
  if(NOT EXISTS ${HALVO_DEV_RUNTIME_ARCHIVE})
    message(STATUS "Linking the dev Java runtime archive with jlink (once per build folder)")
  endif()
  _halvo_dev_make(_halvo_runtime_ok "Java runtime archive"
                  ${CMAKE_CURRENT_LIST_DIR}/../tools/devservice/make-runtime.sh ${HALVO_DEV_RUNTIME_ARCHIVE})
  if(_halvo_runtime_ok)
    file(SIZE ${HALVO_DEV_RUNTIME_ARCHIVE} HALVO_RUNTIME_ARCHIVE_SIZE)
    file(SHA256 ${HALVO_DEV_RUNTIME_ARCHIVE} HALVO_RUNTIME_ARCHIVE_SHA256)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HALVO_DEV_RUNTIME_ARCHIVE})
  endif()
endif()
