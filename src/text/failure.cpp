/*
 * Builds message texts by copying a template piece by piece and putting each argument where a
 * marker stands.
 */
#include "text/failure.h"

namespace gleaner {

std::string format_message(std::string pattern, std::initializer_list<std::string> args) {
    std::string out;
    std::size_t from = 0;
    for (const std::string& arg : args) {
        std::size_t at = from;
        while ((at = pattern.find('%', at)) != std::string::npos && at + 1 < pattern.size() &&
               pattern[at + 1] != 's' && pattern[at + 1] != 'd') {
            ++at;
        }
        if (at == std::string::npos || at + 1 >= pattern.size()) {
            break;
        }
        out.append(pattern, from, at - from);
        out += arg;
        // The search goes on behind the marker in the template, so a "%s" inside an argument stays
        // as text.
        from = at + 2;
    }
    out.append(pattern, from, std::string::npos);
    return out;
}

}  // namespace gleaner
