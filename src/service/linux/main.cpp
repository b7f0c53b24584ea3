// Foreground entry until the service host lands: serves the API directly.
#include <iostream>
#include <string>

#include "service/hub/child/hub.hpp"
#include "service/hub/child/pinned_digest.hpp"
#include "service/hub/http/runtime.hpp"
#include "service/hub/http/serve_api.hpp"

int main() {
  corvane::http::Runtime runtime;
  corvane::hub::Hub hub{std::string(corvane::hub::PINNED_DIGEST)};
  // serve_api returns only when the listener cannot be set up; a process
  // that serves nothing must not look alive to its manager.
  const std::string failure = corvane::http::serve_api(runtime, hub);
  std::cerr << failure << std::endl;
  return 1;
}
