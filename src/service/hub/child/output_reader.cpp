#include "service/hub/child/output_reader.hpp"

#include <array>
#include <cstring>
#include <span>
#include <thread>
#include <utility>
#include <vector>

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
    if (lead == 0xe0) {
      low = 0xa0;  // no overlong forms
    }
    if (lead == 0xed) {
      high = 0x9f;  // no surrogates
    }
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) {
      low = 0x90;  // no overlong forms
    }
    if (lead == 0xf4) {
      high = 0x8f;  // nothing above U+10FFFF
    }
  } else {
    consumed = 1;
    return 0;
  }
  std::size_t k = i + 1;
  for (; k < i + length; ++k) {
    if (k >= text.size()) {
      break;
    }
    const unsigned char b = byte(k);
    const unsigned char lo = k == i + 1 ? low : 0x80;
    const unsigned char hi = k == i + 1 ? high : 0xbf;
    if (b < lo || b > hi) {
      break;
    }
  }
  consumed = k - i;
  return k == i + length ? length : 0;
}

// Makes a captured line an entry's text: the line feed and one carriage
// return before it removed, invalid UTF-8 mended.
void finish_line(std::string& line, bool ended_by_line_feed) {
  if (ended_by_line_feed) {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
  }
  mend_utf8(line);
}

}  // namespace

void mend_utf8(std::string& text) {
  std::size_t i = 0;
  std::size_t consumed = 0;
  while (i < text.size() && utf8_sequence(text, i, consumed) != 0) {
    i += consumed;
  }
  if (i == text.size()) {
    return;
  }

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

void run_output_reader(platform::PipeEnd read_end, LogBuffer& log) {
  std::array<char, OUTPUT_READ_SIZE> buffer;
  std::string line;  // the unfinished line, carried across reads
  std::vector<std::size_t> line_ends;
  std::vector<std::string> batch;
  line_ends.reserve(OUTPUT_READ_SIZE);
  batch.reserve(LogBuffer::LOG_CAPACITY);
  for (;;) {
    const platform::Result<std::size_t> n = platform::read_some(read_end, buffer);
    // A failed read ends the capture; the unfinished line is dropped.
    if (!n) {
      return;
    }
    if (n.value() == 0) {
      if (!line.empty()) {
        finish_line(line, false);
        log.append_log_line(std::move(line));
      }
      return;
    }
    const std::string_view chunk(buffer.data(), n.value());
    line_ends.clear();
    for (std::size_t at = chunk.find('\n'); at != std::string_view::npos;
         at = chunk.find('\n', at + 1)) {
      line_ends.push_back(at);
    }
    // The lines of one read go to the log in one batch. Of a batch only the
    // last LOG_CAPACITY lines survive, so the others are never built: a
    // chatty child costs little more than the scan for line feeds.
    const std::size_t first_kept =
        line_ends.size() > LogBuffer::LOG_CAPACITY ? line_ends.size() - LogBuffer::LOG_CAPACITY : 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line_ends.size(); ++i) {
      const std::string_view piece = chunk.substr(start, line_ends[i] + 1 - start);
      start = line_ends[i] + 1;
      if (i < first_kept) {
        line.clear();
        continue;
      }
      line.append(piece);
      finish_line(line, true);
      batch.push_back(std::exchange(line, std::string()));
    }
    line.append(chunk.substr(start));
    if (!batch.empty()) {
      log.append_log_lines(batch);
      batch.clear();
    }
  }
}

bool start_output_reader(platform::PipeEnd read_end, std::shared_ptr<LogBuffer> log) noexcept {
  try {
    std::thread([end = std::move(read_end), log = std::move(log)]() mutable {
      run_output_reader(std::move(end), *log);
    }).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace corvane::hub
