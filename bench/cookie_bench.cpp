// cookie_list with 1,000 cookies over 100 domains against 100 over 10.
#include <cstdio>
#include <string>
#include <vector>

#include "client/cookie_store.h"
#include "measure.h"

namespace {

gleaner::CookieStore filled_store(int domains, int per_domain) {
    gleaner::CookieStore store;
    store.set_new_cookie_hook([](gleaner::Cookie& cookie, bool& accept) {
        accept = true;
        if (cookie.path.empty()) {
            cookie.path.assign(1, '/');  // not = "/": GCC 12 warns wrongly (-Wrestrict)
        }
    });
    for (int d = 0; d < domains; ++d) {
        const std::string host = "site" + std::to_string(d) + ".example";
        std::vector<std::string> lines;
        for (int c = 0; c < per_domain; ++c) {
            lines.push_back("Set-Cookie: c" + std::to_string(c) + "=v" + std::to_string(c) +
                            "; path=/p" + std::to_string(c % 3) + "/");
        }
        store.take_cookies(lines, host);
    }
    return store;
}

void ask_every_domain(gleaner::CookieStore& store, int domains, std::size_t& sink) {
    for (int d = 0; d < domains; ++d) {
        sink += store.cookie_list("site" + std::to_string(d) + ".example", "/p1/").size();
    }
}

}  // namespace

int main() {
    gleaner::CookieStore large = filled_store(100, 10);
    gleaner::CookieStore small = filled_store(10, 10);
    std::size_t sink = 0;
    // Each side asks once for each of its domains, so the ratio shows how the
    // cost of one request grows with the store: 10 for linear work.
    const auto times = gleaner::bench::median_pair(
        [&] {
            for (int i = 0; i < 20; ++i)
                ask_every_domain(large, 100, sink);
        },
        [&] {
            for (int i = 0; i < 200; ++i)
                ask_every_domain(small, 10, sink);
        },
        9);
    std::fprintf(stderr, "  %.2f us a request with 1,000 cookies, %.2f us with 100\n",
                 times.first / 2000 * 1e6, times.second / 2000 * 1e6);
    return gleaner::bench::report("4 cookie_list 1000/100 domains vs 100/10",
                                  times.first / times.second, "<=", 12.0) &&
                   sink > 0
               ? 0
               : 1;
}
