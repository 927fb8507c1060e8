#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner {

struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    std::optional<std::chrono::system_clock::time_point> expires;
    bool secure = false;
    std::string max_age;
    std::string version;
    std::string comment;
    std::string comment_url;  // Set-cookie2 only
    bool discard = false;     // Set-cookie2 only
    std::string ports;        // Set-cookie2 only
};

// A cookie as its "Set-cookie" line gives it, read in cookie_store.cpp.
struct CookieText;
// One field of a reply's header block, as the reply reader splits it.
struct HeaderField;

// The main window's new-cookie hook: every cookie is accepted, and one set
// without a path gets "/", or it would match no request.
void accept_with_root_path(Cookie& cookie, bool& accept);

// The cookies the sites set, in memory only, and the "Cookie" line of every
// request.
class CookieStore {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Called for every cookie that passed the domain check, before storing;
    // accept comes in true, and a false keeps the cookie out.
    using NewCookieHook = std::function<void(Cookie& cookie, bool& accept)>;

    explicit CookieStore(Clock clock = std::chrono::system_clock::now);

    void set_new_cookie_hook(NewCookieHook hook);

    // Takes in every cookie that one reply header block sets. header_lines
    // are "Name: value" lines, already unfolded.
    void take_cookies(const std::vector<std::string>& header_lines, const std::string& host);
    // The same from the fields of a header block as the reply reader gives
    // them: a field is what its "Name: value" line would be.
    void take_cookie_fields(const std::vector<HeaderField>& fields, const std::string& host);

    // Drops expired cookies and returns the "Cookie" value for a request;
    // empty when nothing matches.
    std::string cookie_list(const std::string& host, const std::string& directory_path);
    // The same into line, replacing what it held; a line kept from request
    // to request keeps its room.
    void cookie_list(const std::string& host, const std::string& directory_path, std::string& line);

    // The stored cookies, domain by domain, for inspection.
    std::vector<Cookie> cookies() const;

  private:
    struct Domain {
        std::string name;
        std::vector<Cookie> cookies;
    };

    // Every "Set-cookie" line of the block, then every "Set-cookie2" line.
    template <class Line>
    void take_block(const std::vector<Line>& block, const std::string& host);
    void take_cookie(const CookieText& text, const std::string& host);
    // Past the domain check: the hook sees the cookie, and what it accepts
    // is stored.
    void take_hooked(const CookieText& text);
    void hook_and_store(Cookie& cookie);
    // Stores a cookie, as read (a CookieText) or as the hook left it.
    template <class Text>
    void store(const Text& cookie);
    // The cookies of domain, compared without regard to case; a domain not
    // yet known is added at the end of the list.
    std::vector<Cookie>& cookies_of(std::string_view domain);
    // The cookie of name, compared without regard to case; null without one.
    static Cookie* find_named(std::vector<Cookie>& cookies, std::string_view name);
    void drop_expired(std::chrono::system_clock::time_point now);
    // The "Cookie" value of two matches or more, appended to line.
    void list_in_order(std::string_view host, std::string_view directory_path,
                       std::string& line) const;

    Clock clock_;
    NewCookieHook hook_;
    std::vector<Domain> domains_;
    bool may_expire_ = false;  // whether some stored cookie has an expiry
    // The cookie the hook sees, kept from intake to intake so that its
    // strings keep their room; in use while the hook runs.
    Cookie incoming_;
    bool incoming_in_use_ = false;
};

}  // namespace gleaner
