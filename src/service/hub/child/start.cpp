#include <optional>
#include <string>
#include <utility>

#include "platform/error_text.hpp"
#include "platform/file.hpp"
#include "platform/pipe.hpp"
#include "platform/process.hpp"
#include "service/hub/child/digest.hpp"
#include "service/hub/child/hub.hpp"
#include "service/hub/child/output_reader.hpp"

namespace corvane::hub {

namespace {

constexpr std::string_view NUL_IN_ARG_TEXT = "nul byte found in provided data";

std::string refusal_text(std::string_view digest, std::string_view pinned) {
  std::string text = "The SHA256 hash of the program requesting execution is: ";
  text += digest;
  text += ". The helper program only allows execution of applications with the SHA256 hash: ";
  text += pinned;
  text += ".";
  return text;
}

}  // namespace

std::string launch_error_text(int code) {
  return platform::error_text(code) + " (os error " + std::to_string(code) + ")";
}

// The route hands the request over; nothing here needs to keep it.
std::string Hub::start(StartParams params) {  // NOLINT(performance-unnecessary-value-param)
  // The digest is computed outside any lock, so several requests may hash at
  // once. The file stays open: it is the very file that gets launched.
  platform::Result<platform::File> file = platform::open_pinned_candidate(params.path);
  const std::string digest = file ? file_digest_text(file.value()) : std::string();
  if (digest.empty() || digest != pinned_digest_) {
    return refusal_text(digest, pinned_digest_);
  }

  // One hold of the slot lock from ending the old child to recording the new
  // one and starting its reader: two starts can never leave two children.
  ChildSlot::Guard slot = slot_.lock();
  if (std::optional<ChildRecord> old = slot.take_child()) {
    terminate_child(std::move(*old));
  }

  std::string failure;
  if (params.arg.find('\0') != std::string::npos) {
    failure = NUL_IN_ARG_TEXT;
  } else if (platform::Result<platform::Pipe> pipe = platform::create_pipe(); !pipe) {
    failure = launch_error_text(pipe.error().code);
  } else {
    platform::Result<platform::ChildProcess> child = platform::launch_child(
        file.value(), params.path, params.arg, std::move(pipe.value().write_end));
    if (!child) {
      failure = launch_error_text(child.error().code);
    } else {
      slot.put_child(ChildRecord{std::move(child.value())});
      // Should no thread be available, the read end is closed: the child
      // stays recorded and its writes to standard error fail.
      start_output_reader(std::move(pipe.value().read_end), log_);
      return {};
    }
  }
  // Under the slot lock: the LogBuffer lock is taken second, as everywhere.
  log_->append_log_line(failure);
  return failure;
}

}  // namespace corvane::hub
