/*
 * Formats the current second as an HTTP date. The text is cached per thread, so only the first
 * call in each new second formats again.
 */
#include "service/hub/http/date.hpp"

#include <chrono>
#include <cstdio>

namespace corvane::http {

std::string_view http_date() {
  using namespace std::chrono;
  // Every reply carries a date; formatting it once a second per worker keeps
  // it off the per-request path without sharing anything between threads.
  thread_local sys_seconds cached_second{};
  thread_local char text[32];
  thread_local int length = 0;
  const sys_seconds now = floor<seconds>(system_clock::now());
  // length == 0 forces formatting on a thread's first call, even if the clock reads the epoch that
  // cached_second starts at.
  if (now != cached_second || length == 0) {
    // c_encoding counts Sunday as 0, and months are 1-based, hence the - 1 below.
    static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const sys_days day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{now - day};
    length = std::snprintf(
        text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", DAYS[weekday{day}.c_encoding()],
        static_cast<unsigned>(date.day()), MONTHS[static_cast<unsigned>(date.month()) - 1],
        static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
        static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    cached_second = now;
  }
  // The view points into the thread_local buffer, so its text changes when this thread formats a
  // new second.
  return {text, static_cast<std::size_t>(length)};
}

}  // namespace corvane::http
