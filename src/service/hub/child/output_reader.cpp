#include "service/hub/child/output_reader.hpp"

#include <array>
#include <cstring>
#include <span>
#include <thread>
#include <utility>

namespace corvane::hub {

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes
// there are ill-formed; `consumed` is then the length of the maximal
// subpart to replace (at least 1).
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& consumed) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead < 0x80) {
    consumed = 1;
    return 1;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // no overlong forms
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // no overlong forms
    if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
  } else {
    consumed = 1;
    return 0;
  }
  std::size_t k = i + 1;
  for (; k < i + length; ++k) {
    if (k >= text.size()) break;
    const unsigned char b = byte(k);
    const unsigned char lo = k == i + 1 ? low : 0x80;
    const unsigned char hi = k == i + 1 ? high : 0xbf;
    if (b < lo || b > hi) break;
  }
  consumed = k - i;
  return k == i + length ? length : 0;
}

void append_line(std::string& line, bool ended_by_line_feed, LogBuffer& log) {
  if (ended_by_line_feed) {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  mend_utf8(line);
  log.append_log_line(std::exchange(line, std::string()));
}

}  // namespace

void mend_utf8(std::string& text) {
  std::size_t i = 0;
  std::size_t consumed = 0;
  while (i < text.size() && utf8_sequence(text, i, consumed) != 0) i += consumed;
  if (i == text.size()) return;

  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string mended(text, 0, i);
  while (i < text.size()) {
    const std::size_t length = utf8_sequence(text, i, consumed);
    if (length != 0) {
      mended.append(text, i, length);
    } else {
      mended += REPLACEMENT;
    }
    i += consumed;
  }
  text = std::move(mended);
}

void run_output_reader(platform::PipeEnd read_end, std::shared_ptr<LogBuffer> log) {
  std::array<char, OUTPUT_READ_SIZE> buffer;
  std::string line;
  for (;;) {
    const platform::Result<std::size_t> n = platform::read_some(read_end, buffer);
    // A failed read ends the capture; the unfinished line is dropped.
    if (!n) return;
    if (n.value() == 0) {
      if (!line.empty()) append_line(line, false, *log);
      return;
    }
    std::string_view chunk(buffer.data(), n.value());
    while (!chunk.empty()) {
      const std::size_t end = chunk.find('\n');
      if (end == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      line.append(chunk.substr(0, end + 1));
      append_line(line, true, *log);
      chunk.remove_prefix(end + 1);
    }
  }
}

bool start_output_reader(platform::PipeEnd read_end, std::shared_ptr<LogBuffer> log) noexcept {
  try {
    std::thread(run_output_reader, std::move(read_end), std::move(log)).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace corvane::hub
