#include "client/request_url.h"

#include <algorithm>
#include <vector>

#include "text/failure.h"

namespace gleaner {
namespace {

constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr int kMaxPort = 65535;

std::string lower_ascii(std::string text) {
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    return text;
}

// Digits only, 1 to 65535. A sign, a blank or any other character makes the
// URL unusable: guessing a port would send the request somewhere the user
// never named.
int parse_port(const std::string& text, const std::string& url) {
    const bool digits_only =
        std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    long value = 0;
    if (digits_only) {
        for (char ch : text) {
            value = value * 10 + (ch - '0');
            if (value > kMaxPort) {
                break;
            }
        }
    }
    if (!digits_only || value < 1 || value > kMaxPort) {
        throw Failure(format_message("Invalid port \"%s\" in URL \"%s\"", {text, url}));
    }
    return static_cast<int>(value);
}

// Splits "host[:port]" (user information already removed). A bracketed IPv6
// literal keeps its brackets in the host, so the Host line is written as the
// URL writes it. An empty port counts as none.
void split_host_port(const std::string& host_port, const std::string& url, std::string& host,
                     std::string& port) {
    std::size_t colon = std::string::npos;
    if (!host_port.empty() && host_port.front() == '[') {
        const std::size_t close = host_port.find(']');
        if (close != std::string::npos) {
            colon = host_port.find(':', close);
        }
    } else {
        colon = host_port.find(':');
    }
    host = host_port.substr(0, colon);
    port = colon == std::string::npos ? std::string() : host_port.substr(colon + 1);
    if (host.empty()) {
        throw Failure(format_message("No host name in URL \"%s\"", {url}));
    }
}

// The port a URL goes to; "https" and every scheme without a port fail here,
// before any connection is tried.
int choose_port(const std::string& scheme, const std::string& port, const std::string& url) {
    const std::string key = lower_ascii(scheme);
    if (key == "https") {
        throw Failure(format_message("HTTPS is not supported (no TLS layer): \"%s\"", {url}));
    }
    if (!port.empty()) {
        return parse_port(port, url);
    }
    if (key == "http") {
        return kHttpPort;
    }
    throw Failure(format_message("Unsupported scheme \"%s\" in URL \"%s\"", {scheme, url}));
}

// "." and ".." segments of a path that begins with "/"; ".." never climbs
// above the root, and a path ending in either of them ends with "/".
std::string remove_dot_segments(const std::string& path) {
    std::vector<std::string> kept;
    std::size_t start = 1;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const bool last = slash == std::string::npos;
        const std::string segment = path.substr(start, last ? std::string::npos : slash - start);
        if (segment == "." || segment == "..") {
            if (segment == ".." && !kept.empty()) {
                kept.pop_back();
            }
            if (last) {
                kept.emplace_back();
            }
        } else {
            kept.push_back(segment);
        }
        if (last) {
            break;
        }
        start = slash + 1;
    }
    std::string out;
    for (const std::string& segment : kept) {
        out += '/';
        out += segment;
    }
    return out.empty() ? "/" : out;
}

// The first "/" or "?" from position from on, npos without one; a plain
// loop, where find_first_of would search the set for every character.
std::size_t find_slash_or_query(const std::string& url, std::size_t from) {
    for (std::size_t i = from; i < url.size(); ++i) {
        if (url[i] == '/' || url[i] == '?') {
            return i;
        }
    }
    return std::string::npos;
}

// "://" marks an absolute URL only where the text before it could be a
// scheme: in "go.php?to=http://x" it belongs to the query of a relative URL.
std::size_t find_scheme_end(const std::string& url) {
    const std::size_t mark = url.find("://");
    if (mark == std::string::npos || find_slash_or_query(url, 0) < mark) {
        return std::string::npos;
    }
    return mark;
}

RequestUrl resolve_absolute(const std::string& url, std::size_t scheme_end,
                            const std::string& original) {
    RequestUrl out;
    out.scheme = url.substr(0, scheme_end);
    const std::size_t authority_start = scheme_end + 3;
    // The authority also ends at "?", so "http://host?x=1" asks host for
    // "/?x=1" instead of trying to resolve "host?x=1".
    const std::size_t authority_end = find_slash_or_query(url, authority_start);
    std::string authority = url.substr(authority_start, authority_end == std::string::npos
                                                            ? std::string::npos
                                                            : authority_end - authority_start);
    // User information is never sent: everything up to the last "@" goes.
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    std::string port;
    split_host_port(authority, original, out.host, port);
    out.port = choose_port(out.scheme, port, original);
    if (authority_end == std::string::npos) {
        out.target = "/";
    } else if (url[authority_end] == '?') {
        out.target = "/" + url.substr(authority_end);
    } else {
        out.target = url.substr(authority_end);
    }
    return out;
}

RequestUrl resolve_relative(const std::string& url, const RequestUrl* previous,
                            const std::string& original) {
    if (previous == nullptr) {
        throw Failure(format_message("Relative URL \"%s\" without a previous request", {original}));
    }
    RequestUrl out;
    out.scheme = "http";
    out.host = previous->host;
    out.port = previous->port;
    const std::size_t query_start = url.find('?');
    const std::string path = url.substr(0, query_start);
    const std::string query =
        query_start == std::string::npos ? std::string() : url.substr(query_start);
    const std::string joined =
        !path.empty() && path.front() == '/' ? path : previous->directory_path() + path;
    out.target = remove_dot_segments(joined) + query;
    return out;
}

}  // namespace

std::string RequestUrl::host_header() const {
    return port == kHttpPort ? host : host + ":" + std::to_string(port);
}

std::string RequestUrl::directory_path() const {
    // The last "/" before the query, found without copying the path out.
    const std::size_t query = target.find('?');
    const std::size_t slash =
        query == 0 ? std::string::npos
                   : target.rfind('/', query == std::string::npos ? std::string::npos : query - 1);
    return slash == std::string::npos ? "/" : target.substr(0, slash + 1);
}

RequestUrl resolve_url(const std::string& url, const RequestUrl* previous) {
    // Most URLs have neither a backslash nor a fragment and are read as
    // they are, without a copy.
    bool needs_cleaning = false;
    for (const char ch : url) {
        if (ch == '\\' || ch == '#') {
            needs_cleaning = true;
            break;
        }
    }
    std::string cleaned;
    if (needs_cleaning) {
        cleaned = url;
        std::replace(cleaned.begin(), cleaned.end(), '\\', '/');
        // The fragment belongs to the browser and is never sent.
        cleaned.erase(std::min(cleaned.find('#'), cleaned.size()));
    }
    const std::string& text = needs_cleaning ? cleaned : url;
    const std::size_t scheme_end = find_scheme_end(text);
    if (scheme_end != std::string::npos) {
        return resolve_absolute(text, scheme_end, url);
    }
    return resolve_relative(text, previous, url);
}

}  // namespace gleaner
