// Placeholder entry until the HTTP server lands.
#include <iostream>

#include "service/hub/child/pinned_digest.hpp"

int main() {
  std::cout << corvane::hub::PINNED_DIGEST << '\n';
  return 0;
}
