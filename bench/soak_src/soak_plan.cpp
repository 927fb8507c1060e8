#include "soak_plan.h"

#include <ctime>
#include <stdexcept>

#include "fault_peer.h"
#include "text/cp1251.h"
#include "text/failure.h"

namespace gleaner::soak {
namespace {

constexpr int kFaultEvery = 7;

// The faults in the order they come round.
constexpr SiteKind kFaults[] = {
    SiteKind::dead_address,    SiteKind::reset_mid_reply, SiteKind::silent_after_redirect,
    SiteKind::overlong_header, SiteKind::png_captcha,     SiteKind::empty_picture,
};
constexpr int kFaultCount = sizeof kFaults / sizeof kFaults[0];

// The demo site pays a purse once per local calendar day.
int today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::string address_of(const std::string& site_line) {
    return site_line.substr(0, site_line.find(';'));
}

}  // namespace

std::string paid_line() {
    return cp1251::from_utf8("Бонус выплачен");
}
std::string already_line() {
    return cp1251::from_utf8("Вы уже получали сегодня бонус");
}
std::string run_out_line() {
    return cp1251::from_utf8("На сегодня бонусы закончились");
}
std::string no_outcome_line() {
    return cp1251::from_utf8("Ошибка! Хотя может и выплачен");
}

bool is_outcome_line(const std::string& line) {
    static const std::string lines[] = {paid_line(), already_line(), run_out_line(),
                                        no_outcome_line()};
    for (const std::string& outcome : lines) {
        if (line == outcome)
            return true;
    }
    return false;
}

SoakPlan::SoakPlan(const HostedSites& hosted, int site_count)
    : site_count_(site_count),
      demo_sites_(demo::default_sites()),
      demo_lines_(hosted.demo_lines),
      dead_line_(hosted.dead_line) {
    if (demo_lines_.size() != demo_sites_.size() || demo_lines_.empty()) {
        throw std::runtime_error("the site host lists other demo sites than expected");
    }
    // Each fault site has an id and a purse kind of its own.
    const struct {
        SiteKind kind;
        std::string_view folder;
        const char* id_and_kind;
    } faults[] = {
        {SiteKind::reset_mid_reply, kResetFolder, ";71;WMR"},
        {SiteKind::silent_after_redirect, kSilentFolder, ";72;WMB"},
        {SiteKind::overlong_header, kLongFolder, ";73;WMY"},
        {SiteKind::png_captcha, kPngFolder, ";74;WMR"},
        {SiteKind::empty_picture, kEmptyFolder, ";75;WMB"},
    };
    for (const auto& fault : faults) {
        for (const FaultSite& site : hosted.faults) {
            if (site.folder == fault.folder)
                fault_lines_[fault.kind] = site.url + fault.id_and_kind;
        }
        if (fault_lines_.count(fault.kind) == 0) {
            throw std::runtime_error("the site host has no fault " + std::string(fault.folder));
        }
    }
}

SoakPlan::Slot SoakPlan::slot(int index) const {
    if (index % kFaultEvery == kFaultEvery - 1) {
        return {kFaults[(index / kFaultEvery) % kFaultCount]};
    }
    const int ordinary = index - index / kFaultEvery;  // ordinary sites before this one
    return {SiteKind::demo, ordinary % static_cast<int>(demo_sites_.size())};
}

std::string SoakPlan::fault_line(SiteKind kind) const {
    if (kind == SiteKind::dead_address)
        return dead_line_;
    return fault_lines_.at(kind);
}

std::string SoakPlan::site_line(int index) const {
    if (index < 0 || index >= site_count_) {
        throw Failure(format_message("List index out of bounds (%d)", {std::to_string(index)}));
    }
    const Slot s = slot(index);
    return s.kind == SiteKind::demo ? demo_lines_[static_cast<std::size_t>(s.demo)]
                                    : fault_line(s.kind);
}

SiteKind SoakPlan::kind(int index) const {
    return slot(index).kind;
}

std::string SoakPlan::kind_name(int index) const {
    const Slot s = slot(index);
    switch (s.kind) {
        case SiteKind::demo:
            return "demo " + demo_sites_[static_cast<std::size_t>(s.demo)].name;
        case SiteKind::dead_address:
            return "dead address";
        case SiteKind::reset_mid_reply:
            return "reset mid-reply";
        case SiteKind::silent_after_redirect:
            return "silent after a redirect";
        case SiteKind::overlong_header:
            return "over-long header line";
        case SiteKind::png_captcha:
            return "PNG captcha";
        case SiteKind::empty_picture:
            return "empty picture";
    }
    return "?";
}

SiteExpectation SoakPlan::expect(int index) {
    const Slot s = slot(index);
    SiteExpectation e{address_of(site_line(index)), 0, std::string(), 0, 0};
    switch (s.kind) {
        case SiteKind::demo: {
            const demo::SiteConfig& site = demo_sites_[static_cast<std::size_t>(s.demo)];
            if (site.redirect) {
                // Both POSTs hear a redirect: no page, no picture (the moved
                // page that the empty address fetches is no JPEG), and an
                // empty claim reply.
                e.outcome = no_outcome_line();
                break;
            }
            e.pictures = 1;
            e.converted_pages = site.charset == demo::Charset::utf8 ? 1 : 0;
            if (site.empty) {
                e.outcome = run_out_line();
            } else {
                const int day = today();
                auto paid = paid_on_.find(site.name);
                if (paid != paid_on_.end() && paid->second == day) {
                    e.outcome = already_line();
                } else {
                    paid_on_[site.name] = day;
                    e.outcome = paid_line();
                }
            }
            break;
        }
        case SiteKind::dead_address:
        case SiteKind::reset_mid_reply:
        case SiteKind::overlong_header:
            // Both POSTs fail: the address and nothing else.
            break;
        case SiteKind::silent_after_redirect:
            // The captcha POST waits out the silence and returns empty; the
            // empty picture address is a 404; the claim hears a redirect.
            e.outcome = no_outcome_line();
            break;
        case SiteKind::png_captcha:
            // The PNG does not load, so the claim carries the previous
            // site's sid, which the peer answers with "already".
            e.outcome = already_line();
            break;
        case SiteKind::empty_picture:
            // An empty picture loads (and fails at its first paint), so the
            // sid is this site's, which the peer pays.
            e.pictures = 1;
            e.paint_failures = 1;
            e.outcome = paid_line();
            break;
    }
    if (!e.outcome.empty())
        ++expected_outcome_lines_;
    return e;
}

}  // namespace gleaner::soak
