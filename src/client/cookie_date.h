#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace gleaner {

// Reads a cookie's "EXPIRES" date in the forms of RFC 822 ("Sun, 06 Nov 1994
// 08:49:37 GMT"), RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") or asctime
// ("Sun Nov  6 08:49:37 1994"). A numeric offset such as "+0300" may follow
// the time; without one the time is UTC, and zone names count as UTC.
// Two-digit years below 80 are 20xx, the others 19xx. Dates beyond the
// clock's range come back as its smallest or largest point. Empty when the
// text is no such date.
std::optional<std::chrono::system_clock::time_point> read_cookie_date(std::string_view text);

}  // namespace gleaner
