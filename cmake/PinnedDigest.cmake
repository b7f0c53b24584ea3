# PINNED_DIGEST: the SHA-256 of the only executable the service launches.
# Given on the command line it is used as is; left empty, the build pins its
# own demo helper, hashed after it is linked (see src/CMakeLists.txt).
set(PINNED_DIGEST "" CACHE STRING
  "SHA-256 (64 lowercase hexadecimal characters) of the only executable the service launches; empty pins corvane-demo-helper")
if(NOT PINNED_DIGEST STREQUAL "" AND NOT PINNED_DIGEST MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR
    "PINNED_DIGEST must be 64 lowercase hexadecimal characters; got \"${PINNED_DIGEST}\"")
endif()
string(LENGTH "${PINNED_DIGEST}" _corvane_digest_length)
if(NOT PINNED_DIGEST STREQUAL "" AND NOT _corvane_digest_length EQUAL 64)
  message(FATAL_ERROR
    "PINNED_DIGEST must be 64 lowercase hexadecimal characters; got ${_corvane_digest_length} characters")
endif()
