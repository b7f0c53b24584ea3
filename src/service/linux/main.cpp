// The Linux program entry. It takes no options and ignores its arguments:
// everything the service needs is built in.
#include "service/linux/host.hpp"

int main() {
  return corvane::host::run_dispatcher();
}
