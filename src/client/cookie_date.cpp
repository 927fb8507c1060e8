/*
 * Turns the text of a cookie date into a point in time. read_cookie_date cuts the text at blanks,
 * tabs and commas and hands the tokens in order to read_token, which chooses a reader by the
 * token's shape; the readers fill one shared DateFields. What a token means depends on what came
 * before it, so the order of the calls matters. The first token that does not fit ends the reading
 * with an empty result, and the fields are turned into seconds only once the whole text is read.
 */
#include "client/cookie_date.h"

#include <array>
#include <cstdint>
#include <limits>

namespace gleaner {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

constexpr std::array<std::string_view, 12> kMonths = {
    "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec",
};
constexpr std::array<std::string_view, 12> kMonthNames = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december",
};
constexpr std::array<std::string_view, 7> kWeekdays = {"mon", "tue", "wed", "thu",
                                                       "fri", "sat", "sun"};
constexpr std::array<std::string_view, 7> kWeekdayNames = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday",
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool all_of(std::string_view text, bool (*pred)(char)) {
    // An empty text fails, which also refuses empty parts such as the middle one of "08::37".
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!pred(c)) {
            return false;
        }
    }
    return true;
}

// Folds ASCII letters only, whatever the locale; the second text must already be in lower case.
bool equals_lower(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}

template <std::size_t N>
int index_in(std::string_view word, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
        if (equals_lower(word, names[i])) {
            return int(i);
        }
    }
    return -1;
}

// 1 to 12, or 0 for a word that names no month.
int month_of(std::string_view word) {
    int index = index_in(word, kMonths);
    if (index < 0) {
        index = index_in(word, kMonthNames);
    }
    // A word not found has index -1 and so comes out as 0.
    return index + 1;
}

bool is_weekday(std::string_view word) {
    return index_in(word, kWeekdays) >= 0 || index_in(word, kWeekdayNames) >= 0;
}

// Digits only, at most four of them (no field of a date has more).
bool read_number(std::string_view text, int& value) {
    // Four digits keep the value at 9999 or less, so the sum below cannot overflow.
    if (text.size() > 4 || !all_of(text, is_digit)) {
        return false;
    }
    value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
    }
    return true;
}

struct DateFields {
    int day = 0;
    int month = 0;
    // 0 is a year that can be read, so -1 marks a missing one; for day and month 0 does that.
    int year = -1;
    bool has_time = false;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int offset_minutes = 0;
};

// "hh:mm" or "hh:mm:ss".
bool read_time(std::string_view text, DateFields& date) {
    std::array<int, 3> parts = {0, 0, 0};
    std::size_t count = 0;
    while (true) {
        const std::size_t colon = text.find(':');
        // The count is tested first: a fourth part, as in "1:2:3:4", would otherwise be written
        // past the end of parts.
        if (count == parts.size() || !read_number(text.substr(0, colon), parts[count]) ||
            text.substr(0, colon).size() > 2) {
            return false;
        }
        ++count;
        if (colon == std::string_view::npos) {
            break;
        }
        text.remove_prefix(colon + 1);
    }
    if (count < 2 || parts[0] > 23 || parts[1] > 59 || parts[2] > 59) {
        return false;
    }
    date.has_time = true;
    date.hour = parts[0];
    date.minute = parts[1];
    date.second = parts[2];
    return true;
}

// "+hhmm" or "-hhmm": the local time's distance east of UTC.
bool read_offset(std::string_view text, DateFields& date) {
    int value = 0;
    if (text.size() != 5 || (text[0] != '+' && text[0] != '-') ||
        !read_number(text.substr(1), value)) {
        return false;
    }
    // "+0330" is read as 330, which gives 3 hours and 30 minutes, an offset of 210.
    const int hours = value / 100;
    const int minutes = value % 100;
    if (hours > 23 || minutes > 59) {
        return false;
    }
    date.offset_minutes = (text[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
    return true;
}

bool read_day_or_year(std::string_view text, DateFields& date) {
    int value = 0;
    if (!read_number(text, value) || text.size() == 3) {
        return false;
    }
    // The first number of one or two digits is the day and the next one the year, so "06 Nov 94"
    // gives day 6 and year 1994. A day of "00" is refused at once, as 0 would look like no day
    // read.
    if (text.size() <= 2 && date.day == 0) {
        date.day = value;
        return value >= 1;
    }
    if (date.year >= 0) {
        return false;
    }
    date.year = text.size() == 4 ? value : value < 80 ? 2000 + value : 1900 + value;
    return true;
}

bool read_month(std::string_view text, DateFields& date) {
    if (date.month != 0) {
        return false;
    }
    date.month = month_of(text);
    return date.month != 0;
}

// RFC 850's "06-Nov-94".
bool read_dashed_date(std::string_view text, DateFields& date) {
    const std::size_t first = text.find('-');
    const std::size_t second = text.find('-', first + 1);
    if (second == std::string_view::npos || text.find('-', second + 1) != std::string_view::npos ||
        date.day != 0 || date.year >= 0) {
        return false;
    }
    const std::string_view day = text.substr(0, first);
    const std::string_view year = text.substr(second + 1);
    // The day must be read before the year, because read_day_or_year gives the first short number
    // to the day. The size test keeps a four-digit first part, as in "1994-Nov-06", from being
    // taken as the year.
    return day.size() <= 2 && read_day_or_year(day, date) &&
           read_month(text.substr(first + 1, second - first - 1), date) &&
           (year.size() == 2 || year.size() == 4) && read_day_or_year(year, date);
}

enum class Last { nothing, weekday, time, other };

bool read_token(std::string_view token, Last& last, DateFields& date) {
    const Last before = last;
    last = Last::other;
    if (all_of(token, is_letter)) {
        // A weekday counts only as the very first token; it is not compared with the date.
        if (before == Last::nothing && is_weekday(token)) {
            last = Last::weekday;
            return true;
        }
        // Before the time a word must be the month. After it words are skipped, so a month that
        // follows the time is not read and the date fails for lack of one.
        if (!date.has_time) {
            return read_month(token, date);
        }
        // A zone name after the time; only numeric offsets move the time.
        return true;
    }
    // Tokens are never empty, so token[0] exists. The offset must directly follow the time: in
    // "08:49:37 GMT +0300" the zone name stands between them and the date is refused.
    if (token[0] == '+' || token[0] == '-') {
        return before == Last::time && read_offset(token, date);
    }
    // Comes before the test for "-", since a time with a glued offset, "08:49:37-0300", holds both
    // signs.
    if (const std::size_t colon = token.find(':'); colon != std::string_view::npos) {
        if (date.has_time) {
            return false;
        }
        // The offset may stand glued to the time: "08:49:37+0300".
        const std::size_t sign = token.find_first_of("+-");
        if (!read_time(token.substr(0, sign), date)) {
            return false;
        }
        last = Last::time;
        return sign == std::string_view::npos || read_offset(token.substr(sign), date);
    }
    if (token.find('-') != std::string_view::npos) {
        return read_dashed_date(token, date);
    }
    return read_day_or_year(token, date);
}

constexpr std::int64_t kSecondsPerDay = 86400;

TimePoint clamped_time_point(std::int64_t seconds) {
    using Duration = TimePoint::duration;
    constexpr std::int64_t kMax =
        std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count();
    constexpr std::int64_t kMin =
        std::chrono::duration_cast<std::chrono::seconds>(Duration::min()).count();
    // Converting to the clock's finer ticks multiplies the seconds and could overflow. With
    // nanosecond ticks the range ends in 2262, while a year here may be 9999.
    if (seconds >= kMax) {
        return TimePoint::max();
    }
    if (seconds <= kMin) {
        return TimePoint::min();
    }
    return TimePoint(std::chrono::duration_cast<Duration>(std::chrono::seconds(seconds)));
}

}  // namespace

std::optional<TimePoint> read_cookie_date(std::string_view text) {
    DateFields date;
    Last last = Last::nothing;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t,", pos);
        if (start == std::string_view::npos) {
            break;
        }
        std::size_t end = text.find_first_of(" \t,", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (!read_token(text.substr(start, end - start), last, date)) {
            return std::nullopt;
        }
        pos = end;
    }
    // A text without tokens also ends here, with its fields still unset.
    if (date.day == 0 || date.month == 0 || date.year < 0 || !date.has_time) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day ymd{year{date.year}, month{unsigned(date.month)}, day{unsigned(date.day)}};
    // Refuses days the month does not have, such as 31 February or day 45.
    if (!ymd.ok()) {
        return std::nullopt;
    }
    const std::int64_t days = sys_days{ymd}.time_since_epoch().count();
    // The offset is taken away because local time east of UTC runs ahead: 08:49:37+0300 is
    // 05:49:37 UTC. For 06 Nov 1994 08:49:37 without an offset, 9075 days and 31777 seconds make
    // 784111777.
    const std::int64_t seconds = days * kSecondsPerDay + date.hour * 3600 + date.minute * 60 +
                                 date.second - std::int64_t(date.offset_minutes) * 60;
    return clamped_time_point(seconds);
}

}  // namespace gleaner
