#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "steps/step_window.h"

// A main window for the steps without any toolkit, as cheap as a window can
// be, so that a figure measures the steps and the session and not a fake.
namespace gleaner::bench {

class BenchWindow : public StepWindow {
  public:
    std::vector<std::string> sites;
    std::string purse = "R123456789012";  // every purse field holds this
    std::string code_text;
    // Decode each picture as the first paint of the picture box would.
    bool paint_pictures = false;
    // Keep every logged line, as the log box does.
    bool keep_log = false;

    std::vector<std::string> log;
    std::size_t lines_logged = 0;
    std::string last_line;
    int end_messages = 0;
    std::size_t pictures_shown = 0;
    std::shared_ptr<toolkit::JpegPicture> picture;

    int site_count() const override { return static_cast<int>(sites.size()); }
    std::string site_line(int index) const override;
    void log_line(const std::string& line) override;
    void set_counter(const std::string& caption) override { counter_ = caption; }
    std::string purse_field(const std::string&) const override { return purse; }
    void clear_code_and_focus() override { code_text.clear(); }
    std::string code() const override { return code_text; }
    void pump() override {}
    void show_picture(std::shared_ptr<toolkit::JpegPicture> shown) override;
    void show_end_message(const std::string&) override { ++end_messages; }

  private:
    std::string counter_;
};

}  // namespace gleaner::bench
