#include "steps/captcha_step.h"

#include <string_view>
#include <utility>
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

int length_of(const std::string& text) {
    return static_cast<int>(text.size());
}

std::string counter_caption(int site_index, int site_count) {
    // Converted once: the caption is rebuilt for every site.
    static const std::string site_word = cp1251::from_utf8("Сайт ");
    static const std::string of_word = cp1251::from_utf8(" из ");
    const std::string index_text = std::to_string(site_index + 1);
    const std::string count_text = std::to_string(site_count);
    std::string caption;
    caption.reserve(site_word.size() + index_text.size() + of_word.size() + count_text.size());
    caption.append(site_word).append(index_text).append(of_word).append(count_text);
    return caption;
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
// Worked on views of the page, so that only the address itself is copied.
std::string cut_captcha_url(const std::string& page, const std::string& marker) {
    const int p = text_pos(marker, page);
    std::string_view url(page);
    if (p > 0) {
        url =
            url.substr(static_cast<std::size_t>(p) - 1, page.size() - static_cast<std::size_t>(p));
    }
    const std::size_t q = url.find(kCaptchaTerminator);
    if (q == std::string_view::npos) {
        return std::string();
    }
    return std::string(url.substr(0, q));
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

    fields.reserve(2);
    fields.push_back("page_" + state.SiteId + "=2");
    fields.push_back("purse_" + state.SiteId + "=" + state.Purse);

    try {
        http.set_referer(state.SiteUrl);
        http.post_form_into(state.SiteUrl, fields, state.PageText);
        page_decode_in_place(state.PageText);
        state.CaptchaUrl = cut_captcha_url(state.PageText, marker);
        http.get_bytes(state.CaptchaUrl, picture_buffer);
        pic_save(picture_buffer);
        window.show_picture(pic_load_using(std::move(picture_buffer)));
        state.Sid = text_copy(state.CaptchaUrl, length_of(marker) + kSidSkip + 1, kSidLength);
    } catch (...) {
        // Whatever went wrong, the site stays ready for a code: the user sees
        // no message and the cycle goes on.
    }
}

}  // namespace gleaner
