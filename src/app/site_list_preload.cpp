#include "app/site_list_preload.h"

#include <system_error>

namespace gleaner {

SiteListPreload::SiteListPreload(const std::string& file_name) {
    const auto read = [file_name] { return read_site_lines(file_name); };
    try {
        lines_ = std::async(std::launch::async, read);
    } catch (const std::system_error&) {
        // No thread to spare: the list is read when it is taken.
        lines_ = std::async(std::launch::deferred, read);
    }
}

SiteLines SiteListPreload::take() {
    return lines_.get();
}

}  // namespace gleaner
