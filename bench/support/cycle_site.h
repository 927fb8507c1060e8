#pragma once

#include <string>
#include <vector>

// One bonus site as the cycle benchmarks serve it from the loopback peer.
namespace gleaner::bench {

// The captcha session id that the captcha page's picture address carries.
inline constexpr const char* kCycleSid =
    "a1b2c3d4e5f6a1b2c3d4e5f6a1b2c3d4e5f6a1b2c3d4e5f6a1b2c3d4e5f6ab";

// The three replies of one site, in the order the steps ask for them: the
// captcha page (which sets a cookie and names the picture under marker),
// the picture (a 100 by 40 JPEG) and the claim page (a paid bonus). Pages
// of about 2 KB, markup around a few Russian lines.
std::vector<std::string> cycle_site_replies(const std::string& marker);

// The body of an HTTP reply made by http_reply.
std::string reply_body(const std::string& reply);

}  // namespace gleaner::bench
