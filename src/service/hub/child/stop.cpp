#include <optional>
#include <utility>

#include "platform/process.hpp"
#include "service/hub/child/hub.hpp"

namespace corvane::hub {

std::string Hub::stop() {
  // The lock is held until the child has ended, so a start waiting behind
  // this stop never finds the old child still running.
  ChildSlot::Guard slot = slot_.lock();
  if (std::optional<ChildRecord> child = slot.take_child()) {
    terminate_child(std::move(*child));
  }
  return {};
}

void terminate_child(ChildRecord record) {
  platform::terminate_and_wait(record.process);
}

}  // namespace corvane::hub
