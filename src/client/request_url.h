#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gleaner {

// What follows the host in a "Host" value: ":" and the port, or nothing for
// port 80. Written on the stack, with room for any int.
class PortSuffix {
  public:
    explicit PortSuffix(int port);
    std::string_view view() const { return {text_, size_}; }

  private:
    char text_[16];
    std::size_t size_ = 0;
};

// Where one request goes, worked out from the URL the caller gives and the
// previous request's target.
struct RequestUrl {
    std::string scheme;  // as written; "http" for a relative URL
    std::string host;    // as written, user information removed
    int port = 80;
    std::string target;  // path and query exactly as written, fragment dropped; "/" at least

    // The "Host" value: the host, then ":" and the port unless it is 80.
    std::string host_header() const;
    // The target up to and including the last "/" before the query.
    std::string directory_path() const;
};

// Backslashes become slashes; an absolute URL (with "://") stands alone, any
// other is relative to previous (scheme "http", previous host and port,
// "." and ".." resolved). Fails for "https" and for another scheme without
// a port, for a relative URL when there is no previous request, and for a
// URL that holds a CR, an LF or a NUL, whatever it is relative to.
RequestUrl resolve_url(const std::string& url, const RequestUrl* previous);

// The same, written into out so that its strings keep their room from one
// request to the next. previous may be &out; url must not be one of out's
// strings. A URL that fails leaves out as it was.
void resolve_url(const std::string& url, const RequestUrl* previous, RequestUrl& out);

}  // namespace gleaner
