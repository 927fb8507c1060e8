#include "steps/captcha_step.h"

#include <vector>

#include "client/page_decode.h"
#include "files/site_list.h"
#include "steps/captcha_picture.h"
#include "text/cp1251.h"
#include "text/text_ops.h"

namespace gleaner {
namespace {

// Ends the picture's address in the captcha page.
constexpr const char* kCaptchaTerminator = "\"><";

// The characters between the end of the marker and the session id.
constexpr int kSidSkip = 5;
constexpr int kSidLength = 62;

int length_of(const std::string& text) { return static_cast<int>(text.size()); }

std::string counter_caption(int site_index, int site_count) {
    return cp1251::from_utf8("Сайт ") + std::to_string(site_index + 1) +
           cp1251::from_utf8(" из ") + std::to_string(site_count);
}

// The purse kinds in the order they are tried; the first exact match wins.
void choose_purse(RunState& state, const StepWindow& window) {
    for (const char* kind : {"WMR", "WMB", "WMY"}) {
        if (state.PageText == kind) {
            state.Purse = window.purse_field(kind);
            return;
        }
    }
}

// From the marker up to just before the first terminator after it. The
// page's last character is left out of the search, and without a marker the
// cut starts at the page's first character.
std::string cut_captcha_url(const std::string& page, const std::string& marker) {
    const int p = text_pos(marker, page);
    std::string url = text_copy(page, p, length_of(page) - p);
    const int q = text_pos(kCaptchaTerminator, url);
    url = text_copy(url, 1, q);
    return text_copy(url, 1, length_of(url) - 1);
}

}  // namespace

std::string captcha_marker(const std::string& captcha_base) {
    return captcha_base + "/get.php?id=img";
}

void captcha_getb(RunState& state, StepWindow& window, HttpClient& http,
                  const std::string& marker) {
    // A missing line fails here, before anything has changed.
    state.PageText = window.site_line(state.SiteIndex);
    site_pr(state.PageText, state.SiteUrl, state.SiteId);
    window.log_line(state.SiteUrl);
    window.set_counter(counter_caption(state.SiteIndex, window.site_count()));
    choose_purse(state, window);
    window.clear_code_and_focus();

    // Declared in this order so that the field list goes first when they are freed.
    std::string picture_buffer;
    std::vector<std::string> fields;

    window.pump();

    fields.push_back("page_" + state.SiteId + "=2");
    fields.push_back("purse_" + state.SiteId + "=" + state.Purse);

    try {
        http.set_referer(state.SiteUrl);
        state.PageText = http.post_form(state.SiteUrl, fields);
        state.PageText = page_decode(state.PageText).text;
        state.CaptchaUrl = cut_captcha_url(state.PageText, marker);
        http.get_bytes(state.CaptchaUrl, picture_buffer);
        pic_save(picture_buffer);
        window.show_picture(pic_load());
        state.Sid = text_copy(state.CaptchaUrl, length_of(marker) + kSidSkip + 1, kSidLength);
    } catch (...) {
        // Whatever went wrong, the site stays ready for a code: the user sees
        // no message and the cycle goes on.
    }
}

}  // namespace gleaner
