#pragma once

#include <string>
#include <vector>

#include "bench_window.h"
#include "client/cookie_store.h"
#include "client/http_session.h"
#include "instant_peer.h"
#include "process_memory.h"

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

// What the cycle benchmarks go through their sites with: a scratch folder
// made current (the steps write pic.jpg there), the peer serving the site's
// replies, a window whose list holds the site sites times, and a session
// whose cookie store carries the window's new-cookie hook, as in the program.
struct CycleSite {
    explicit CycleSite(int sites);

    ScratchFolder folder;
    InstantPeer peer;
    std::string marker;
    std::vector<std::string> replies;
    std::string site_url;
    BenchWindow window;
    CookieStore cookies;
    HttpSession session;
};

// The bare client through sites sites of the peer: each site's requests
// sent as they stand (the bytes the steps sent for one site), each reply read
// into a fixed buffer up to its known size. Returns the reply bytes read.
std::size_t bare_client_sites(const CycleSite& site, const std::vector<std::string>& requests,
                              int sites);

// Keeps this process on the processor it runs on, so that the client and
// the peer take turns on one processor: the peer then answers the moment the
// client waits, and no side's time hides in waking a thread on another
// processor, which on a virtual machine costs more than the work itself.
void keep_to_this_processor();

}  // namespace gleaner::bench
