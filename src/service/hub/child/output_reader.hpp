#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/pipe.hpp"
#include "service/hub/child/hub.hpp"

namespace corvane::hub {

/// Bytes per read of a child's standard error.
inline constexpr std::size_t OUTPUT_READ_SIZE = 8192;

/** Captures a child's standard error into `log`, one entry per line.

    Lines end at a line feed; the line feed and one carriage return right
    before it are removed, and a last line without line feed is kept. Runs
    until the stream ends (every write end closed) or a read fails, then
    closes `read_end`. Invalid UTF-8 is mended (see mend_utf8), so the
    capture never stops early. The lines of each read are appended as one
    batch (LogBuffer::append_log_lines), one lock per read.
*/
void run_output_reader(platform::PipeEnd read_end, LogBuffer& log);

/// Runs run_output_reader on a new detached thread, which keeps `log`
/// alive. False when no thread could be started; `read_end` is closed then, and the child's writes
/// to its standard error fail instead of blocking.
bool start_output_reader(platform::PipeEnd read_end, std::shared_ptr<LogBuffer> log) noexcept;

/** Replaces each invalid UTF-8 sequence in `text` with U+FFFD.

    Each maximal subpart of an ill-formed sequence becomes one U+FFFD (the
    Unicode recommendation), so the bytes after it are decoded afresh; valid
    text is left untouched.
*/
void mend_utf8(std::string& text);

}  // namespace corvane::hub
