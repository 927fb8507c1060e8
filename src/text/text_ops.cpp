#include "text/text_ops.h"

#include <string.h>

namespace gleaner {

int text_pos(const std::string& needle, const std::string& haystack) {
    if (needle.empty() || haystack.empty()) {
        return 0;
    }
    // memmem keeps its pace on a needle whose first letter is common in the
    // text ("онусы закончились" in a Russian page), where find stops at
    // every such letter; a long reply is searched several times over.
    const void* at = ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
    return at == nullptr ? 0 : static_cast<int>(static_cast<const char*>(at) - haystack.data()) + 1;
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
