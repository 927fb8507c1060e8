/*
 * Prepares one bonus site's cycle as three fixed replies, in the order they are asked for: captcha
 * page, picture, claim page. CycleSite gives them to its peer and fills the window with site lines
 * pointing there, while bare_client_sites() sends the matching requests without the session, for
 * comparison.
 */
#include "cycle_site.h"

#include <sched.h>

#include <cstdio>

#include "steps/captcha_step.h"
#include "text/cp1251.h"

namespace gleaner::bench {
namespace {

// A page of the size a bonus site sends, markup around a few Russian lines.
std::string page(const std::string& inner) {
    std::string filler;
    // A row is 73 bytes in Windows-1251, so the loop stops after 28 rows, at 2044 bytes.
    while (filler.size() < 2000) {
        filler += "<div class=\"row\"><a href=\"/rules.php\">" +
                  cp1251::from_utf8("Правила получения бонуса") + "</a></div>\n";
    }
    return "<html><head><title>Bonus</title></head><body>\n" + filler + inner +
           "\n</body></html>\n";
}

}  // namespace

std::vector<std::string> cycle_site_replies(const std::string& marker) {
    const std::string captcha_page =
        page("<form method=\"post\"><img src=\"" + marker + "&sid=" + kCycleSid +
             "\"><br><input name=\"code_1\"></form>");
    const std::string claim_page = page("<p>" + cp1251::from_utf8("Бонус выплачен") + "!</p>");
    return {
        http_reply(captcha_page, {"Set-Cookie: PHPSESSID=4f1c2e; path=/"}),
        http_reply(small_jpeg(100, 40), {"Content-Type: image/jpeg"}),
        http_reply(claim_page),
    };
}

// Members initialise in declaration order, so peer must be declared before marker, and marker
// before replies.
CycleSite::CycleSite(int sites)
    : marker(captcha_marker(peer.base_url())),
      replies(cycle_site_replies(marker)),
      site_url(peer.base_url() + "/bonus.php"),
      session(cookies) {
    peer.set_replies(replies);
    window.sites.assign(static_cast<std::size_t>(sites), site_url + ";1;WMR");
    cookies.set_new_cookie_hook(accept_with_root_path);
}

std::size_t bare_client_sites(const CycleSite& site, const std::vector<std::string>& requests,
                              int sites) {
    std::size_t reply_bytes = 0;
    for (int i = 0; i < sites; ++i) {
        for (std::size_t k = 0; k < requests.size(); ++k) {
            // Request k is paired with reply k, whose size is passed along, so requests must not
            // outnumber the replies.
            reply_bytes += bare_exchange(site.peer.port(), requests[k], site.replies[k].size());
        }
    }
    return reply_bytes;
}

void keep_to_this_processor() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    // Pid 0 means the calling thread; a failure is only reported and the run goes on.
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
        std::fprintf(stderr, "  could not keep to one processor\n");
    }
}

std::string reply_body(const std::string& reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

}  // namespace gleaner::bench
