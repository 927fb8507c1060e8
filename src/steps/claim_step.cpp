#include "steps/claim_step.h"

#include <vector>

#include "client/page_decode.h"
#include "steps/captcha_step.h"
#include "text/cp1251.h"
#include "text/text_ops.h"

namespace gleaner {
namespace {

struct Outcome {
    const char* search;  // UTF-8 in the source; searched as Windows-1251
    const char* line;
};

// Tried in order; the first search text found in the page decides. The third
// lacks the first letter of "Бонусы" so that either case of it matches.
constexpr Outcome kOutcomes[] = {
    {"Бонус выплачен", "Бонус выплачен"},
    {"Вы уже получали сегодня бонус", "Вы уже получали сегодня бонус"},
    {"онусы закончились", "На сегодня бонусы закончились"},
};
constexpr const char* kNoOutcome = "Ошибка! Хотя может и выплачен";
constexpr const char* kEndMessage = "Сайты закончились!";

std::string outcome_line(const std::string& page) {
    for (const Outcome& outcome : kOutcomes) {
        if (text_pos(cp1251::from_utf8(outcome.search), page) > 0) {
            return cp1251::from_utf8(outcome.line);
        }
    }
    return cp1251::from_utf8(kNoOutcome);
}

}  // namespace

void bonus_getb(RunState& state, StepWindow& window, HttpClient& http,
                const std::string& marker) {
    {
        std::vector<std::string> fields;

        window.pump();

        // The code is read only now: the pump may have delivered more typing.
        fields.push_back("page_" + state.SiteId + "=3");
        fields.push_back("sid_" + state.SiteId + "=" + state.Sid);
        fields.push_back("code_" + state.SiteId + "=" + window.code());

        try {
            // The Referer is still the one the captcha step set for this site.
            state.PageText = http.post_form(state.SiteUrl, fields);
            DecodedPage page = page_decode(state.PageText);
            state.PageText = std::move(page.text);
            if (page.converted) {
                window.log_line(state.PageText);
            }
            window.log_line(outcome_line(state.PageText));
        } catch (...) {
            // A claim that could not be sent logs nothing; the cycle moves on.
        }
    }

    state.SiteIndex += 1;
    if (state.SiteIndex > window.site_count() - 1) {
        window.show_end_message(cp1251::from_utf8(kEndMessage));
    } else {
        captcha_getb(state, window, http, marker);
    }
}

}  // namespace gleaner
