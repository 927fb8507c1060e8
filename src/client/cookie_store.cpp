#include "client/cookie_store.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "client/cookie_date.h"
#include "client/reply_reader.h"
#include "text/text_ops.h"

namespace gleaner {

// A cookie as its line gives it, in views of the line (and of the host, for
// the domain), so that a cookie replacing a stored one is copied only once,
// into the stored cookie's strings.
struct CookieText {
    std::string_view name;
    std::string_view value;
    std::string_view domain;
    std::string_view path;
    std::optional<std::chrono::system_clock::time_point> expires;
    bool secure = false;
    std::string_view max_age;
    std::string_view version;
    std::string_view comment;
    std::string_view comment_url;
    bool discard = false;
    std::string_view ports;
};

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

// Which cookie header a "Name: value" line is: its name compared without
// regard to case, blanks around it dropped.
enum class CookieHeader { kNone, kSetCookie, kSetCookie2 };

struct HeaderLine {
    CookieHeader header = CookieHeader::kNone;
    // Untrimmed: read_cookie trims every piece of it, the outer ones too.
    std::string_view value;
};

// Most fields are others, told apart by the first character of their name
// without a call: a cookie header's name starts with an "S" or a blank. A
// control character passes too, and the full look turns it down.
bool may_start_cookie_header(char first) {
    return (first | 0x20) == 's' || static_cast<unsigned char>(first) <= ' ';
}

// Whether a line or field can set a cookie, at a glance.
bool may_set_cookie(const std::string& line) {
    return !line.empty() && may_start_cookie_header(line[0]);
}

bool may_set_cookie(const HeaderField& field) {
    return !field.name.empty() && may_start_cookie_header(field.name[0]);
}

CookieHeader header_named(std::string_view name) {
    name = trim_spaces_and_tabs(name);
    // Spelt as the sites send them, so that the same bytes need no closer look.
    if (same_ignoring_case(name, "Set-Cookie")) {
        return CookieHeader::kSetCookie;
    }
    if (same_ignoring_case(name, "Set-Cookie2")) {
        return CookieHeader::kSetCookie2;
    }
    return CookieHeader::kNone;
}

HeaderLine cookie_header(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return {};
    }
    return {header_named(line.substr(0, colon)), line.substr(colon + 1)};
}

// A field reads as its "Name: value" line would: the name holds no ":", and
// the blank after the colon goes with the trim of the cookie's first piece.
HeaderLine cookie_header(const HeaderField& field) {
    return {header_named(field.name), field.value};
}

// Four dot-separated decimal numbers of 0 to 255.
bool is_dotted_ipv4(std::string_view host) {
    // One pass over the characters: no search for the dots.
    int parts = 1;
    int digits = 0;  // of the part read so far
    int number = 0;
    for (const char c : host) {
        if (c == '.') {
            if (digits == 0 || ++parts > 4) {
                return false;
            }
            digits = 0;
            number = 0;
        } else if (c >= '0' && c <= '9' && ++digits <= 3) {
            number = number * 10 + (c - '0');
            if (number > 255) {
                return false;
            }
        } else {
            return false;
        }
    }
    return parts == 4 && digits > 0;
}

// Whether a domain that begins with "." names more than one label: a cookie
// for ".com" or ".ru" would go to every site under it, so that one site of
// the list could hand its session id to all the others.
bool names_more_than_one_label(std::string_view domain) {
    std::string_view labels = domain.substr(1);
    if (!labels.empty() && labels.back() == '.') {
        labels.remove_suffix(1);
    }
    return labels.find('.') != std::string_view::npos;
}

// Whether a reply from host may set a cookie for domain; compared exactly,
// case included. The host a.b.c may set a.b.c and .b.c, never b.c; the host
// b.c may set b.c but not .c.
bool domain_accepted(std::string_view domain, std::string_view host) {
    // The IPv4 test only where it matters: most cookies name no domain and
    // so have the host's.
    if (domain.empty() || domain[0] != '.' || is_dotted_ipv4(host)) {
        return domain == host;
    }
    const std::size_t dot = host.find('.');
    return dot != std::string_view::npos && domain == host.substr(dot) &&
           names_more_than_one_label(domain);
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

// Whether a cookie of a domain that matches the request's host goes with it.
bool goes_with(const Cookie& cookie, std::string_view directory_path) {
    // No TLS here, so a secure cookie never leaves.
    return path_matches(cookie.path, directory_path) && !cookie.secure && !cookie.value.empty();
}

// One leading and one trailing double quote go; a quoted path is still a path.
std::string_view unquote_path(std::string_view value) {
    if (!value.empty() && value.front() == '"') {
        value.remove_prefix(1);
    }
    if (!value.empty() && value.back() == '"') {
        value.remove_suffix(1);
    }
    return value;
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

// Most fields are empty in both the stored and the replacing cookie: those
// cost nothing. The others are written as an append to the emptied field,
// which skips the overlap checks of assign: text is never part of field (it
// is a view of a header line or the host, or another cookie's string).
inline void assign(std::string& field, std::string_view text) {
    if (!field.empty() || !text.empty()) {
        field.clear();
        field.append(text);
    }
}

// Every field of cookie but its name from text, a CookieText or a Cookie.
template <class Text>
void assign_all_but_name(Cookie& cookie, const Text& text) {
    assign(cookie.value, text.value);
    assign(cookie.domain, text.domain);
    assign(cookie.path, text.path);
    cookie.expires = text.expires;
    cookie.secure = text.secure;
    assign(cookie.max_age, text.max_age);
    assign(cookie.version, text.version);
    assign(cookie.comment, text.comment);
    assign(cookie.comment_url, text.comment_url);
    cookie.discard = text.discard;
    assign(cookie.ports, text.ports);
}

Cookie to_cookie(const CookieText& text) {
    Cookie cookie;
    cookie.name.assign(text.name);
    assign_all_but_name(cookie, text);
    return cookie;
}

// The attributes a cookie line may carry; the last three only on a
// "Set-cookie2" line.
enum class Attribute {
    kNone,
    kDomain,
    kPath,
    kExpires,
    kMaxAge,
    kVersion,
    kComment,
    kSecure,
    kCommentUrl,
    kDiscard,
    kPort,
};

Attribute attribute_named(std::string_view name, bool version2) {
    struct Known {
        std::string_view name;
        Attribute attribute;
        bool version2_only;
    };
    static constexpr Known kKnown[] = {
        {"domain", Attribute::kDomain, false},   {"path", Attribute::kPath, false},
        {"expires", Attribute::kExpires, false}, {"max-age", Attribute::kMaxAge, false},
        {"version", Attribute::kVersion, false}, {"comment", Attribute::kComment, false},
        {"secure", Attribute::kSecure, false},   {"commenturl", Attribute::kCommentUrl, true},
        {"discard", Attribute::kDiscard, true},  {"port", Attribute::kPort, true},
    };
    for (const Known& known : kKnown) {
        if (same_ignoring_case(name, known.name)) {
            return version2 || !known.version2_only ? known.attribute : Attribute::kNone;
        }
    }
    return Attribute::kNone;
}

struct Attributes {
    bool has_domain = false;
    std::optional<std::string_view> expires;
};

void read_attribute(std::string_view name, std::string_view value, bool version2,
                    CookieText& cookie, Attributes& seen) {
    switch (attribute_named(name, version2)) {
        case Attribute::kNone:
            break;
        case Attribute::kDomain:
            cookie.domain = value;
            seen.has_domain = true;
            break;
        case Attribute::kPath:
            cookie.path = unquote_path(value);
            break;
        case Attribute::kExpires:
            seen.expires = value;
            break;
        case Attribute::kMaxAge:
            cookie.max_age = value;
            break;
        case Attribute::kVersion:
            cookie.version = value;
            break;
        case Attribute::kComment:
            cookie.comment = value;
            break;
        case Attribute::kSecure:
            cookie.secure = true;
            break;
        case Attribute::kCommentUrl:
            cookie.comment_url = value;
            break;
        case Attribute::kDiscard:
            cookie.discard = true;
            break;
        case Attribute::kPort:
            cookie.ports = value;
            break;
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

// Name and value go out in the "Cookie" line as they came. A CR there
// would let a peer that ends lines at it take the rest for header lines of
// the sender's choosing, so a cookie with a control character other than a
// tab in either is dropped, as browsers drop it.
bool has_control_character(std::string_view text) {
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// One cookie from the value of one "Set-cookie" or "Set-cookie2" line.
CookieText read_cookie(std::string_view line, std::string_view host, bool version2,
                       IntakeTime& now) {
    CookieText cookie;
    Attributes seen;
    std::size_t semicolon = line.find(';');
    const std::string_view first = trim_spaces_and_tabs(line.substr(0, semicolon));
    const std::size_t equals = first.find('=');
    // Without "=" the cookie has neither name nor value, and is never sent.
    if (equals != std::string_view::npos) {
        cookie.name = first.substr(0, equals);
        cookie.value = first.substr(equals + 1);
    }
    while (semicolon != std::string_view::npos) {
        line.remove_prefix(semicolon + 1);
        semicolon = line.find(';');
        // Trimming name and value is trimming the piece too; a piece of
        // blanks only has an empty name, which names no attribute.
        const std::string_view piece = line.substr(0, semicolon);
        const std::size_t is = piece.find('=');
        const std::string_view value = is == std::string_view::npos
                                           ? std::string_view()
                                           : trim_spaces_and_tabs(piece.substr(is + 1));
        read_attribute(trim_spaces_and_tabs(piece.substr(0, is)), value, version2, cookie, seen);
    }
    if (!seen.has_domain) {
        cookie.domain = host;
    }
    if (seen.expires) {
        cookie.expires = read_cookie_date(*seen.expires).value_or(kLongPast);
    } else if (const auto seconds = read_whole_number(cookie.max_age)) {
        cookie.expires = after_seconds(now.get(), *seconds);
    }
    return cookie;
}

}  // namespace

void accept_with_root_path(Cookie& cookie, bool& accept) {
    accept = true;
    if (cookie.path.empty()) {
        cookie.path.push_back('/');
    }
}

CookieStore::CookieStore(Clock clock) : clock_(std::move(clock)) {}

void CookieStore::set_new_cookie_hook(NewCookieHook hook) {
    hook_ = std::move(hook);
}

template <class Line>
void CookieStore::take_block(const std::vector<Line>& block, const std::string& host) {
    IntakeTime now(clock_);
    // The second look is only for a block that has a "Set-cookie2" line.
    bool has_version2 = false;
    for (const Line& line : block) {
        if (!may_set_cookie(line)) {
            continue;
        }
        const HeaderLine header = cookie_header(line);
        if (header.header == CookieHeader::kSetCookie) {
            take_cookie(read_cookie(header.value, host, false, now), host);
        }
        has_version2 = has_version2 || header.header == CookieHeader::kSetCookie2;
    }
    if (!has_version2) {
        return;
    }
    for (const Line& line : block) {
        if (!may_set_cookie(line)) {
            continue;
        }
        const HeaderLine header = cookie_header(line);
        if (header.header == CookieHeader::kSetCookie2) {
            take_cookie(read_cookie(header.value, host, true, now), host);
        }
    }
}

void CookieStore::take_cookies(const std::vector<std::string>& header_lines,
                               const std::string& host) {
    take_block(header_lines, host);
}

void CookieStore::take_cookie_fields(const std::vector<HeaderField>& fields,
                                     const std::string& host) {
    take_block(fields, host);
}

// Plain loops: the lists are short, most often of one.
std::vector<Cookie>& CookieStore::cookies_of(std::string_view domain) {
    for (Domain& known : domains_) {
        if (same_ignoring_case(known.name, domain)) {
            return known.cookies;
        }
    }
    return domains_.emplace_back(Domain{std::string(domain), {}}).cookies;
}

Cookie* CookieStore::find_named(std::vector<Cookie>& cookies, std::string_view name) {
    for (Cookie& cookie : cookies) {
        if (same_ignoring_case(cookie.name, name)) {
            return &cookie;
        }
    }
    return nullptr;
}

// The cookie goes under its domain. A stored cookie of its name keeps its
// name, its place and its strings' room, and takes all the rest.
template <class Text>
void CookieStore::store(const Text& cookie) {
    std::vector<Cookie>& cookies = cookies_of(cookie.domain);
    Cookie* stored = find_named(cookies, cookie.name);
    if (stored == nullptr) {
        stored = &cookies.emplace_back();
        stored->name.assign(cookie.name);
    }
    assign_all_but_name(*stored, cookie);
    may_expire_ = may_expire_ || cookie.expires.has_value();
}

void CookieStore::take_cookie(const CookieText& text, const std::string& host) {
    if (has_control_character(text.name) || has_control_character(text.value) ||
        !domain_accepted(text.domain, host)) {
        return;
    }
    if (hook_) {
        take_hooked(text);
        return;
    }
    // Nothing changes a cookie on its way in without a hook, so its fields go
    // straight into the stored cookie.
    store(text);
}

void CookieStore::take_hooked(const CookieText& text) {
    // A hook that takes in cookies itself gets a fresh cookie for each, and
    // the one it is looking at stays as it is.
    if (incoming_in_use_) {
        Cookie cookie = to_cookie(text);
        hook_and_store(cookie);
        return;
    }
    struct InUse {
        bool& flag;
        explicit InUse(bool& f) : flag(f) { flag = true; }
        ~InUse() { flag = false; }
    } in_use(incoming_in_use_);
    // Every field is written, so nothing is left of the last cookie or of
    // what the hook made of it.
    assign(incoming_.name, text.name);
    assign_all_but_name(incoming_, text);
    hook_and_store(incoming_);
}

void CookieStore::hook_and_store(Cookie& cookie) {
    bool accept = true;
    hook_(cookie, accept);
    if (accept) {
        store(cookie);
    }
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
    // The usual request has a single match, written without a list; a
    // second match sends the request the long way.
    const Cookie* only = nullptr;
    for (const Domain& domain : domains_) {
        // Every cookie of a domain has its name, case aside, and the match
        // ignores case: one look tells for all of them.
        if (!domain_matches(domain.name, host)) {
            continue;
        }
        for (auto it = domain.cookies.rbegin(); it != domain.cookies.rend(); ++it) {
            if (!goes_with(*it, directory_path)) {
                continue;
            }
            if (only != nullptr) {
                list_in_order(host, directory_path, line);
                return;
            }
            only = &*it;
        }
    }
    if (only != nullptr) {
        line.append(only->name).append(1, '=').append(only->value);
    }
}

void CookieStore::list_in_order(std::string_view host, std::string_view directory_path,
                                std::string& line) const {
    std::vector<const Cookie*> sent;
    for (const Domain& domain : domains_) {
        if (!domain_matches(domain.name, host)) {
            continue;
        }
        for (auto it = domain.cookies.rbegin(); it != domain.cookies.rend(); ++it) {
            if (goes_with(*it, directory_path)) {
                sent.push_back(&*it);
            }
        }
    }
    // Send order: path descending, compared without regard to case; equal
    // paths keep the order collected above, domain by domain in the order of
    // the domain list and, within a domain, from the last stored name to the
    // first.
    std::stable_sort(sent.begin(), sent.end(), [](const Cookie* a, const Cookie* b) {
        return compare_ignoring_case(a->path, b->path) > 0;
    });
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
