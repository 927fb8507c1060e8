#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/cookie_store.h"
#include "soak_plan.h"
#include "steps/run_state.h"
#include "steps/step_window.h"

// The main window as the soak sees it: it answers the steps like the real
// one and checks the log site by site against the plan as it goes, keeping
// only counts, the current site's tally and the last few lines, so that it
// needs no more memory after 10,000 sites than after 10.
namespace gleaner::soak {

class SoakWindow : public StepWindow {
  public:
    // state tells which site a line belongs to; typed_code is what the user
    // types into the code field once the picture is up.
    SoakWindow(SoakPlan& plan, const RunState& state, std::function<std::string()> typed_code);

    int site_count() const override { return plan_.site_count(); }
    std::string site_line(int index) const override { return plan_.site_line(index); }
    void log_line(const std::string& line) override;
    void set_counter(const std::string& caption) override { counter_ = caption; }
    std::string purse_field(const std::string& kind) const override;
    void clear_code_and_focus() override { code_.clear(); }
    std::string code() const override;
    // Paints a newly shown picture, as the window's message handling would.
    void pump() override;
    void show_picture(std::shared_ptr<toolkit::JpegPicture> picture) override;
    void show_end_message(const std::string&) override { ++end_messages_; }

    // Checks the site still open; call once the last step has returned.
    void finish();

    long long lines_logged() const { return lines_logged_; }
    long long outcome_lines() const { return outcome_lines_; }
    int sites_checked() const { return sites_checked_; }
    int mismatches() const { return mismatches_; }
    const std::vector<std::string>& first_mismatches() const { return first_mismatches_; }
    const std::deque<std::string>& recent_lines() const { return recent_lines_; }
    int end_messages() const { return end_messages_; }

  private:
    // What the current site has done to the window so far.
    struct Tally {
        int index = -1;
        int lines = 0;
        std::string address;
        int pages = 0;
        int outcomes = 0;
        std::string outcome;
        int lines_after_outcome = 0;
        int pictures = 0;
        int paint_failures = 0;
    };

    Tally& current();
    void close_tally();
    void mismatch(const std::string& what);

    SoakPlan& plan_;
    const RunState& state_;
    std::function<std::string()> typed_code_;
    mutable std::string code_;
    std::string counter_;
    std::shared_ptr<toolkit::JpegPicture> picture_;  // what the picture box shows

    bool open_ = false;
    Tally tally_;
    long long lines_logged_ = 0;
    long long outcome_lines_ = 0;
    int sites_checked_ = 0;
    int mismatches_ = 0;
    std::vector<std::string> first_mismatches_;
    std::deque<std::string> recent_lines_;
    int end_messages_ = 0;
};

}  // namespace gleaner::soak
