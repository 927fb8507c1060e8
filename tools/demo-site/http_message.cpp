/*
 * Turns buffered bytes into HTTP/1.0 or 1.1 requests, picks apart the text inside them, and writes
 * responses back out as bytes. The reader finds the end of the head, has it parsed into a fresh
 * request, then waits until the announced body is there as well. Between calls the unread input
 * stays in buffer_, so a caller can add bytes and ask again. The form, cookie and URL helpers keep
 * no state and work on text that has already been extracted.
 */
#include "http_message.h"
#include "text/text_ops.h"

#include <cstdio>

namespace gleaner::demo {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return same_ignoring_case(a, b);
}

// Returns a narrower view of the same characters, so the result is valid only as long as the text
// passed in. Only spaces and tabs are removed; blank text gives an empty view.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_token_char(char c) {
    // As an unsigned value, a byte above 127 is caught by the upper bound whether or not plain
    // char is signed.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127)
        return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// Content-Length as a whole number no larger than the body limit + 1; -1 when
// it is not a plain decimal number.
long long parse_length(std::string_view text) {
    text = trim(text);
    if (text.empty())
        return -1;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        // Once past the limit, the value is pulled back to limit + 1 after each digit, so a very
        // long number cannot overflow and still compares as too large. The loop goes on so that a
        // later non-digit still gives -1.
        value = value * 10 + (c - '0');
        if (value > static_cast<long long>(kMaxBodyBytes) + 1)
            value = kMaxBodyBytes + 1;
    }
    return value;
}

// Splits the head (request line and header lines, line ends CR LF or LF)
// into request. False when it is malformed.
bool parse_head(std::string_view head, Request& request) {
    // These views point into the caller's text; whatever is kept must be copied into request
    // before that text changes.
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        std::size_t end = head.find('\n');
        std::string_view line = head.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        head.remove_prefix(end + 1);
    }
    if (lines.empty())
        return false;

    std::string_view start = lines[0];
    std::size_t sp1 = start.find(' ');
    if (sp1 == std::string_view::npos)
        return false;
    std::size_t sp2 = start.find(' ', sp1 + 1);
    // Exactly two spaces are allowed: "GET /a HTTP/1.1" splits into three parts, while "GET /a b
    // HTTP/1.1" is refused.
    if (sp2 == std::string_view::npos || start.find(' ', sp2 + 1) != std::string_view::npos) {
        return false;
    }
    request.method = std::string(start.substr(0, sp1));
    request.target = std::string(start.substr(sp1 + 1, sp2 - sp1 - 1));
    request.version = std::string(start.substr(sp2 + 1));
    if (request.method.empty() || request.target.empty())
        return false;
    for (char c : request.method) {
        if (!is_token_char(c))
            return false;
    }
    if (request.version != "HTTP/1.0" && request.version != "HTTP/1.1")
        return false;

    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.empty())
            continue;
        if (line.front() == ' ' || line.front() == '\t') {
            // An old-style continuation line belongs to the header before it.
            if (request.headers.empty())
                return false;
            // The pieces are joined by a single space, whatever the indentation: "X: a" followed
            // by "   b" gives the value "a b".
            request.headers.back().value += ' ';
            request.headers.back().value += trim(line);
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return false;
        std::string_view name = line.substr(0, colon);
        // A space is not a token character, so "Host : x" is refused along with other malformed
        // names.
        for (char c : name) {
            if (!is_token_char(c))
                return false;
        }
        // Only the first colon separates, so "Host: localhost:8080" keeps "localhost:8080" as its
        // value.
        request.headers.push_back({std::string(name), std::string(trim(line.substr(colon + 1)))});
    }
    return true;
}

}  // namespace

// The first match wins. A missing header and one with an empty value both give an empty string;
// has_header tells them apart.
std::string Request::header(std::string_view name) const {
    for (const Header& h : headers) {
        if (iequals(h.name, name))
            return h.value;
    }
    return {};
}

bool Request::has_header(std::string_view name) const {
    for (const Header& h : headers) {
        if (iequals(h.name, name))
            return true;
    }
    return false;
}

// Without a '?', find returns npos and substr yields the whole target. "/a?b=1" gives "/a" here
// and "b=1" from query(), both still percent-encoded.
std::string Request::path() const {
    return target.substr(0, target.find('?'));
}

std::string Request::query() const {
    std::size_t q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

bool Request::wants_keep_alive() const {
    // header() returns a temporary and trim() only a view of it, so the text is copied into a
    // string before the temporary goes away.
    const std::string connection(trim(header("Connection")));
    // The default depends on the version: 1.1 stays open unless told "close", 1.0 closes unless
    // told "keep-alive".
    if (version == "HTTP/1.1")
        return !iequals(connection, "close");
    return iequals(connection, "keep-alive");
}

// Takes at most one request from the front of buffer_. On need_more the head and any partial body
// stay there and are parsed again on the next call; request is assigned only on complete.
RequestReader::Status RequestReader::next(Request& request, RequestError& error) {
    // Blank lines between requests are tolerated (RFC 9112, section 2.2).
    std::size_t skip = 0;
    while (skip < buffer_.size() && (buffer_[skip] == '\r' || buffer_[skip] == '\n'))
        ++skip;
    buffer_.erase(0, skip);

    // The head ends at the first empty line, whether lines end in CR LF or LF.
    std::size_t head_end = std::string::npos;
    std::size_t body_start = 0;
    for (std::size_t pos = buffer_.find('\n'); pos != std::string::npos;
         pos = buffer_.find('\n', pos + 1)) {
        if (pos + 1 < buffer_.size() && buffer_[pos + 1] == '\n') {
            head_end = pos;
            body_start = pos + 2;
            break;
        }
        // For "GET / HTTP/1.1" with CR LF line ends, the first LF is at 15, so head_end is 15 and
        // body_start is 18. The CR left at the end of the head is stripped by parse_head.
        if (pos + 2 < buffer_.size() && buffer_[pos + 1] == '\r' && buffer_[pos + 2] == '\n') {
            head_end = pos;
            body_start = pos + 3;
            break;
        }
        if (pos > kMaxHeadBytes)
            break;
    }
    if (head_end == std::string::npos || head_end > kMaxHeadBytes) {
        // Without an end of head, waiting is allowed only while the buffer is within the limit,
        // which bounds how much a never-ending head can collect.
        if (buffer_.size() > kMaxHeadBytes) {
            error = {431, "Request Header Fields Too Large"};
            return Status::bad;
        }
        return Status::need_more;
    }

    Request parsed;
    if (!parse_head(std::string_view(buffer_).substr(0, head_end), parsed)) {
        error = {400, "Bad Request"};
        return Status::bad;
    }
    // Presence alone decides, even with an empty value, because only bodies measured by
    // Content-Length are read here.
    if (parsed.has_header("Transfer-Encoding")) {
        error = {501, "Not Implemented"};
        return Status::bad;
    }
    // Stays 0 when there is no Content-Length, so such a request is complete as soon as its head
    // has arrived.
    long long length = 0;
    for (const Header& h : parsed.headers) {
        if (!iequals(h.name, "Content-Length"))
            continue;
        long long value = parse_length(h.value);
        if (value < 0 || (length != 0 && value != length)) {
            error = {400, "Bad Request"};
            return Status::bad;
        }
        length = value;
    }
    // Checked before waiting for the body, so an oversized request is refused from its head alone.
    if (length > static_cast<long long>(kMaxBodyBytes)) {
        error = {413, "Payload Too Large"};
        return Status::bad;
    }
    const auto body_length = static_cast<std::size_t>(length);
    // body_start is never past the end of the buffer, so this unsigned subtraction cannot wrap.
    if (buffer_.size() - body_start < body_length)
        return Status::need_more;

    parsed.body = buffer_.substr(body_start, body_length);
    // Bytes after the body belong to the next request and remain for the next call.
    buffer_.erase(0, body_start + body_length);
    request = std::move(parsed);
    return Status::complete;
}

// Decodes in one pass, so "%2B" becomes a plus sign and is not turned into a space. An incomplete
// or invalid escape such as "%4" or "%zz" is copied as it stands.
std::string url_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Splits before decoding, so an encoded "%26" or "%3D" stays part of its field. "a=1&b&&c=x=y"
// gives a with "1", b with an empty value and c with "x=y"; order and duplicates are kept.
Form parse_form(std::string_view body) {
    Form form;
    while (!body.empty()) {
        std::size_t amp = body.find('&');
        std::string_view piece = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        if (piece.empty())
            continue;
        std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            form.emplace_back(url_decode(piece), std::string());
        } else {
            form.emplace_back(url_decode(piece.substr(0, eq)), url_decode(piece.substr(eq + 1)));
        }
    }
    return form;
}

// Returns the first of several equal names; nullopt means absent, while a field sent without a
// value gives an empty string.
std::optional<std::string> form_value(const Form& form, std::string_view name) {
    for (const auto& [field, value] : form) {
        if (field == name)
            return value;
    }
    return std::nullopt;
}

// Names are compared case-sensitively and pairs without '=' are skipped. The value runs from the
// first '=', so it may contain more of them, and it is not URL-decoded.
std::optional<std::string> cookie_value(std::string_view cookie_line, std::string_view name) {
    while (!cookie_line.empty()) {
        std::size_t semi = cookie_line.find(';');
        std::string_view pair = trim(cookie_line.substr(0, semi));
        cookie_line =
            semi == std::string_view::npos ? std::string_view() : cookie_line.substr(semi + 1);
        std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == name) {
            return std::string(trim(pair.substr(eq + 1)));
        }
    }
    return std::nullopt;
}

std::string serialize(const Response& response) {
    std::string out =
        "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const Header& h : response.headers)
        out += h.name + ": " + h.value + "\r\n";
    // The framing and Connection lines are written here from the response's fields, with exactly
    // one of the two length schemes.
    if (response.chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    } else {
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    out += response.keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    if (!response.chunked)
        return out + response.body;

    // An empty body skips the loop, since a chunk of size 0 marks the end. Sizes are in
    // hexadecimal: a 26-byte piece is announced as "1a".
    for (std::size_t pos = 0; pos < response.body.size(); pos += kChunkBytes) {
        std::string_view piece = std::string_view(response.body).substr(pos, kChunkBytes);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size;
        out += piece;
        out += "\r\n";
    }
    out += "0\r\n\r\n";
    return out;
}

}  // namespace gleaner::demo
