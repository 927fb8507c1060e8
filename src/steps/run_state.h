#pragma once

#include <string>

namespace gleaner {

// The state of the bonus cycle, kept for the whole run. All texts are
// Windows-1251 bytes.
struct RunState {
    int SiteIndex = 0;
    std::string SiteUrl;
    std::string SiteId;
    std::string Purse;
    std::string PageText;  // the working text: site line, purse kind, last page
    std::string CaptchaUrl;
    std::string Sid;
};

}  // namespace gleaner
