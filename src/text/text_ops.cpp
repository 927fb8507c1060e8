#include "text/text_ops.h"

namespace gleaner {

int text_pos(const std::string& needle, const std::string& haystack) {
    if (needle.empty() || haystack.empty()) {
        return 0;
    }
    const std::size_t at = haystack.find(needle);
    return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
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

char ascii_lower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace gleaner
