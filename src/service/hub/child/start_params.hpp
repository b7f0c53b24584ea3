#pragma once

#include <string>

namespace corvane::hub {

/// A decoded start request: both members required, either may be empty.
struct StartParams {
  std::string path;  ///< UTF-8 path of the executable to hash and launch
  std::string arg;   ///< its one argument
};

}  // namespace corvane::hub
