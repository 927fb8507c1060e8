#pragma once

#include <future>
#include <string>

#include "files/site_list.h"

namespace gleaner {

// The site list, read in the background from the moment the program starts
// while the window toolkit starts beside it; the window takes it when it is
// created. A list of 100,000 sites takes a fifth as long to read as the
// rest of the start-up. Reading fails as read_site_lines does, and the
// failure comes out of take().
class SiteListPreload {
  public:
    explicit SiteListPreload(const std::string& file_name);

    // Waits for the list if it is still being read. Once only.
    SiteLines take();

  private:
    std::future<SiteLines> lines_;
};

}  // namespace gleaner
