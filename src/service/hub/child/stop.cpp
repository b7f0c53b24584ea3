#include "service/hub/child/hub.hpp"

namespace corvane::hub {

std::string Hub::stop() {
  ChildSlot::Guard slot = slot_.lock();
  if (std::optional<ChildRecord> child = slot.take_child()) terminate_child(std::move(*child));
  return {};
}

// Placeholder until the platform launch path lands: releases the record.
void terminate_child(ChildRecord record) { (void)record; }

}  // namespace corvane::hub
