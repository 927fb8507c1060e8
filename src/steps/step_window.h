#pragma once

#include <memory>
#include <string>

namespace gleaner::toolkit {
class JpegPicture;
}

namespace gleaner {

// What the two steps need of the main window. The window implements it over
// its controls; tests fake it.
class StepWindow {
  public:
    virtual ~StepWindow() = default;

    // The site list (the hidden list box).
    virtual int site_count() const = 0;
    // Fails with "List index out of bounds (%d)" for a missing line.
    virtual std::string site_line(int index) const = 0;

    virtual void log_line(const std::string& line) = 0;
    virtual void set_counter(const std::string& caption) = 0;

    // The purse field of a kind ("WMR", "WMB", "WMY").
    virtual std::string purse_field(const std::string& kind) const = 0;

    // The code field.
    virtual void clear_code_and_focus() = 0;
    virtual std::string code() const = 0;

    // One pass of the message pump.
    virtual void pump() = 0;

    // Puts a loaded picture into the picture box.
    virtual void show_picture(std::shared_ptr<toolkit::JpegPicture> picture) = 0;

    // The end-of-list message: no icon, one "OK", centred on the screen.
    virtual void show_end_message(const std::string& text) = 0;
};

}  // namespace gleaner
