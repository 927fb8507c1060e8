#pragma once

#include <string>
#include <string_view>

// The three text operations the steps are written with, on single-byte
// Windows-1251 texts and with 1-based positions.
namespace gleaner {

// Position of the first occurrence of needle in haystack, 1-based; 0 when
// it does not occur or either text is empty.
int text_pos(const std::string& needle, const std::string& haystack);

// count characters of text from 1-based position from. Empty for an empty
// text, a position past the end or a negative count; a position below 1
// counts as 1 with the count unchanged; runs to the end when fewer remain.
std::string text_copy(const std::string& text, int from, int count);

// text without the spaces and tabs at both ends, as header and cookie
// fields are read. Inline: most names and values have none.
inline std::string_view trim_spaces_and_tabs(std::string_view text) {
    const auto blank = [](char ch) { return ch == ' ' || ch == '\t'; };
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && blank(text[start])) {
        ++start;
    }
    while (end > start && blank(text[end - 1])) {
        --end;
    }
    return text.substr(start, end - start);
}

// Names on the wire and in settings files (header names, schemes, hosts,
// INI sections and keys) compare without regard to ASCII case.
inline char ascii_lower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
}
bool same_size_ignoring_case(std::string_view a, std::string_view b);  // a and b of one size

// Inline, so that the usual mismatches, a name of another length or one
// that starts with another letter, cost no call. Two bytes that are the
// same letter in either case differ at most in bit 0x20, so bytes that
// differ elsewhere are no match.
inline bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           (a.empty() || ((a[0] | 0x20) == (b[0] | 0x20) && same_size_ignoring_case(a, b)));
}

}  // namespace gleaner
