#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The server side of HTTP/1.x as the demo bonus site needs it: requests read
// from a connection's bytes as they arrive, url-encoded forms, the Cookie
// line, and replies turned into bytes. No sockets here.
namespace gleaner::demo {

// A request head larger than this is refused (431); the program's own lines
// stay far below it.
inline constexpr std::size_t kMaxHeadBytes = 16384;
// A form body larger than this is refused (413); a bonus form is a few dozen bytes.
inline constexpr std::size_t kMaxBodyBytes = 65536;

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;
    std::string target;           // as sent, query included
    std::string version;          // "HTTP/1.0", "HTTP/1.1"
    std::vector<Header> headers;  // in arrival order, names as sent
    std::string body;             // raw bytes

    // The value of the first header called name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    std::string path() const;   // the target up to "?"
    std::string query() const;  // the target after "?", empty without one
    // Whether the client asked to keep the connection: HTTP/1.1 unless it
    // says "close", HTTP/1.0 only when it says "keep-alive".
    bool wants_keep_alive() const;
};

// Why a request was refused, as the reply's status.
struct RequestError {
    int status = 400;
    std::string reason = "Bad Request";
};

// Collects the bytes of one connection and takes complete requests off them,
// one at a time; bytes of a following request stay for the next call.
class RequestReader {
  public:
    enum class Status { need_more, complete, bad };

    void feed(std::string_view bytes) { buffer_.append(bytes); }
    Status next(Request& request, RequestError& error);
    bool has_pending_bytes() const { return !buffer_.empty(); }

  private:
    std::string buffer_;
};

using Form = std::vector<std::pair<std::string, std::string>>;

// "+" becomes a space, "%XX" the byte XX; a "%" without two hex digits stays.
std::string url_decode(std::string_view text);

// The fields of an application/x-www-form-urlencoded body, names and values
// decoded, in order; empty pieces (the trailing "&") are skipped.
Form parse_form(std::string_view body);

// The value of the first field called name (exact), if any.
std::optional<std::string> form_value(const Form& form, std::string_view name);

// The value of cookie name (exact) in the value of a Cookie header line.
std::optional<std::string> cookie_value(std::string_view cookie_line, std::string_view name);

struct Response {
    int status = 200;
    std::string reason = "OK";
    std::vector<Header> headers;  // besides the framing and Connection lines
    std::string body;
    bool chunked = false;     // Transfer-Encoding: chunked instead of Content-Length
    bool keep_alive = false;  // "Connection: keep-alive", else "Connection: close"
};

// Chunked bodies go out in pieces of this many bytes, so a page spans several chunks.
inline constexpr std::size_t kChunkBytes = 128;

// Status line, headers, framing and body, as sent.
std::string serialize(const Response& response);

}  // namespace gleaner::demo
