// A 64 MiB reply body through post_form, page_decode and the outcome search
// (the claim step), against reading the same reply from a loopback socket
// alone into one buffer of its size, as any client that keeps the body
// must. Reading it through a small buffer that is used over and over is
// timed too, for the record. Each side runs in a child process of its own,
// so that its peak resident memory is its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "client/cookie_store.h"
#include "client/http_session.h"
#include "measure.h"
#include "steps/captcha_step.h"
#include "steps/claim_step.h"
#include "steps/run_state.h"
#include "support/bench_window.h"
#include "support/instant_peer.h"
#include "support/process_memory.h"
#include "text/cp1251.h"

namespace {

constexpr std::size_t kBodyBytes = 64u << 20;
constexpr int kRounds = 5;

// A UTF-8 page, so that page_decode converts it, holding none of the
// outcome phrases, so that the search reads it whole for each of them.
std::string big_page() {
    const std::string line =
        "<tr><td class=\"n\">1024</td><td>\xD0\x94\xD0\xBE\xD0\xB1\xD1\x80\xD0\xBE "
        "\xD0\xBF\xD0\xBE\xD0\xB6\xD0\xB0\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x82\xD1\x8C "
        "\xD0\xBD\xD0\xB0 \xD1\x81\xD0\xB0\xD0\xB9\xD1\x82</td><td>R123456789012</td></tr>\n";
    std::string page =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=UTF-8\"></head><body><table>\n";
    page.reserve(kBodyBytes + line.size());
    while (page.size() + line.size() <= kBodyBytes - 24) {
        page += line;
    }
    page += "</table></body></html>\n";
    page.resize(kBodyBytes, '\n');
    return page;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    gleaner::bench::ScratchFolder folder;
    gleaner::bench::InstantPeer peer;
    const std::string site_url = peer.base_url() + "/bonus.php";
    const std::string marker = gleaner::captcha_marker(peer.base_url());
    std::string reply = gleaner::bench::http_reply(big_page());
    peer.set_replies({reply});
    const std::size_t reply_size = reply.size();
    reply = std::string();

    // The claim step for a site whose captcha step has run; its one POST
    // brings the big page, and the end of the list stops it there.
    auto claim = [&] {
        gleaner::bench::BenchWindow window;
        window.sites = {site_url + ";1;WMR"};
        window.code_text = "1234";
        gleaner::RunState state;
        state.SiteUrl = site_url;
        state.SiteId.assign(1, '1');  // not = "1": GCC 12 warns wrongly (-Wrestrict)
        state.Sid = std::string(62, 'a');
        gleaner::CookieStore cookies;
        gleaner::HttpSession session(cookies);
        session.set_referer(site_url);
        const bool peak_reset = gleaner::bench::reset_peak_resident();
        const std::size_t before = gleaner::bench::resident_bytes();
        const auto start = std::chrono::steady_clock::now();
        gleaner::bonus_getb(state, window, session, marker);
        const double seconds = seconds_since(start);
        const std::size_t peak = gleaner::bench::peak_resident_bytes();
        const bool logged =
            window.lines_logged == 2 &&
            window.last_line == gleaner::cp1251::from_utf8("Ошибка! Хотя может и выплачен") &&
            state.PageText.size() > kBodyBytes / 2;
        return std::vector<double>{seconds, double(peak - before), peak_reset ? 1.0 : 0.0,
                                   logged ? 1.0 : 0.0};
    };

    peer.record_next(1);
    gleaner::bench::in_child(claim);
    const std::vector<std::string> requests = peer.recorded();
    if (requests.size() != 1) {
        std::printf("the claim step sent no request\n");
        return 1;
    }
    auto bare = [&] {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t got =
            gleaner::bench::bare_exchange_kept(peer.port(), requests[0], reply_size);
        return std::vector<double>{seconds_since(start), got == reply_size ? 1.0 : 0.0};
    };
    auto streamed = [&] {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t got = gleaner::bench::bare_exchange(peer.port(), requests[0], reply_size);
        return std::vector<double>{seconds_since(start), got == reply_size ? 1.0 : 0.0};
    };
    gleaner::bench::in_child(bare);
    gleaner::bench::in_child(streamed);

    std::vector<double> steps_times;
    std::vector<double> bare_times;
    std::vector<double> streamed_times;
    double peak_growth = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::vector<double> ours = gleaner::bench::in_child(claim);
        const std::vector<double> theirs = gleaner::bench::in_child(bare);
        const std::vector<double> through = gleaner::bench::in_child(streamed);
        if (ours[2] == 0.0) {
            std::printf("the kernel does not reset the peak resident size\n");
            return 1;
        }
        if (ours[3] == 0.0 || theirs[1] == 0.0 || through[1] == 0.0) {
            std::printf("a side did not get the whole page\n");
            return 1;
        }
        steps_times.push_back(ours[0]);
        bare_times.push_back(theirs[0]);
        streamed_times.push_back(through[0]);
        peak_growth = std::max(peak_growth, ours[1]);
    }
    const double ours = median(steps_times);
    const double theirs = median(bare_times);
    const double streamed_time = median(streamed_times);
    std::fprintf(stderr,
                 "  claim step %.1f ms, bare read into one buffer %.1f ms (through a 128 KiB "
                 "buffer %.1f ms, ratio %.2f), peak growth %.1f MiB\n",
                 ours * 1e3, theirs * 1e3, streamed_time * 1e3, ours / streamed_time,
                 peak_growth / (1 << 20));
    const bool time_ok =
        gleaner::bench::report("6 64 MiB reply: claim step vs bare read", ours / theirs, "<=", 3.0);
    const bool memory_ok = gleaner::bench::report("6 64 MiB reply: peak memory / body",
                                                  peak_growth / double(kBodyBytes), "<=", 4.0);
    return time_ok && memory_ok ? 0 : 1;
}
