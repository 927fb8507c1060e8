#pragma once

#include <string>
#include <string_view>

#include "toolkit/layout.h"

namespace gleaner {

// The address that the link label opens: a plain http root page, set when
// the program is built.
const char* home_page();

// The host name of an address: what stands between "://" and the path,
// without user information and port.
std::string host_of(std::string_view url);

// The main window Form1 as laid out: caption, place, client size, font and
// every control in the order the window creates them.
const toolkit::FormSpec& form1_layout();

}  // namespace gleaner
