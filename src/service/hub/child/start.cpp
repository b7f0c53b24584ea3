#include "service/hub/child/hub.hpp"

namespace corvane::hub {

// Placeholder until the launch path lands: refuses every file as if it could
// not be read.
std::string Hub::start(StartParams /*params*/) {
  return "The SHA256 hash of the program requesting execution is: . The helper program only "
         "allows execution of applications with the SHA256 hash: " +
         pinned_digest_ + ".";
}

}  // namespace corvane::hub
