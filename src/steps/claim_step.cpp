#include "steps/claim_step.h"

#include <iterator>
#include <string>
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

// The outcome texts in Windows-1251, converted once for every claim to come.
struct Phrases {
    std::string search[std::size(kOutcomes)];
    std::string line[std::size(kOutcomes)];
    std::string no_outcome;
    std::string end_message;
};

const Phrases& phrases() {
    static const Phrases converted = [] {
        Phrases p;
        for (std::size_t i = 0; i < std::size(kOutcomes); ++i) {
            p.search[i] = cp1251::from_utf8(kOutcomes[i].search);
            p.line[i] = cp1251::from_utf8(kOutcomes[i].line);
        }
        p.no_outcome = cp1251::from_utf8(kNoOutcome);
        p.end_message = cp1251::from_utf8(kEndMessage);
        return p;
    }();
    return converted;
}

const std::string& outcome_line(const std::string& page) {
    const Phrases& p = phrases();
    for (std::size_t i = 0; i < std::size(kOutcomes); ++i) {
        if (text_pos(p.search[i], page) > 0) {
            return p.line[i];
        }
    }
    return p.no_outcome;
}

}  // namespace

void bonus_getb(RunState& state, StepWindow& window, HttpClient& http, const std::string& marker) {
    {
        std::vector<std::string> fields;

        window.pump();

        // The code is read only now: the pump may have delivered more typing.
        fields.reserve(3);
        fields.push_back("page_" + state.SiteId + "=3");
        fields.push_back("sid_" + state.SiteId + "=" + state.Sid);
        fields.push_back("code_" + state.SiteId + "=" + window.code());

        try {
            // The Referer is still the one the captcha step set for this site.
            http.post_form_into(state.SiteUrl, fields, state.PageText);
            if (page_decode_in_place(state.PageText)) {
                window.log_line(state.PageText);
            }
            window.log_line(outcome_line(state.PageText));
        } catch (...) {
            // A claim that could not be sent logs nothing; the cycle moves on.
        }
    }

    state.SiteIndex += 1;
    if (state.SiteIndex > window.site_count() - 1) {
        window.show_end_message(phrases().end_message);
    } else {
        captcha_getb(state, window, http, marker);
    }
}

}  // namespace gleaner
