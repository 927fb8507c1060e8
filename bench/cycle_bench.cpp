// One site's three requests through the real steps and the session, against
// the same three exchanges made by a bare socket client that sends request
// bytes built in advance. Both talk to one loopback peer that answers at once.
// Client and peer share one processor (keep_to_this_processor says why).
#include <cstdio>
#include <string>
#include <vector>

#include "client/http_session.h"
#include "measure.h"
#include "steps/captcha_step.h"
#include "steps/claim_step.h"
#include "steps/run_state.h"
#include "support/cycle_site.h"
#include "text/cp1251.h"
#include "toolkit/jpeg_picture.h"

namespace {

constexpr int kSitesPerSample = 1000;

}  // namespace

int main() {
    gleaner::bench::keep_to_this_processor();
    gleaner::bench::CycleSite site(kSitesPerSample);

    // Every site: the captcha step, then the claim step, which goes on to
    // the next site's captcha step by itself.
    auto through_steps = [&] {
        gleaner::RunState state;
        gleaner::captcha_getb(state, site.window, site.session, site.marker);
        for (int i = 0; i < kSitesPerSample; ++i) {
            site.window.code_text = "1234";
            gleaner::bonus_getb(state, site.window, site.session, site.marker);
        }
    };

    // The bare client sends what the steps sent for one site, byte for byte.
    site.peer.record_next(3);
    {
        gleaner::bench::BenchWindow one;
        one.sites = {site.site_url + ";1;WMR"};
        gleaner::RunState state;
        gleaner::captcha_getb(state, one, site.session, site.marker);
        one.code_text = "1234";
        gleaner::bonus_getb(state, one, site.session, site.marker);
        if (one.last_line != gleaner::cp1251::from_utf8("Бонус выплачен") || !one.picture ||
            one.picture->width() != 100) {
            std::printf("the steps did not get through a site of the peer\n");
            return 1;
        }
    }
    const std::vector<std::string> requests = site.peer.recorded();
    if (requests.size() != 3) {
        std::printf("the steps sent %zu requests for one site, not 3\n", requests.size());
        return 1;
    }
    std::size_t reply_bytes = 0;
    auto bare = [&] {
        reply_bytes += gleaner::bench::bare_client_sites(site, requests, kSitesPerSample);
    };

    const std::size_t logged_before = site.window.lines_logged;
    const std::size_t pictures_before = site.window.pictures_shown;
    const std::size_t answered_before = site.peer.answered();
    // Fifteen samples a side: the figure moves by a few hundredths from run
    // to run with nine.
    constexpr int kSamples = 15;
    const auto times = gleaner::bench::median_pair(through_steps, bare, kSamples);
    const std::size_t rounds = kSamples + 1;  // the warm-up and the timed rounds
    if (site.peer.answered() - answered_before != rounds * 2 * 3 * kSitesPerSample ||
        site.window.lines_logged - logged_before != rounds * 2 * kSitesPerSample ||
        site.window.pictures_shown - pictures_before != rounds * kSitesPerSample ||
        reply_bytes == 0) {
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
