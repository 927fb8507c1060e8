#pragma once

#include <utility>

#include "files/site_list.h"
#include "toolkit/toolkit.h"

namespace gleaner {

// The site list as the hidden list's items, kept as it was read.
class SiteListItems : public toolkit::ListItems {
  public:
    explicit SiteListItems(SiteLines lines) : lines_(std::move(lines)) {}
    std::size_t size() const override { return lines_.size(); }
    std::string_view item(std::size_t index) const override { return lines_.line(index); }

  private:
    SiteLines lines_;
};

}  // namespace gleaner
