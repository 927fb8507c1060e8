#include "client/request_url.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>
#include <vector>

#include "text/failure.h"
#include "text/text_ops.h"

namespace gleaner {
namespace {

constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr int kMaxPort = 65535;

// Digits only, 1 to 65535. A sign, a blank or any other character makes the
// URL unusable: guessing a port would send the request somewhere the user
// never named.
int parse_port(std::string_view text, const std::string& url) {
    bool digits_only = true;
    long value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') {
            digits_only = false;
            break;
        }
        // Past the largest port the number is wrong already; stop adding
        // before a long run of digits overflows it.
        if (value <= kMaxPort) {
            value = value * 10 + (ch - '0');
        }
    }
    if (!digits_only || value < 1 || value > kMaxPort) {
        throw Failure(
            format_message("Invalid port \"%s\" in URL \"%s\"", {std::string(text), url}));
    }
    return static_cast<int>(value);
}

// Splits "host[:port]" (user information already removed). A bracketed IPv6
// literal keeps its brackets in the host, so the Host line is written as the
// URL writes it. An empty port counts as none.
void split_host_port(std::string_view host_port, const std::string& url, std::string_view& host,
                     std::string_view& port) {
    std::size_t colon = std::string_view::npos;
    if (!host_port.empty() && host_port.front() == '[') {
        const std::size_t close = host_port.find(']');
        if (close != std::string_view::npos) {
            colon = host_port.find(':', close);
        }
    } else {
        colon = host_port.find(':');
    }
    host = host_port.substr(0, colon);
    port = colon == std::string_view::npos ? std::string_view() : host_port.substr(colon + 1);
    if (host.empty()) {
        throw Failure(format_message("No host name in URL \"%s\"", {url}));
    }
}

// The port a URL goes to; "https" and every scheme without a port fail here,
// before any connection is tried.
int choose_port(std::string_view scheme, std::string_view port, const std::string& url) {
    if (same_ignoring_case(scheme, "https")) {
        throw Failure(format_message("HTTPS is not supported (no TLS layer): \"%s\"", {url}));
    }
    if (!port.empty()) {
        return parse_port(port, url);
    }
    if (same_ignoring_case(scheme, "http")) {
        return kHttpPort;
    }
    throw Failure(
        format_message("Unsupported scheme \"%s\" in URL \"%s\"", {std::string(scheme), url}));
}

// "." and ".." segments of a path that begins with "/"; ".." never climbs
// above the root, and a path ending in either of them ends with "/".
std::string remove_dot_segments(std::string_view path) {
    // The segments kept are views into path; only the result is a new string.
    std::vector<std::string_view> kept;
    std::size_t size = 0;
    std::size_t start = 1;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const bool last = slash == std::string_view::npos;
        const std::string_view segment =
            path.substr(start, last ? std::string_view::npos : slash - start);
        if (segment == "." || segment == "..") {
            if (segment == ".." && !kept.empty()) {
                size -= 1 + kept.back().size();
                kept.pop_back();
            }
            if (last) {
                kept.emplace_back();
                size += 1;
            }
        } else {
            kept.push_back(segment);
            size += 1 + segment.size();
        }
        if (last) {
            break;
        }
        start = slash + 1;
    }
    if (kept.empty()) {
        return "/";
    }
    std::string out;
    out.reserve(size);
    for (const std::string_view segment : kept) {
        out += '/';
        out += segment;
    }
    return out;
}

// The first "/" or "?" from position from on, npos without one. memchr
// finds the "/", and the "?" is looked for only before it.
std::size_t find_slash_or_query(std::string_view url, std::size_t from) {
    const std::size_t slash = url.find('/', from);
    const std::size_t query = url.substr(0, slash).find('?', from);
    return query != std::string_view::npos ? query : slash;
}

// "://" marks an absolute URL only where the text before it could be a
// scheme: in "go.php?to=http://x" it belongs to the query of a relative URL.
// So a URL is absolute exactly when its first "/" or "?" is the first slash
// of a "://": an earlier "://" would have put a slash before that one, and a
// later one comes after a "/" or "?". Looking there is all the search needed,
// and it stops at the end of the scheme instead of running through the URL.
std::size_t find_scheme_end(std::string_view url) {
    // Nearly every URL a site gives begins so, and then the rule above
    // points at the ":" of this "://" without a search.
    if (url.starts_with("http://")) {
        return 4;
    }
    const std::size_t first = find_slash_or_query(url, 0);
    if (first == std::string_view::npos || first == 0 || url[first] != '/' ||
        url[first - 1] != ':' || first + 1 >= url.size() || url[first + 1] != '/') {
        return std::string_view::npos;
    }
    return first - 1;
}

// The target up to and including the last "/" before the query; "/" when
// there is none.
std::string_view directory_of(std::string_view target) {
    // One pass from the front that stops at the query: paths are short and
    // queries long, and a "/" inside the query does not count.
    std::size_t end = 0;
    for (std::size_t i = 0; i < target.size() && target[i] != '?'; ++i) {
        if (target[i] == '/') {
            end = i + 1;
        }
    }
    return end == 0 ? std::string_view("/") : target.substr(0, end);
}

// Everything is checked before out is written, so a failure leaves it alone.
void resolve_absolute(std::string_view url, std::size_t scheme_end, const std::string& original,
                      RequestUrl& out) {
    const std::string_view scheme = url.substr(0, scheme_end);
    const std::size_t authority_start = scheme_end + 3;
    // The authority also ends at "?", so "http://host?x=1" asks host for
    // "/?x=1" instead of trying to resolve "host?x=1".
    const std::size_t authority_end = find_slash_or_query(url, authority_start);
    std::string_view authority = url.substr(authority_start, authority_end == std::string_view::npos
                                                                 ? std::string_view::npos
                                                                 : authority_end - authority_start);
    // User information is never sent: everything up to the last "@" goes.
    // Most URLs have none, and memchr tells so faster than a search from the
    // end, which goes a character at a time.
    if (authority.find('@') != std::string_view::npos) {
        authority.remove_prefix(authority.rfind('@') + 1);
    }
    std::string_view host;
    std::string_view port;
    split_host_port(authority, original, host, port);
    const int port_number = choose_port(scheme, port, original);

    // The path and query as written; "/" stands in for a missing path.
    const std::string_view rest =
        authority_end == std::string_view::npos ? std::string_view() : url.substr(authority_end);
    const bool slash_first = rest.empty() || rest.front() == '?';
    out.scheme.assign(scheme);
    out.host.assign(host);
    out.port = port_number;
    if (slash_first) {
        out.target.reserve(1 + rest.size());
        // Not `= "/"`: GCC 12 at -O3 warns of an overlap there (-Wrestrict)
        // that cannot happen.
        out.target.assign(1, '/');
        out.target.append(rest);
    } else {
        out.target.assign(rest);
    }
}

void resolve_relative(std::string_view url, const RequestUrl* previous, const std::string& original,
                      RequestUrl& out) {
    if (previous == nullptr) {
        throw Failure(format_message("Relative URL \"%s\" with no address to resolve it against",
                                     {original}));
    }
    const std::size_t query_start = url.find('?');
    const std::string_view path = url.substr(0, query_start);
    const std::string_view query =
        query_start == std::string_view::npos ? std::string_view() : url.substr(query_start);
    // Built apart from out: previous may be out itself.
    std::string target;
    if (!path.empty() && path.front() == '/') {
        target = remove_dot_segments(path);
    } else {
        const std::string_view directory = directory_of(previous->target);
        std::string joined;
        joined.reserve(directory.size() + path.size());
        joined.append(directory).append(path);
        target = remove_dot_segments(joined);
    }
    target += query;
    if (previous != &out) {
        out.host = previous->host;
        out.port = previous->port;
    }
    out.scheme.assign("http", 4);
    out.target = std::move(target);
}

// A CR or LF would end the request line early, and the rest of the URL
// would go out as header lines of its own or as a second request; a NUL has
// no place in a request either. Only a page can hand over such an address.
bool has_line_break_or_nul(std::string_view url) {
    for (const char ch : url) {
        if (ch == '\r' || ch == '\n' || ch == '\0') {
            return true;
        }
    }
    return false;
}

}  // namespace

PortSuffix::PortSuffix(int port) {
    if (port != kHttpPort) {
        text_[0] = ':';
        size_ =
            static_cast<std::size_t>(std::to_chars(text_ + 1, std::end(text_), port).ptr - text_);
    }
}

std::string RequestUrl::host_header() const {
    const PortSuffix suffix(port);
    std::string header;
    header.reserve(host.size() + suffix.view().size());
    header.append(host).append(suffix.view());
    return header;
}

std::string RequestUrl::directory_path() const {
    return std::string(directory_of(target));
}

RequestUrl resolve_url(const std::string& url, const RequestUrl* previous) {
    RequestUrl out;
    resolve_url(url, previous, out);
    return out;
}

void resolve_url(const std::string& url, const RequestUrl* previous, RequestUrl& out) {
    // Most URLs have neither a backslash nor a fragment and are read as
    // they are, without a copy. Each of the two is looked for with memchr.
    const bool needs_cleaning =
        url.find('\\') != std::string::npos || url.find('#') != std::string::npos;
    std::string cleaned;
    if (needs_cleaning) {
        cleaned = url;
        std::replace(cleaned.begin(), cleaned.end(), '\\', '/');
        // The fragment belongs to the browser and is never sent.
        cleaned.erase(std::min(cleaned.find('#'), cleaned.size()));
    }
    const std::string_view text = needs_cleaning ? cleaned : url;
    if (has_line_break_or_nul(text)) {
        throw Failure(format_message("Line break or NUL in URL \"%s\"", {url}));
    }
    const std::size_t scheme_end = find_scheme_end(text);
    if (scheme_end != std::string_view::npos) {
        resolve_absolute(text, scheme_end, url, out);
    } else {
        resolve_relative(text, previous, url, out);
    }
}

}  // namespace gleaner
