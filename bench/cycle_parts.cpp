// Splits what the cycle figure's steps cost over its bare client into parts.
// Four ways of going through the same sites take turns in one run, against
// the same loopback peer and on one processor, as the figure itself runs:
//   steps    the real steps and session (the figure's measured side)
//   bare     the bare client (the figure's baseline)
//   session  the same three exchanges through HttpSession alone, no steps
//   memory   the real steps against a client that answers from memory:
//            the steps' own work and pic.jpg, no sockets
// For each, per site: the wall time, and the processor time of the client's
// thread and of the peer's thread. Not a figure: it prints no target.
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/http_client.h"
#include "client/http_session.h"
#include "measure.h"
#include "steps/captcha_step.h"
#include "steps/claim_step.h"
#include "steps/run_state.h"
#include "support/cycle_site.h"
#include "support/thread_time.h"
#include "text/cp1251.h"

namespace {

constexpr int kSitesPerSample = 1000;
constexpr int kSamples = 9;

// Answers the steps from the bodies of the site's replies: the form posts
// alternate between the captcha page and the claim page, starting with the
// captcha page, and every GET is the picture.
class MemoryClient : public gleaner::HttpClient {
  public:
    explicit MemoryClient(std::vector<std::string> bodies) : bodies_(std::move(bodies)) {}

    void set_referer(const std::string&) override {}
    std::string post_form(const std::string& url, std::vector<std::string>& fields) override {
        std::string page;
        post_form_into(url, fields, page);
        return page;
    }
    void post_form_into(const std::string&, std::vector<std::string>&, std::string& page) override {
        page.assign(bodies_[posts_++ % 2 == 0 ? 0 : 2]);
    }
    void get_bytes(const std::string&, std::string& buffer) override { buffer.append(bodies_[1]); }

  private:
    std::vector<std::string> bodies_;
    std::size_t posts_ = 0;
};

struct Part {
    const char* name;
    std::function<void()> run;
    std::vector<double> wall, client, peer;  // seconds a sample
};

double per_site_us(const std::vector<double>& seconds) {
    return gleaner::bench::median_of(seconds) / kSitesPerSample * 1e6;
}

}  // namespace

int main() {
    gleaner::bench::keep_to_this_processor();
    gleaner::bench::CycleSite site(kSitesPerSample);
    const std::string picture_url = site.marker + "&sid=" + gleaner::bench::kCycleSid;

    std::vector<std::string> bodies;
    for (const std::string& reply : site.replies) {
        bodies.push_back(gleaner::bench::reply_body(reply));
    }
    MemoryClient memory(bodies);

    auto steps_with = [&site](gleaner::HttpClient& http) {
        return [&site, client = &http] {
            gleaner::RunState state;
            gleaner::captcha_getb(state, site.window, *client, site.marker);
            for (int i = 0; i < kSitesPerSample; ++i) {
                site.window.code_text = "1234";
                gleaner::bonus_getb(state, site.window, *client, site.marker);
            }
        };
    };

    // What the steps send for one site, for the bare client.
    site.peer.record_next(3);
    steps_with(site.session)();
    const std::vector<std::string> requests = site.peer.recorded();
    if (requests.size() != 3 ||
        site.window.last_line != gleaner::cp1251::from_utf8("Бонус выплачен")) {
        std::printf("the steps did not get through a site of the peer\n");
        return 1;
    }

    std::string page;
    std::string picture;
    auto session_alone = [&] {
        for (int i = 0; i < kSitesPerSample; ++i) {
            std::vector<std::string> ask = {"page_1=2", "purse_1=" + site.window.purse};
            site.session.set_referer(site.site_url);
            site.session.post_form_into(site.site_url, ask, page);
            picture.clear();
            site.session.get_bytes(picture_url, picture);
            std::vector<std::string> claim = {
                "page_1=3", std::string("sid_1=") + gleaner::bench::kCycleSid, "code_1=1234"};
            site.session.post_form_into(site.site_url, claim, page);
        }
    };
    std::size_t reply_bytes = 0;
    auto bare = [&] {
        reply_bytes += gleaner::bench::bare_client_sites(site, requests, kSitesPerSample);
    };

    std::vector<Part> parts = {
        {"steps", steps_with(site.session), {}, {}, {}},
        {"bare", bare, {}, {}, {}},
        {"session", session_alone, {}, {}, {}},
        {"memory", steps_with(memory), {}, {}, {}},
    };
    const int peer_thread = site.peer.thread_id();
    for (Part& part : parts) {
        part.run();  // warm caches and allocators before anything counts
    }
    const std::size_t answered_before = site.peer.answered();
    const std::size_t logged_before = site.window.lines_logged;
    for (int sample = 0; sample < kSamples; ++sample) {
        for (Part& part : parts) {
            const double client_before = gleaner::bench::thread_cpu_seconds();
            const double peer_before = gleaner::bench::thread_cpu_seconds(peer_thread);
            part.wall.push_back(gleaner::bench::seconds_of(part.run));
            part.client.push_back(gleaner::bench::thread_cpu_seconds() - client_before);
            part.peer.push_back(gleaner::bench::thread_cpu_seconds(peer_thread) - peer_before);
        }
    }
    // Three exchanges a site for steps, bare and session; two log lines a
    // site (the address and the outcome) for both kinds of steps.
    if (site.peer.answered() - answered_before != std::size_t{kSamples} * 3 * 3 * kSitesPerSample ||
        site.window.lines_logged - logged_before !=
            std::size_t{kSamples} * 2 * 2 * kSitesPerSample ||
        reply_bytes == 0 || page.empty() || picture.empty()) {
        std::printf("some exchanges failed during the measurement\n");
        return 1;
    }

    const Part& base = parts[1];
    std::printf(
        "cycle parts: medians of %d samples of %d sites, us a site, client and peer on one "
        "processor\n",
        kSamples, kSitesPerSample);
    std::printf("%-8s %8s %8s %8s   %s\n", "part", "wall", "client", "peer",
                "over bare: wall, client, peer");
    for (const Part& part : parts) {
        std::printf("%-8s %8.1f %8.1f %8.1f   %+7.1f %+7.1f %+7.1f\n", part.name,
                    per_site_us(part.wall), per_site_us(part.client), per_site_us(part.peer),
                    per_site_us(part.wall) - per_site_us(base.wall),
                    per_site_us(part.client) - per_site_us(base.client),
                    per_site_us(part.peer) - per_site_us(base.peer));
    }
    return 0;
}
