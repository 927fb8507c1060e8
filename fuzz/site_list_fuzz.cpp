// The site-list splitter, the list kept whole and site_pr on arbitrary file
// contents.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "files/site_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = gleaner::split_site_lines(text);
    // The kept list counts its lines once and finds each from the mark of
    // a line before it; the splitter cuts the text up at once: both must
    // give the same lines.
    const gleaner::SiteLines sites(text);
    if (sites.size() != lines.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (sites.line(i) != lines[i]) {
            std::abort();
        }
    }
    std::size_t kept = 0;
    for (const std::string& line : lines) {
        kept += line.size();
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            std::abort();
        }
        std::string page_text = line;
        std::string url;
        std::string id;
        gleaner::site_pr(page_text, url, id);
        // Splitting drops exactly the separators it used and nothing else.
        const std::size_t separators = std::min<std::size_t>(
            2, static_cast<std::size_t>(std::count(line.begin(), line.end(), ';')));
        if (url.size() + id.size() + page_text.size() + separators != line.size()) {
            std::abort();
        }
        if (separators == 2 && url + ";" + id + ";" + page_text != line) {
            std::abort();
        }
    }
    if (kept > size) {
        std::abort();
    }
    return 0;
}
