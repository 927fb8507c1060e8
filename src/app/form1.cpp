/*
 * Ties the window's controls to the two steps of the bonus cycle. The toolkit's events arrive at
 * the on_ functions, which pick a handler by control name; the handlers call the step functions,
 * and these work on the shared state_ and reach the controls again through the StepWindow
 * functions. The caption of Button1 decides which step a press runs. attach must come first, since
 * form() throws until then, and FormCreate must fill the fields before FormClose may store them.
 */
#include "app/form1.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "app/form_layout.h"
#include "app/site_list_items.h"
#include "files/purse_settings.h"
#include "files/site_list.h"
#include "steps/captcha_step.h"
#include "steps/claim_step.h"
#include "text/cp1251.h"
#include "text/failure.h"

namespace gleaner {
namespace {

// Must equal the text that form1_layout gives Button1, or the very first press would run
// bonus_getb.
const std::string& start_caption() {
    static const std::string caption = cp1251::from_utf8("Старт");
    return caption;
}

const std::string& claim_caption() {
    static const std::string caption = cp1251::from_utf8("Получить");
    return caption;
}

// Raises a flag for as long as it lives, also when a step throws.
class RaisedFlag {
  public:
    explicit RaisedFlag(bool& flag) : flag_(flag) { flag_ = true; }
    // Lowers the flag instead of restoring its earlier value, so two of these must not overlap on
    // one flag.
    ~RaisedFlag() { flag_ = false; }
    RaisedFlag(const RaisedFlag&) = delete;
    RaisedFlag& operator=(const RaisedFlag&) = delete;

  private:
    bool& flag_;
};

}  // namespace

TForm1::TForm1(toolkit::Application& app)
    : IdHTTP1(IdCookieManager1),
      app_(app),
      captcha_marker_(gleaner::captcha_marker(kDefaultCaptchaBase)) {
    IdCookieManager1.set_new_cookie_hook(
        [this](Cookie& cookie, bool& accept) { IdCookieManager1NewCookie(cookie, accept); });
}

toolkit::Form& TForm1::form() const {
    if (form_ == nullptr) {
        throw std::logic_error("TForm1 is not attached to a window");
    }
    return *form_;
}

// A cookie set without a path would match no request at all.
void TForm1::IdCookieManager1NewCookie(Cookie& cookie, bool& accept) {
    accept_with_root_path(cookie, accept);
}

void TForm1::captcha_getb() {
    // Without the namespace the name would find this member function itself, which takes no
    // arguments.
    gleaner::captcha_getb(state_, *this, IdHTTP1, captcha_marker_);
}

void TForm1::bonus_getb() {
    gleaner::bonus_getb(state_, *this, IdHTTP1, captcha_marker_);
}

void TForm1::site_pr() {
    // Cuts PageText in place: "a;b;c" leaves "a" in SiteUrl, "b" in SiteId and "c" in PageText.
    gleaner::site_pr(state_.PageText, state_.SiteUrl, state_.SiteId);
}

void TForm1::Button1Click() {
    // Tested before the flag is raised: a nested RaisedFlag would lower the outer step's flag when
    // it ended.
    if (step_running_) {
        return;
    }
    RaisedFlag running(step_running_);
    toolkit::Button& button = form().button("Button1");
    if (button.caption() == start_caption()) {
        captcha_getb();
        // Reached only when captcha_getb returns; if it throws, the caption stays and the next
        // press runs that step again.
        button.set_caption(claim_caption());
    } else {
        bonus_getb();
    }
}

void TForm1::FormCreate() {
    state_.SiteIndex = 0;

    toolkit::ListBox& list = form().list_box("ListBox1");
    // If reading the list throws, purses_read_ stays false and FormClose leaves the settings file
    // alone.
    list.assign(std::make_unique<SiteListItems>(read_site_lines(kSiteListFile)));

    // SiteIndex counts from 0 and the caption from 1, so a list of 100 starts as 1 of 100.
    set_counter(cp1251::from_utf8("Сайт ") + std::to_string(state_.SiteIndex + 1) +
                cp1251::from_utf8(" из ") + std::to_string(list.count()));

    ProgramDir = program_dir();
    settings_file_ = settings_file(ProgramDir);

    const Purses purses = read_purses(settings_file_);
    form().edit("EditWMR").set_text(purses.wmr);
    form().edit("EditWMB").set_text(purses.wmb);
    form().edit("EditWMY").set_text(purses.wmy);
    purses_read_ = true;

    // Comes last: if this read throws, the purses still get stored at close and the constructor's
    // default marker stays in use.
    captcha_marker_ = gleaner::captcha_marker(read_captcha_base(settings_file_));
}

void TForm1::Label2Click() {
    app_.open_url(home_page());
}

void TForm1::FormClose(toolkit::CloseAction& /*action*/) {
    if (!purses_read_) {
        return;
    }
    // The braces fill Purses by position, so this order has to follow its members.
    write_purses(settings_file_, {form().edit("EditWMR").text(), form().edit("EditWMB").text(),
                                  form().edit("EditWMY").text()});
}

void TForm1::Edit1KeyPress(char& key) {
    if (key == 13) {
        form().click("Button1");
    }
}

void TForm1::attach(toolkit::Form& form) {
    // Kept as a plain pointer and not owned; the form must outlive every use through form().
    form_ = &form;
}

void TForm1::on_create() {
    FormCreate();
}

void TForm1::on_close(toolkit::CloseAction& action) {
    FormClose(action);
}

void TForm1::on_click(const std::string& control) {
    if (control == "Button1") {
        Button1Click();
    } else if (control == "Label2") {
        Label2Click();
    }
}

void TForm1::on_key_press(const std::string& control, char& key) {
    if (control == "Edit1") {
        Edit1KeyPress(key);
    }
}

int TForm1::site_count() const {
    return form().list_box("ListBox1").count();
}

std::string TForm1::site_line(int index) const {
    const toolkit::ListBox& list = form().list_box("ListBox1");
    // Checked here so that a bad index becomes a Failure with the list's own error text.
    if (index < 0 || index >= list.count()) {
        throw Failure(list_index_error(index));
    }
    return list.item(index);
}

void TForm1::log_line(const std::string& line) {
    form().memo("Memo1").append_line(line);
}

void TForm1::set_counter(const std::string& caption) {
    form().label("Label5").set_text(caption);
}

std::string TForm1::purse_field(const std::string& kind) const {
    // The kind becomes part of a control name, "WMR" giving "EditWMR", so only kinds with such a
    // field pass.
    if (kind != "WMR" && kind != "WMB" && kind != "WMY") {
        throw std::logic_error("no purse field of kind " + kind);
    }
    return form().edit("Edit" + kind).text();
}

void TForm1::clear_code_and_focus() {
    toolkit::Edit& edit = form().edit("Edit1");
    edit.set_text("");
    edit.set_focus();
}

std::string TForm1::code() const {
    return form().edit("Edit1").text();
}

void TForm1::pump() {
    // Clicks delivered here re-enter on_click in the middle of a step; step_running_ turns them
    // away.
    app_.process_messages();
}

void TForm1::show_picture(std::shared_ptr<toolkit::JpegPicture> picture) {
    form().picture_box("Image1").set_picture(std::move(picture));
}

void TForm1::show_end_message(const std::string& text) {
    app_.message_box(text, toolkit::MessageIcon::None, true);
}

}  // namespace gleaner
