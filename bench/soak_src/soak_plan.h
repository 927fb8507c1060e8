#pragma once

#include <map>
#include <string>
#include <vector>

#include "demo_server.h"
#include "site_host.h"

// The soak's site list and what the log must show for each site. Every
// seventh site is a fault, the six faults in turn; the others are the demo
// bonus sites in turn.
namespace gleaner::soak {

enum class SiteKind {
    demo,
    dead_address,
    reset_mid_reply,
    silent_after_redirect,
    overlong_header,
    png_captcha,
    empty_picture,
};

// The four outcome lines of the claim step, Windows-1251.
std::string paid_line();
std::string already_line();
std::string run_out_line();
std::string no_outcome_line();
bool is_outcome_line(const std::string& line);

// What one site leaves behind.
struct SiteExpectation {
    std::string address;  // the first log line
    int converted_pages;  // converted reply pages logged before the outcome
    std::string outcome;  // the outcome line; empty when the claim POST fails
    int pictures;         // pictures put into the picture box
    int paint_failures;   // pictures whose first paint fails
};

class SoakPlan {
  public:
    SoakPlan(const HostedSites& hosted, int site_count);

    int site_count() const { return site_count_; }
    // Fails like the hidden list box for a number outside the list.
    std::string site_line(int index) const;
    SiteKind kind(int index) const;
    std::string kind_name(int index) const;

    // Asked once for each site, in site order: a right code is paid the
    // first time a demo site sees the purse on a day, and hears "already"
    // after that.
    SiteExpectation expect(int index);

    // Outcome lines the sites expected so far will have logged.
    long long expected_outcome_lines() const { return expected_outcome_lines_; }

  private:
    struct Slot {
        SiteKind kind;
        int demo = -1;  // which demo site, for SiteKind::demo
    };
    Slot slot(int index) const;
    std::string fault_line(SiteKind kind) const;

    const int site_count_;
    const std::vector<demo::SiteConfig> demo_sites_;
    std::vector<std::string> demo_lines_;
    std::string dead_line_;
    std::map<SiteKind, std::string> fault_lines_;
    std::map<std::string, int> paid_on_;  // demo site name -> day paid
    long long expected_outcome_lines_ = 0;
};

}  // namespace gleaner::soak
