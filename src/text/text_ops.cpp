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

}  // namespace gleaner
