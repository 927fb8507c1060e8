// One site's three requests through the real steps and the session, against
// the same three exchanges made by a bare socket client that sends request
// bytes built in advance. Both talk to one loopback peer that answers at once.
// Client and peer share one processor: the peer then answers the moment the
// client waits, and no side's time hides in waking a thread on another
// processor, which on a virtual machine costs more than the work itself.
#include <sched.h>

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
#include "support/cycle_site.h"
#include "support/instant_peer.h"
#include "support/process_memory.h"
#include "text/cp1251.h"
#include "toolkit/jpeg_picture.h"

namespace {

constexpr int kSitesPerSample = 1000;

}  // namespace

int main() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
        std::fprintf(stderr, "  could not keep to one processor\n");
    }
    gleaner::bench::ScratchFolder folder;  // the steps write pic.jpg here
    gleaner::bench::InstantPeer peer;
    const std::string marker = gleaner::captcha_marker(peer.base_url());
    const std::vector<std::string> replies = gleaner::bench::cycle_site_replies(marker);
    peer.set_replies(replies);

    const std::string site_url = peer.base_url() + "/bonus.php";
    gleaner::bench::BenchWindow window;
    window.sites.assign(kSitesPerSample, site_url + ";1;WMR");
    gleaner::CookieStore cookies;
    cookies.set_new_cookie_hook(gleaner::accept_with_root_path);  // as the window does
    gleaner::HttpSession session(cookies);

    // Every site: the captcha step, then the claim step, which goes on to
    // the next site's captcha step by itself.
    auto through_steps = [&] {
        gleaner::RunState state;
        gleaner::captcha_getb(state, window, session, marker);
        for (int i = 0; i < kSitesPerSample; ++i) {
            window.code_text = "1234";
            gleaner::bonus_getb(state, window, session, marker);
        }
    };

    // The bare client sends what the steps sent for one site, byte for byte.
    peer.record_next(3);
    {
        gleaner::bench::BenchWindow one;
        one.sites = {site_url + ";1;WMR"};
        gleaner::RunState state;
        gleaner::captcha_getb(state, one, session, marker);
        one.code_text = "1234";
        gleaner::bonus_getb(state, one, session, marker);
        if (one.last_line != gleaner::cp1251::from_utf8("Бонус выплачен") || !one.picture ||
            one.picture->width() != 100) {
            std::printf("the steps did not get through a site of the peer\n");
            return 1;
        }
    }
    const std::vector<std::string> requests = peer.recorded();
    if (requests.size() != 3) {
        std::printf("the steps sent %zu requests for one site, not 3\n", requests.size());
        return 1;
    }
    std::size_t reply_bytes = 0;
    auto bare = [&] {
        for (int i = 0; i < kSitesPerSample; ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                reply_bytes +=
                    gleaner::bench::bare_exchange(peer.port(), requests[k], replies[k].size());
            }
        }
    };

    const std::size_t logged_before = window.lines_logged;
    const std::size_t pictures_before = window.pictures_shown;
    const std::size_t answered_before = peer.answered();
    // Fifteen samples a side: the figure moves by a few hundredths from run
    // to run with nine.
    constexpr int kSamples = 15;
    const auto times = gleaner::bench::median_pair(through_steps, bare, kSamples);
    const std::size_t rounds = kSamples + 1;  // the warm-up and the timed rounds
    if (peer.answered() - answered_before != rounds * 2 * 3 * kSitesPerSample ||
        window.lines_logged - logged_before != rounds * 2 * kSitesPerSample ||
        window.pictures_shown - pictures_before != rounds * kSitesPerSample || reply_bytes == 0) {
        std::printf("some exchanges failed during the measurement\n");
        return 1;
    }
    std::fprintf(stderr, "  steps %.1f us a site, bare client %.1f us a site\n",
                 times.first / kSitesPerSample * 1e6, times.second / kSitesPerSample * 1e6);
    return gleaner::bench::report("1 cycle overhead: steps vs bare client",
                                  times.first / times.second, "<=", 1.15)
               ? 0
               : 1;
}
