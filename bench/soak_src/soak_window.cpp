/*
 * Sorts the calls the steps make on the window into one tally per site and checks each tally
 * against the plan. Logging, pumping and showing a picture go through current(), which closes the
 * old tally and opens a new one once state_.SiteIndex has moved. The plan remembers which purses
 * it has paid, so expect() must be asked once for each index, in rising order. finish() comes
 * last, since no later call would close the final site.
 */
#include "soak_window.h"

#include "demo_server.h"
#include "text/cp1251.h"
#include "toolkit/jpeg_picture.h"

namespace gleaner::soak {
namespace {

constexpr std::size_t kRecentLines = 6;
constexpr std::size_t kRecentLineBytes = 160;
constexpr std::size_t kMismatchesKept = 10;

// Log lines are held in Windows-1251, while the mismatch report is UTF-8, so the text is converted
// here.
std::string quoted(const std::string& text) {
    std::string out(1, '"');
    out += cp1251::to_utf8(text);
    out += '"';
    return out;
}

// Appends one finding to a site's list of what went wrong.
void note(std::string& wrong, const std::string& what) {
    wrong += ' ';
    wrong += what;
    wrong += ';';
}

}  // namespace

SoakWindow::SoakWindow(SoakPlan& plan, const RunState& state,
                       std::function<std::string()> typed_code)
    : plan_(plan), state_(state), typed_code_(std::move(typed_code)) {}

std::string SoakWindow::purse_field(const std::string& kind) const {
    if (kind == "WMR")
        return demo::kDemoPurseWMR;
    if (kind == "WMB")
        return demo::kDemoPurseWMB;
    return demo::kDemoPurseWMY;
}

// The user reads the picture and types its code when the claim asks for it.
std::string SoakWindow::code() const {
    code_ = typed_code_();
    return code_;
}

// Returns the tally for state_.SiteIndex, first settling the sites before it. With site 3 open and
// SiteIndex at 6, it closes 3, reports 4 and 5 as leaving nothing, and opens 6. With none open
// yet, the search starts at site 0.
SoakWindow::Tally& SoakWindow::current() {
    if (open_ && state_.SiteIndex == tally_.index)
        return tally_;
    int next = 0;
    if (open_) {
        next = tally_.index + 1;
        close_tally();
    }
    // A site that left no trace at all is a fault of its own.
    for (; next < state_.SiteIndex; ++next) {
        // The result is dropped, but the call still moves the plan's paid days and expected
        // outcome count on.
        plan_.expect(next);
        ++sites_checked_;
        mismatch("site " + std::to_string(next) + " (" + plan_.kind_name(next) +
                 "): nothing logged");
    }
    tally_ = Tally{};
    tally_.index = state_.SiteIndex;
    open_ = true;
    return tally_;
}

void SoakWindow::log_line(const std::string& line) {
    Tally& t = current();
    ++lines_logged_;
    recent_lines_.push_back(line.substr(0, kRecentLineBytes));
    if (recent_lines_.size() > kRecentLines)
        recent_lines_.pop_front();

    // The first line counts as the address whatever it says. A repeated outcome line raises
    // outcomes and replaces the text; it does not count as a line after the outcome.
    if (t.lines++ == 0) {
        t.address = line;
    } else if (is_outcome_line(line)) {
        ++outcome_lines_;
        ++t.outcomes;
        t.outcome = line;
    } else if (t.outcomes > 0) {
        ++t.lines_after_outcome;
    } else {
        ++t.pages;
    }
}

void SoakWindow::pump() {
    // Called even without a picture, so a pump alone can open a site. A failed paint is charged to
    // the site current now, not to the one that showed the picture.
    Tally& t = current();
    if (picture_ && !picture_->decode_attempted()) {
        try {
            picture_->ensure_decoded(false);
        } catch (const std::exception&) {
            // The real window shows this in a message box and goes on.
            ++t.paint_failures;
        }
    }
}

void SoakWindow::show_picture(std::shared_ptr<toolkit::JpegPicture> picture) {
    ++current().pictures;
    picture_ = std::move(picture);
}

void SoakWindow::finish() {
    if (open_)
        close_tally();
    open_ = false;
    // sites_checked_ rises by one for each index from 0, so it is also the next unchecked index:
    // after site 7 it is 8.
    for (int next = sites_checked_; next < plan_.site_count(); ++next) {
        plan_.expect(next);
        ++sites_checked_;
        mismatch("site " + std::to_string(next) + " (" + plan_.kind_name(next) +
                 "): never reached");
    }
}

void SoakWindow::close_tally() {
    const Tally& t = tally_;
    const SiteExpectation e = plan_.expect(t.index);
    ++sites_checked_;
    std::string wrong;
    if (t.address != e.address)
        note(wrong, "address " + quoted(t.address));
    if (t.pages != e.converted_pages) {
        note(wrong, std::to_string(t.pages) + " page entries, expected " +
                        std::to_string(e.converted_pages));
    }
    const int expected_outcomes = e.outcome.empty() ? 0 : 1;
    // Both are compared: the right line logged twice fails on the count, a single wrong line on
    // the text.
    if (t.outcomes != expected_outcomes || t.outcome != e.outcome) {
        std::string expected = std::to_string(expected_outcomes);
        if (!e.outcome.empty())
            expected += ' ' + quoted(e.outcome);
        note(wrong, std::to_string(t.outcomes) + " outcome lines (last " + quoted(t.outcome) +
                        "), expected " + expected);
    }
    if (t.lines_after_outcome != 0) {
        note(wrong, std::to_string(t.lines_after_outcome) + " lines after the outcome");
    }
    if (t.pictures != e.pictures) {
        note(wrong, std::to_string(t.pictures) + " pictures shown, expected " +
                        std::to_string(e.pictures));
    }
    if (t.paint_failures != e.paint_failures) {
        note(wrong, std::to_string(t.paint_failures) + " failed paints, expected " +
                        std::to_string(e.paint_failures));
    }
    // All findings for a site make one mismatch.
    if (!wrong.empty()) {
        mismatch("site " + std::to_string(t.index) + " (" + plan_.kind_name(t.index) +
                 "):" + wrong);
    }
}

void SoakWindow::mismatch(const std::string& what) {
    ++mismatches_;
    // Counting goes on past the ten texts kept.
    if (first_mismatches_.size() < kMismatchesKept)
        first_mismatches_.push_back(what);
}

}  // namespace gleaner::soak
