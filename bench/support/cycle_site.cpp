#include "cycle_site.h"

#include "instant_peer.h"
#include "process_memory.h"
#include "text/cp1251.h"

namespace gleaner::bench {
namespace {

// A page of the size a bonus site sends, markup around a few Russian lines.
std::string page(const std::string& inner) {
    std::string filler;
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

std::string reply_body(const std::string& reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

}  // namespace gleaner::bench
