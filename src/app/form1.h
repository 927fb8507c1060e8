#pragma once

#include <memory>
#include <string>

#include "client/cookie_store.h"
#include "client/http_session.h"
#include "steps/run_state.h"
#include "steps/step_window.h"
#include "toolkit/toolkit.h"

namespace gleaner {

// The site list, in the working folder.
inline constexpr const char* kSiteListFile = "sites.txt";

// The main window: its handlers, the state of the bonus cycle and the
// components that live as long as the window. The controls themselves are
// the toolkit's; this class only reads and sets them.
class TForm1 : public toolkit::FormEvents, public StepWindow {
  public:
    explicit TForm1(toolkit::Application& app);
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The cookie store and the HTTP client of the window, the store first:
    // the client holds on to it.
    CookieStore IdCookieManager1;
    HttpSession IdHTTP1;

    void IdCookieManager1NewCookie(Cookie& cookie, bool& accept);
    void captcha_getb();
    void bonus_getb();
    void site_pr();
    void Button1Click();
    void FormCreate();
    void Label2Click();
    void FormClose(toolkit::CloseAction& action);
    void Edit1KeyPress(char& key);

    const RunState& run_state() const { return state_; }
    const std::string& program_directory() const { return ProgramDir; }
    // The marker that starts the captcha picture's address in a page.
    const std::string& marker() const { return captcha_marker_; }

    // toolkit::FormEvents
    void attach(toolkit::Form& form) override;
    void on_create() override;
    void on_close(toolkit::CloseAction& action) override;
    void on_click(const std::string& control) override;
    void on_key_press(const std::string& control, char& key) override;

    // StepWindow
    int site_count() const override;
    std::string site_line(int index) const override;
    void log_line(const std::string& line) override;
    void set_counter(const std::string& caption) override;
    std::string purse_field(const std::string& kind) const override;
    void clear_code_and_focus() override;
    std::string code() const override;
    void pump() override;
    void show_picture(std::shared_ptr<toolkit::JpegPicture> picture) override;
    void show_end_message(const std::string& text) override;

  private:
    toolkit::Form& form() const;

    toolkit::Application& app_;
    toolkit::Form* form_ = nullptr;

    RunState state_;
    std::string ProgramDir;
    std::string settings_file_;
    std::string captcha_marker_;
    // Set once the purse fields hold what the settings file says; until then
    // they hold the design texts, which must never overwrite stored numbers.
    bool purses_read_ = false;
    // A step is running: presses and Enters that its message pump delivers
    // are ignored, so a step never starts inside another one.
    bool step_running_ = false;
};

}  // namespace gleaner
