/*
 * Stands in for the main window in tests: queries answer from public members that a test fills in,
 * and commands store what they were given for the test to read afterwards. Most methods first hand
 * a short text to note, which appends it to the test's own journal when one is set, so window
 * calls can be ordered against other events. pump also runs on_pump, which lets a test change the
 * window's state in the middle of a step.
 */
#include "support/fake_step_window.h"

#include <stdexcept>

#include "text/failure.h"

namespace gleaner::testing {

std::shared_ptr<toolkit::JpegPicture> FakeStepWindow::current_picture() const {
    return pictures.empty() ? nullptr : pictures.back();
}

int FakeStepWindow::site_count() const {
    return static_cast<int>(sites.size());
}

std::string FakeStepWindow::site_line(int index) const {
    note("site_line " + std::to_string(index));
    // The journal entry is already written here, so a failed lookup still shows up in it.
    if (index < 0 || index >= site_count()) {
        throw Failure(format_message("List index out of bounds (%d)", {std::to_string(index)}));
    }
    return sites[static_cast<std::size_t>(index)];
}

void FakeStepWindow::log_line(const std::string& line) {
    note("log " + line);
    log.push_back(line);
}

void FakeStepWindow::set_counter(const std::string& caption) {
    note("counter " + caption);
    counter = caption;
}

std::string FakeStepWindow::purse_field(const std::string& kind) const {
    note("purse " + kind);
    const auto found = purses.find(kind);
    // The names are checked as well as the map, because the map is public and a test may add other
    // keys.
    if (found == purses.end() || (kind != "WMR" && kind != "WMB" && kind != "WMY")) {
        throw std::logic_error("no purse field for kind '" + kind + "'");
    }
    return found->second;
}

void FakeStepWindow::clear_code_and_focus() {
    note("clear_code");
    code_text.clear();
    code_focused = true;
}

std::string FakeStepWindow::code() const {
    note("code " + code_text);
    return code_text;
}

void FakeStepWindow::pump() {
    note("pump");
    ++pump_calls;
    if (on_pump) {
        on_pump();
    }
}

void FakeStepWindow::show_picture(std::shared_ptr<toolkit::JpegPicture> picture) {
    note("picture");
    pictures.push_back(std::move(picture));
}

void FakeStepWindow::show_end_message(const std::string& text) {
    note("end " + text);
    end_messages.push_back(text);
}

void FakeStepWindow::note(const std::string& event) const {
    if (journal != nullptr) {
        journal->push_back(event);
    }
}

}  // namespace gleaner::testing
