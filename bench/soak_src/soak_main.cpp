// The soak: the real captcha and claim steps, with the real session and
// cookie store, through SITES sites of the demo bonus site (default 10,000),
// every seventh site a fault. Prints the figures at the start, after the
// first 100 sites and at the end, and exits non-zero when a site was logged
// otherwise than the steps say, when descriptors grew, or when memory at the
// end stands more than 10% above its level after the first 100 sites.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "client/cookie_store.h"
#include "client/http_session.h"
#include "process_figures.h"
#include "site_host.h"
#include "soak_plan.h"
#include "soak_window.h"
#include "steps/captcha_step.h"
#include "steps/claim_step.h"
#include "steps/run_state.h"
#include "text/cp1251.h"

namespace {

using gleaner::soak::SoakWindow;

constexpr int kDefaultSites = 10000;
constexpr int kSettledAfter = 100;  // sites before the memory reference is taken
constexpr double kMemoryAllowance = 0.10;
constexpr int kSampleEvery = 100;  // sites between descriptor and memory samples
constexpr int kProgressEvery = 1000;

// One reading of the run's state, printed as one row and compared with later readings by the
// checks in main.
struct Figures {
    int sites = 0;
    long long outcome_lines = 0;
    int descriptors = 0;
    long resident_kib = 0;
    long host_resident_kib = 0;
    double seconds = 0;
};

class Soak {
  public:
    // Members are built in the order of their declaration, not of this list, so plan_, cookies_
    // and state_ must stay declared ahead of the members that are given them. The lambda reads
    // state_.Sid when the window calls it, so it asks for the session id current at that moment.
    Soak(gleaner::soak::SiteHost& host, int sites)
        : host_(host),
          plan_(host.sites(), sites),
          http_(cookies_),
          window_(plan_, state_, [this] { return host_.code_for_sid(state_.Sid); }),
          started_(std::chrono::steady_clock::now()) {
        cookies_.set_new_cookie_hook(gleaner::accept_with_root_path);
    }

    Figures figures(int sites_done) {
        // The values go by position into the fields of Figures, so the two orders must match. The
        // host's memory is asked of the child over the channel, so taking figures can throw.
        return {sites_done,
                window_.outcome_lines(),
                gleaner::soak::open_descriptors(),
                gleaner::soak::resident_kib(),
                host_.resident_kib(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count()};
    }

    // The user presses "Старт" once and then submits a code for every site.
    template <typename OnSite>
    void run(OnSite on_site) {
        const std::string& marker = host_.sites().marker;
        // The captcha step is called only this once; after it, each return of bonus_getb counts as
        // one site. The count rises before on_site runs, so the callback sees 1, 2 and so on. When
        // a step throws, the count stays at the sites finished, which main uses for its end
        // figures.
        gleaner::captcha_getb(state_, window_, http_, marker);
        while (sites_done_ < plan_.site_count()) {
            gleaner::bonus_getb(state_, window_, http_, marker);
            on_site(++sites_done_);
        }
    }

    int sites_done() const { return sites_done_; }

    SoakWindow& window() { return window_; }
    const gleaner::soak::SoakPlan& plan() const { return plan_; }

  private:
    gleaner::soak::SiteHost& host_;
    gleaner::soak::SoakPlan plan_;
    gleaner::CookieStore cookies_;
    gleaner::HttpSession http_;
    gleaner::RunState state_;
    SoakWindow window_;
    std::chrono::steady_clock::time_point started_;
    int sites_done_ = 0;
};

void print(const char* label, const Figures& f) {
    std::printf(
        "%-16s sites done %6d  outcome lines %6lld  open fds %3d  VmRSS %7ld kB"
        "  (site host %ld kB)  %7.1f s\n",
        label, f.sites, f.outcome_lines, f.descriptors, f.resident_kib, f.host_resident_kib,
        f.seconds);
    // Output to a pipe or a file is buffered in blocks; the flush makes each row of a long run
    // appear at once.
    std::fflush(stdout);
}

int parse_sites(int argc, char** argv) {
    if (argc < 2)
        return kDefaultSites;
    char* end = nullptr;
    const long value = std::strtol(argv[1], &end, 10);
    // "12x" fails because end stops at the x, and an empty argument because end never moves. A
    // number too large for long comes back as LONG_MAX and falls to the upper bound, which also
    // keeps the cast to int exact.
    if (argc > 2 || end == argv[1] || *end != '\0' || value < 1 || value > 10000000)
        return -1;
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
    const int sites = parse_sites(argc, argv);
    if (sites < 0) {
        std::fprintf(stderr, "usage: gleaner-soak [SITES]   (a whole number from 1, default %d)\n",
                     kDefaultSites);
        // Status 2 means that the soak never ran; 1 is kept for a run that failed a check.
        return 2;
    }

    // The site host forks, so it comes before anything else of this process.
    std::unique_ptr<gleaner::soak::SiteHost> host;
    // Declared after host so that it is destroyed first, as Soak keeps a reference to the host.
    std::unique_ptr<Soak> soak;
    try {
        host = std::make_unique<gleaner::soak::SiteHost>();
        soak = std::make_unique<Soak>(*host, sites);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gleaner-soak: cannot start the sites: %s\n", e.what());
        return 2;
    }
    std::printf(
        "soak: %d sites, a fault every 7th (dead address, reset mid-reply, silent after"
        " a redirect, over-long header line, PNG captcha, empty picture)\n",
        sites);

    // A run shorter than 100 sites takes its reference after its last site: with 40 sites, settled
    // is read at site 40.
    const int settled_after = std::min(kSettledAfter, sites);
    const Figures start = soak->figures(0);
    print("start", start);
    // Stands in as the reference when a step throws before the settling point is reached.
    Figures settled = start;
    int highest_descriptors = start.descriptors;
    long highest_resident = start.resident_kib;
    std::string raised;
    try {
        soak->run([&](int done) {
            if (done % kSampleEvery == 0 || done == settled_after) {
                // Sampling along the way catches a rise that is gone again by the end. A run of
                // 250 sites samples after 100 and 200. The highest descriptor count is judged
                // below, while the highest memory is only printed.
                highest_descriptors =
                    std::max(highest_descriptors, gleaner::soak::open_descriptors());
                highest_resident = std::max(highest_resident, gleaner::soak::resident_kib());
            }
            if (done == settled_after) {
                settled = soak->figures(done);
                print(("after " + std::to_string(done)).c_str(), settled);
            } else if (done % kProgressEvery == 0 && done != sites) {
                // The last site is left out because the "end" row follows it: 10000 sites give
                // progress rows from 1000 to 9000.
                print("progress", soak->figures(done));
            }
        });
    } catch (const std::exception& e) {
        // The exception is kept and not passed on, so the checks below still report on the sites
        // that were done.
        raised = e.what();
    }
    SoakWindow& window = soak->window();
    window.finish();
    const Figures end = soak->figures(soak->sites_done());
    print("end", end);

    // Each check can only turn pass to false, and none returns early, so one run prints every
    // verdict.
    bool pass = raised.empty();
    if (!raised.empty()) {
        std::printf("FAIL a step raised: %s\n", gleaner::cp1251::to_utf8(raised).c_str());
    }

    // Comparing sites_checked with the requested number makes a run that stopped early fail even
    // when no site was logged wrongly.
    const bool log_right = window.mismatches() == 0 && window.sites_checked() == sites &&
                           window.end_messages() == 1 &&
                           window.outcome_lines() == soak->plan().expected_outcome_lines();
    pass = pass && log_right;
    std::printf(
        "%s log: %d sites checked, %d wrong; %lld lines, %lld outcome lines logged, "
        "%lld expected; end message shown %d times (expected 1)\n",
        log_right ? "ok  " : "FAIL", window.sites_checked(), window.mismatches(),
        window.lines_logged(), window.outcome_lines(), soak->plan().expected_outcome_lines(),
        window.end_messages());
    for (const std::string& what : window.first_mismatches()) {
        std::printf("       %s\n", what.c_str());
    }
    if (!log_right) {
        std::printf("       last lines of the log:\n");
        for (const std::string& line : window.recent_lines()) {
            std::printf("         %s\n", gleaner::cp1251::to_utf8(line).c_str());
        }
    }

    // Between sites the session may keep one connection open, no more.
    const bool descriptors_right =
        end.descriptors <= settled.descriptors && highest_descriptors <= start.descriptors + 1;
    pass = pass && descriptors_right;
    std::printf(
        "%s descriptors: start %d, after %d sites %d, end %d, highest sampled %d"
        " (allowed: end <= after %d, highest <= start + 1)\n",
        descriptors_right ? "ok  " : "FAIL", start.descriptors, settled_after, settled.descriptors,
        end.descriptors, highest_descriptors, settled_after);

    // The cast keeps the division from being done in whole numbers, which would cut the fraction
    // to 0. From 20000 kB, an end of 21500 gives 0.075 and passes, while 22500 gives 0.125 and
    // fails. Memory that shrank gives a negative growth and passes.
    const double growth =
        settled.resident_kib > 0
            ? static_cast<double>(end.resident_kib - settled.resident_kib) / settled.resident_kib
            : 0.0;
    // Without a usable reference growth is set to 0, which would look like a pass, so the
    // reference is tested here again.
    const bool memory_right = settled.resident_kib > 0 && growth <= kMemoryAllowance;
    pass = pass && memory_right;
    std::printf(
        "%s memory: VmRSS after %d sites %ld kB, end %ld kB (%+.1f%%, allowed +%.0f%%),"
        " highest sampled %ld kB\n",
        memory_right ? "ok  " : "FAIL", settled_after, settled.resident_kib, end.resident_kib,
        growth * 100, kMemoryAllowance * 100, highest_resident);

    std::printf("%s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
