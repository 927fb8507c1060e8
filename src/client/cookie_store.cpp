#include "client/cookie_store.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "client/cookie_date.h"
#include "text/text_ops.h"

namespace gleaner {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

// An "EXPIRES" date that cannot be read makes the cookie expire at once.
constexpr TimePoint kLongPast = TimePoint::min();

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           same_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

// Below zero, zero or above zero as a sorts before, with or after b.
int compare_ignoring_case(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
        const auto y = static_cast<unsigned char>(ascii_lower(b[i]));
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The value of a "Name: value" line when its name is the given one.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos ||
        !same_ignoring_case(trim_spaces_and_tabs(line.substr(0, colon)), name)) {
        return std::nullopt;
    }
    return trim_spaces_and_tabs(line.substr(colon + 1));
}

// Four dot-separated decimal numbers of 0 to 255.
bool is_dotted_ipv4(std::string_view host) {
    int parts = 0;
    std::size_t pos = 0;
    while (true) {
        const std::size_t dot = host.find('.', pos);
        const std::string_view part =
            host.substr(pos, dot == std::string_view::npos ? dot : dot - pos);
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        int number = 0;
        for (const char c : part) {
            number = number * 10 + (c - '0');
        }
        if (number > 255) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            return parts == 4;
        }
        pos = dot + 1;
    }
}

// Whether a reply from host may set a cookie for domain; compared exactly,
// case included. The host a.b.c may set a.b.c and .b.c, never b.c.
bool domain_accepted(std::string_view domain, std::string_view host) {
    if (is_dotted_ipv4(host) || domain.empty() || domain[0] != '.') {
        return domain == host;
    }
    const std::size_t dot = host.find('.');
    return dot != std::string_view::npos && domain == host.substr(dot);
}

// Whether a cookie stored for domain goes with a request to host.
bool domain_matches(std::string_view domain, std::string_view host) {
    return same_ignoring_case(host, domain) ||
           (!domain.empty() && domain[0] == '.' && ends_with_ignoring_case(host, domain));
}

// Case matters, and an empty path matches nothing.
bool path_matches(std::string_view path, std::string_view directory_path) {
    return !path.empty() && directory_path.substr(0, path.size()) == path;
}

bool goes_with(const Cookie& cookie, std::string_view host, std::string_view directory_path) {
    // No TLS here, so a secure cookie never leaves.
    return domain_matches(cookie.domain, host) && path_matches(cookie.path, directory_path) &&
           !cookie.secure && !cookie.value.empty();
}

// One leading and one trailing double quote go; a quoted path is still a path.
std::string unquote_path(std::string_view value) {
    if (!value.empty() && value.front() == '"') {
        value.remove_prefix(1);
    }
    if (!value.empty() && value.back() == '"') {
        value.remove_suffix(1);
    }
    return std::string(value);
}

// A whole number of 0 or more, digits only.
std::optional<std::uint64_t> read_whole_number(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Past the clock's range anyway; keep counting without wrapping.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

TimePoint after_seconds(TimePoint start, std::uint64_t seconds) {
    using std::chrono::duration_cast;
    const auto room = duration_cast<std::chrono::seconds>(TimePoint::max() - start).count();
    if (room < 0 || seconds >= std::uint64_t(room)) {
        return TimePoint::max();
    }
    return start + std::chrono::seconds(std::int64_t(seconds));
}

struct Attributes {
    bool has_domain = false;
    std::optional<std::string> expires;
};

void read_attribute(std::string_view name, std::string_view value, bool version2, Cookie& cookie,
                    Attributes& seen) {
    if (same_ignoring_case(name, "DOMAIN")) {
        cookie.domain = std::string(value);
        seen.has_domain = true;
    } else if (same_ignoring_case(name, "PATH")) {
        cookie.path = unquote_path(value);
    } else if (same_ignoring_case(name, "EXPIRES")) {
        seen.expires = std::string(value);
    } else if (same_ignoring_case(name, "MAX-AGE")) {
        cookie.max_age = std::string(value);
    } else if (same_ignoring_case(name, "VERSION")) {
        cookie.version = std::string(value);
    } else if (same_ignoring_case(name, "COMMENT")) {
        cookie.comment = std::string(value);
    } else if (same_ignoring_case(name, "SECURE")) {
        cookie.secure = true;
    } else if (!version2) {
        return;
    } else if (same_ignoring_case(name, "COMMENTURL")) {
        cookie.comment_url = std::string(value);
    } else if (same_ignoring_case(name, "DISCARD")) {
        cookie.discard = true;
    } else if (same_ignoring_case(name, "PORT")) {
        cookie.ports = std::string(value);
    }
}

// The time of one header block's intake, read from the clock the first time
// a MAX-AGE needs it: most cookies have none.
class IntakeTime {
  public:
    explicit IntakeTime(const CookieStore::Clock& clock) : clock_(clock) {}
    TimePoint get() {
        if (!read_) {
            now_ = clock_();
            read_ = true;
        }
        return now_;
    }

  private:
    const CookieStore::Clock& clock_;
    TimePoint now_{};
    bool read_ = false;
};

// One cookie from the value of one "Set-cookie" or "Set-cookie2" line.
Cookie read_cookie(std::string_view line, std::string_view host, bool version2, IntakeTime& now) {
    Cookie cookie;
    Attributes seen;
    bool first = true;
    while (true) {
        const std::size_t semicolon = line.find(';');
        const std::string_view piece = trim_spaces_and_tabs(line.substr(0, semicolon));
        const std::size_t equals = piece.find('=');
        if (first) {
            // Without "=" the cookie has neither name nor value, and is never sent.
            if (equals != std::string_view::npos) {
                cookie.name = std::string(piece.substr(0, equals));
                cookie.value = std::string(piece.substr(equals + 1));
            }
            first = false;
        } else if (!piece.empty()) {
            const std::string_view value = equals == std::string_view::npos
                                               ? std::string_view()
                                               : trim_spaces_and_tabs(piece.substr(equals + 1));
            read_attribute(trim_spaces_and_tabs(piece.substr(0, equals)), value, version2, cookie,
                           seen);
        }
        if (semicolon == std::string_view::npos) {
            break;
        }
        line.remove_prefix(semicolon + 1);
    }
    if (!seen.has_domain) {
        cookie.domain = std::string(host);
    }
    if (seen.expires) {
        cookie.expires = read_cookie_date(*seen.expires).value_or(kLongPast);
    } else if (const auto seconds = read_whole_number(cookie.max_age)) {
        cookie.expires = after_seconds(now.get(), *seconds);
    }
    return cookie;
}

}  // namespace

CookieStore::CookieStore(Clock clock) : clock_(std::move(clock)) {}

void CookieStore::set_new_cookie_hook(NewCookieHook hook) {
    hook_ = std::move(hook);
}

void CookieStore::take_cookies(const std::vector<std::string>& header_lines,
                               const std::string& host) {
    if (header_lines.empty()) {
        return;
    }
    IntakeTime now(clock_);
    // Every "Set-cookie" line of the block before any "Set-cookie2" line.
    for (const bool version2 : {false, true}) {
        for (const std::string& line : header_lines) {
            if (const auto value = header_value(line, version2 ? "Set-cookie2" : "Set-cookie")) {
                take_cookie(read_cookie(*value, host, version2, now), host);
            }
        }
    }
}

void CookieStore::take_cookie(Cookie cookie, const std::string& host) {
    if (!domain_accepted(cookie.domain, host)) {
        return;
    }
    bool accept = true;
    if (hook_) {
        hook_(cookie, accept);
    }
    if (!accept) {
        return;
    }
    auto domain = std::find_if(domains_.begin(), domains_.end(), [&](const Domain& d) {
        return same_ignoring_case(d.name, cookie.domain);
    });
    if (domain == domains_.end()) {
        domains_.push_back(Domain{cookie.domain, {}});
        domain = std::prev(domains_.end());
    }
    auto stored =
        std::find_if(domain->cookies.begin(), domain->cookies.end(),
                     [&](const Cookie& c) { return same_ignoring_case(c.name, cookie.name); });
    may_expire_ = may_expire_ || cookie.expires.has_value();
    if (stored == domain->cookies.end()) {
        domain->cookies.push_back(std::move(cookie));
        return;
    }
    // The stored cookie keeps its name and its place; all the rest is the new one's.
    std::string name = std::move(stored->name);
    *stored = std::move(cookie);
    stored->name = std::move(name);
}

void CookieStore::drop_expired(TimePoint now) {
    // An expiry of exactly now counts as passed, so that a cookie with
    // MAX-AGE 0 goes even when the clock has not moved on since its intake.
    may_expire_ = false;
    for (Domain& domain : domains_) {
        std::erase_if(domain.cookies,
                      [now](const Cookie& c) { return c.expires && *c.expires <= now; });
        for (const Cookie& cookie : domain.cookies) {
            may_expire_ = may_expire_ || cookie.expires.has_value();
        }
    }
}

std::string CookieStore::cookie_list(const std::string& host, const std::string& directory_path) {
    std::string line;
    cookie_list(host, directory_path, line);
    return line;
}

void CookieStore::cookie_list(const std::string& host, const std::string& directory_path,
                              std::string& line) {
    line.clear();
    // Nothing stored: nothing can expire or be sent.
    if (domains_.empty()) {
        return;
    }
    // Session cookies, the usual kind, never expire: the clock is read only
    // when some stored cookie has an expiry.
    if (may_expire_) {
        drop_expired(clock_());
    }
    // The usual single match is held without a list.
    const Cookie* only = nullptr;
    std::vector<const Cookie*> sent;
    for (const Domain& domain : domains_) {
        for (auto it = domain.cookies.rbegin(); it != domain.cookies.rend(); ++it) {
            if (!goes_with(*it, host, directory_path)) {
                continue;
            }
            if (only == nullptr && sent.empty()) {
                only = &*it;
                continue;
            }
            if (only != nullptr) {
                sent.push_back(only);
                only = nullptr;
            }
            sent.push_back(&*it);
        }
    }
    if (only != nullptr) {
        line.reserve(only->name.size() + 1 + only->value.size());
        line.append(only->name).append(1, '=').append(only->value);
        return;
    }
    // Send order: path descending, compared without regard to case; equal
    // paths keep the order collected above, domain by domain in the order of
    // the domain list and, within a domain, from the last stored name to the
    // first.
    if (sent.size() > 1) {
        std::stable_sort(sent.begin(), sent.end(), [](const Cookie* a, const Cookie* b) {
            return compare_ignoring_case(a->path, b->path) > 0;
        });
    }
    std::size_t length = 0;
    for (const Cookie* cookie : sent) {
        length += cookie->name.size() + 1 + cookie->value.size() + 2;
    }
    line.reserve(length);
    for (const Cookie* cookie : sent) {
        if (!line.empty()) {
            line += "; ";
        }
        line += cookie->name;
        line += '=';
        line += cookie->value;
    }
}

std::vector<Cookie> CookieStore::cookies() const {
    std::vector<Cookie> all;
    for (const Domain& domain : domains_) {
        all.insert(all.end(), domain.cookies.begin(), domain.cookies.end());
    }
    return all;
}

}  // namespace gleaner
