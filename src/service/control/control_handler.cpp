#include "service/control/control_handler.hpp"

namespace corvane::control {

ControlDecision decide_control(std::uint32_t control_code) noexcept {
  switch (control_code) {
    case CONTROL_STOP:
      return {.end_process = true, .result = RESULT_NO_ERROR};
    case CONTROL_INTERROGATE:
      return {.end_process = false, .result = RESULT_NO_ERROR};
    default:
      // Shutdown and pre-shutdown included: the service never asked for
      // them, and a system shutdown ends it like any other process.
      return {.end_process = false, .result = RESULT_CALL_NOT_IMPLEMENTED};
  }
}

}  // namespace corvane::control
