#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "steps/step_window.h"

namespace gleaner::testing {

// A main window for the steps without any toolkit: the site list, the purse
// fields and the code field are plain members, and everything the steps do
// to the window is recorded.
class FakeStepWindow : public StepWindow {
  public:
    // What the window holds; tests set these.
    std::vector<std::string> sites;
    std::map<std::string, std::string> purses{{"WMR", ""}, {"WMB", ""}, {"WMY", ""}};
    std::string code_text;
    // Runs inside each pump, as queued input would.
    std::function<void()> on_pump;
    // When set, every call is also written here, in order, so that a test
    // can put window and network events side by side.
    std::vector<std::string>* journal = nullptr;

    // What the steps did.
    std::vector<std::string> log;  // one entry per appended line, kept whole
    std::string counter;
    bool code_focused = false;
    int pump_calls = 0;
    std::vector<std::shared_ptr<toolkit::JpegPicture>> pictures;  // every picture shown
    std::vector<std::string> end_messages;

    // The picture the box shows now, or null while none has been shown.
    std::shared_ptr<toolkit::JpegPicture> current_picture() const;

    int site_count() const override;
    // Fails like the hidden list box: "List index out of bounds (%d)".
    std::string site_line(int index) const override;
    void log_line(const std::string& line) override;
    void set_counter(const std::string& caption) override;
    // Only the three kinds exist; any other name is a fault of the caller.
    std::string purse_field(const std::string& kind) const override;
    void clear_code_and_focus() override;
    std::string code() const override;
    void pump() override;
    void show_picture(std::shared_ptr<toolkit::JpegPicture> picture) override;
    void show_end_message(const std::string& text) override;

  private:
    void note(const std::string& event) const;
};

}  // namespace gleaner::testing
