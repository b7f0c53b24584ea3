# Run as a build step: cmake -DINPUT=<file> -DOUTPUT=<cpp> [-DDIGEST=<hex>] -P WritePinnedDigest.cmake
# Writes the translation unit that defines PINNED_DIGEST, touching it only when
# the digest changed so that an unchanged helper causes no relink.
if(NOT DIGEST)
  file(SHA256 "${INPUT}" DIGEST)
endif()
set(content "// Generated at build time; do not edit.\n#include \"service/hub/child/pinned_digest.hpp\"\n\nnamespace corvane::hub {\nconst std::string_view PINNED_DIGEST = \"${DIGEST}\";\n}  // namespace corvane::hub\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
