#include "text/text_ops.h"

#include <string.h>

#include <array>
#include <cstring>

namespace gleaner {

namespace {

// How common each byte is in the pages searched, markup with Latin and
// Russian text in Windows-1251: 3 for the commonest (small letters, blanks,
// the marks of markup), 2 for digits, line ends, punctuation and the rarer
// small letters, 1 for capitals and other signs, 0 for the rest.
constexpr std::array<unsigned char, 256> kCommonness = [] {
    std::array<unsigned char, 256> table{};
    const auto set = [&table](std::string_view bytes, unsigned char level) {
        for (const char ch : bytes) {
            table[static_cast<unsigned char>(ch)] = level;
        }
    };
    set("!#$%&'()*+?@[\\]^_`{|}~", 1);
    for (int ch = 'A'; ch <= 'Z'; ++ch) {
        table[ch] = 1;
    }
    for (int ch = 0xC0; ch <= 0xDF; ++ch) {  // Cyrillic capitals
        table[ch] = 1;
    }
    table[0xA8] = 1;  // Ё
    table[0xB8] = 2;  // ё
    set("0123456789\t\r\n.,-:;", 2);
    set("jqxzkvwy", 2);
    for (int ch = 0xE0; ch <= 0xFF; ++ch) {  // Cyrillic small letters
        table[ch] = 3;
    }
    // The rarer small Cyrillic letters: ф х ц ч ш щ ъ ы ь э ю ж з й.
    set("\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xE6\xE7\xE9", 2);
    for (int ch = 'a'; ch <= 'z'; ++ch) {
        if (table[ch] == 0) {
            table[ch] = 3;
        }
    }
    set(" <>\"=/", 3);
    return table;
}();

// The needle's least common byte, the first of them when several tie.
std::size_t anchor_of(std::string_view needle) {
    std::size_t anchor = 0;
    for (std::size_t i = 1; i < needle.size(); ++i) {
        if (kCommonness[static_cast<unsigned char>(needle[i])] <
            kCommonness[static_cast<unsigned char>(needle[anchor])]) {
            anchor = i;
        }
    }
    return anchor;
}

}  // namespace

int text_pos(const std::string& needle, const std::string& haystack) {
    if (needle.empty() || haystack.empty() || needle.size() > haystack.size()) {
        return 0;
    }
    // memchr runs far faster than memmem through a page, so the search goes
    // by the needle's least common byte and compares the whole needle where
    // that byte is found. A page made to be full of that byte falls back on
    // memmem, whose pace never depends on the text, before the comparisons
    // cost much.
    const char* const begin = haystack.data();
    const std::size_t anchor = anchor_of(needle);
    const char anchor_byte = needle[anchor];
    const char* from = begin + anchor;
    const char* const last = begin + (haystack.size() - needle.size()) + anchor;
    std::size_t misses_allowed = 64 + haystack.size() / 64;
    while (from <= last) {
        const void* hit = std::memchr(from, anchor_byte, static_cast<std::size_t>(last - from) + 1);
        if (hit == nullptr) {
            return 0;
        }
        const char* start = static_cast<const char*>(hit) - anchor;
        if (std::memcmp(start, needle.data(), needle.size()) == 0) {
            return static_cast<int>(start - begin) + 1;
        }
        from = static_cast<const char*>(hit) + 1;
        if (--misses_allowed == 0) {
            const std::size_t left = haystack.size() - static_cast<std::size_t>(start + 1 - begin);
            const void* at = ::memmem(start + 1, left, needle.data(), needle.size());
            return at == nullptr ? 0 : static_cast<int>(static_cast<const char*>(at) - begin) + 1;
        }
    }
    return 0;
}

std::string text_copy(const std::string& text, int from, int count) {
    if (text.empty() || count < 0) {
        return {};
    }
    if (from < 1) {
        from = 1;
    }
    if (static_cast<std::size_t>(from) > text.size()) {
        return {};
    }
    return text.substr(static_cast<std::size_t>(from) - 1, static_cast<std::size_t>(count));
}

bool same_size_ignoring_case(std::string_view a, std::string_view b) {
    // Names mostly come in the case they are looked for in: the same bytes
    // need no closer look.
    if (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0) {
        return true;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace gleaner
