/*
 * Compares two byte strings and, when they differ, builds a line-by-line report for the test
 * output. same_bytes cuts both strings into lines that keep their LF, pairs them by position and
 * passes each through visible_bytes, so a difference in line endings can be seen too.
 */
#include "support/byte_diff.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace gleaner::testing {

namespace {

// Longer lines are shown by their two ends, so a 16 KiB line stays readable.
constexpr std::size_t kShownLineLength = 160;

// Keeps the LF on its line: "a\nb" gives "a\n" and "b", "a\n" gives one line, and an empty string
// gives none.
std::vector<std::string> split_after_lf(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t lf = bytes.find('\n', start);
        std::size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
        lines.push_back(bytes.substr(start, end - start));
        start = end;
    }
    return lines;
}

}  // namespace

std::string visible_bytes(const std::string& bytes) {
    std::string out;
    // Unsigned, so bytes from 0x80 up compare as large values and print as two hex digits.
    for (unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (out.size() > kShownLineLength) {
        // Counts characters after escaping: 200 of them show as 80, "...(40 more)..." and 80.
        std::size_t cut = out.size() - kShownLineLength;
        out = out.substr(0, kShownLineLength / 2) + "...(" + std::to_string(cut) + " more)..." +
              out.substr(out.size() - kShownLineLength / 2);
    }
    return out;
}

::testing::AssertionResult same_bytes(const std::string& expected, const std::string& actual) {
    if (expected == actual) {
        return ::testing::AssertionSuccess();
    }
    std::vector<std::string> want = split_after_lf(expected);
    std::vector<std::string> got = split_after_lf(actual);
    auto result = ::testing::AssertionFailure();
    result << "bytes differ (expected " << expected.size() << ", actual " << actual.size()
           << "):\n";
    // Lines are not realigned, so one inserted line can make the lines after it differ as well.
    for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        const bool has_want = i < want.size();
        const bool has_got = i < got.size();
        if (has_want && has_got && want[i] == got[i]) {
            result << "  " << visible_bytes(want[i]) << "\n";
            continue;
        }
        if (has_want) {
            result << "- " << visible_bytes(want[i]) << "\n";
        }
        if (has_got) {
            result << "+ " << visible_bytes(got[i]) << "\n";
        }
    }
    return result;
}

}  // namespace gleaner::testing
