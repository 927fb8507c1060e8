// Cookie intake and the "Cookie" line from arbitrary bytes. The input's first
// line is the request host, its second the directory path, and every further
// line one reply header line.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client/cookie_store.h"

namespace {

bool same_cookies(const std::vector<gleaner::Cookie>& a, const std::vector<gleaner::Cookie>& b) {
    const auto same = [](const gleaner::Cookie& x, const gleaner::Cookie& y) {
        return x.name == y.name && x.value == y.value && x.domain == y.domain && x.path == y.path &&
               x.expires == y.expires && x.secure == y.secure && x.max_age == y.max_age &&
               x.version == y.version && x.comment == y.comment && x.comment_url == y.comment_url &&
               x.discard == y.discard && x.ports == y.ports;
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

std::vector<std::string> split_lines(std::string_view input) {
    std::vector<std::string> lines;
    while (true) {
        const std::size_t lf = input.find('\n');
        lines.emplace_back(input.substr(0, lf));
        if (lf == std::string_view::npos) {
            return lines;
        }
        input.remove_prefix(lf + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> lines =
        split_lines(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string host = lines[0];
    const std::string directory_path = lines.size() > 1 ? lines[1] : "/";
    const std::vector<std::string> header_lines(
        lines.begin() + std::min<std::size_t>(2, lines.size()), lines.end());

    using namespace std::chrono;
    auto now = sys_days{year{2020} / 8 / 8} + hours{12};
    gleaner::CookieStore store([&now] { return time_point_cast<system_clock::duration>(now); });
    store.set_new_cookie_hook([](gleaner::Cookie& cookie, bool& accept) {
        accept = true;
        if (cookie.path.empty()) {
            cookie.path = "/";
        }
    });

    store.take_cookies(header_lines, host);
    // Taking the same block again replaces every cookie in place.
    const std::size_t stored = store.cookies().size();
    store.take_cookies(header_lines, host);
    if (store.cookies().size() != stored) {
        std::abort();
    }

    // Without a hook a cookie goes straight into its place; a hook that
    // changes nothing must leave the very same store, and the same line in a
    // kept line whatever it held.
    auto clock = [&now] { return time_point_cast<system_clock::duration>(now); };
    gleaner::CookieStore plain(clock);
    gleaner::CookieStore hooked(clock);
    hooked.set_new_cookie_hook([](gleaner::Cookie&, bool&) {});
    std::string kept = "stale=1";
    for (int round = 0; round < 2; ++round) {
        plain.take_cookies(header_lines, host);
        hooked.take_cookies(header_lines, host);
        if (!same_cookies(plain.cookies(), hooked.cookies())) {
            std::abort();
        }
        plain.cookie_list(host, directory_path, kept);
        if (kept != hooked.cookie_list(host, directory_path)) {
            std::abort();
        }
    }

    const std::string first = store.cookie_list(host, directory_path);
    // With the clock standing still, a second look gives the same line.
    if (store.cookie_list(host, directory_path) != first) {
        std::abort();
    }
    now += hours{24 * 365};
    store.cookie_list(host, "/");
    return 0;
}
