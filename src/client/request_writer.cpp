#include "client/request_writer.h"

#include <charconv>
#include <cstring>
#include <iterator>

#include "client/http_session.h"

namespace gleaner {
namespace {

// Longest header line sent in one piece; longer ones are folded.
constexpr std::size_t kMaxHeaderLineLength = 1024;

bool is_blank(char ch) {
    return ch == ' ' || ch == '\t';
}

bool is_fold_point(char ch) {
    return ch == ' ' || ch == '\t' || ch == ',';
}

std::string without_trailing_blanks(std::string text) {
    while (!text.empty() && is_blank(text.back())) {
        text.pop_back();
    }
    return text;
}

// Index of the character after which text is cut: the last fold point
// outside double quotes among its first window characters, or else the
// first one after them; npos when text has none at all outside quotes.
std::size_t find_cut(const std::string& text, std::size_t window) {
    std::size_t cut = std::string::npos;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted || !is_fold_point(text[i])) {
            continue;
        }
        if (i < window) {
            cut = i;
        } else {
            return cut != std::string::npos ? cut : i;
        }
    }
    return cut;
}

// Each header line is written as its mark, then its value: the mark is the
// line end of the line before, the name and ": ", so that the constant text
// between two values is copied in one piece. The names are taken from here.
constexpr std::string_view kConnectionMark = "\r\nConnection: ";
constexpr std::string_view kContentTypeMark = "\r\nContent-Type: ";
constexpr std::string_view kContentLengthMark = "\r\nContent-Length: ";
constexpr std::string_view kHostMark = "\r\nHost: ";
constexpr std::string_view kAcceptMark = "\r\nAccept: ";
constexpr std::string_view kRefererMark = "\r\nReferer: ";
constexpr std::string_view kUserAgentMark = "\r\nUser-Agent: ";
constexpr std::string_view kCookieMark = "\r\nCookie: ";

constexpr std::string_view name_of(std::string_view mark) {
    return mark.substr(2, mark.size() - 4);
}

// Calls line(name, value) for every header line of a request, in the fixed
// order, leaving out the lines whose value is empty where they may be. The
// Host value is values.host as it is: the port is the caller's to add.
template <typename Line>
void for_each_request_header(const RequestHeaderValues& values, Line&& line) {
    const auto line_if_set = [&line](std::string_view name, std::string_view value) {
        if (!value.empty()) {
            line(name, value);
        }
    };
    line_if_set(name_of(kConnectionMark), values.connection);
    line_if_set(name_of(kContentTypeMark), values.content_type);
    line_if_set(name_of(kContentLengthMark), values.content_length);
    line(name_of(kHostMark), values.host);
    line(name_of(kAcceptMark), kAccept);
    line_if_set(name_of(kRefererMark), values.referer);
    line(name_of(kUserAgentMark), kUserAgent);
    line_if_set(name_of(kCookieMark), values.cookie);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> request_headers(const std::string& connection,
                                                                 const std::string& content_type,
                                                                 const std::string& content_length,
                                                                 const std::string& host,
                                                                 const std::string& referer,
                                                                 const std::string& cookie) {
    std::vector<std::pair<std::string, std::string>> headers;
    for_each_request_header({connection, content_type, content_length, host, referer, cookie},
                            [&headers](std::string_view name, std::string_view value) {
                                headers.emplace_back(name, value);
                            });
    return headers;
}

// Each continuation piece is one added space followed by the rest, and that
// space counts toward the piece's 1024 characters: every piece that has a
// fold point in reach is at most 1024 characters as it goes out. So a
// continuation is still too long when 1 + its rest exceeds 1024, and its cut
// is looked for among the first 1023 characters of the rest. The added space
// itself is never a cut point (cutting there would make no progress). A rest
// that is only blanks is dropped: an empty continuation would end the header
// block early.
std::string fold_header_line(const std::string& line) {
    if (line.size() <= kMaxHeaderLineLength) {
        return line;
    }
    std::string out;
    std::string_view prefix;
    std::string rest = line;
    for (;;) {
        const std::size_t room = kMaxHeaderLineLength - prefix.size();
        const std::size_t cut = rest.size() <= room ? std::string::npos : find_cut(rest, room);
        std::string piece(prefix);
        piece += cut == std::string::npos ? rest : rest.substr(0, cut + 1);
        piece = without_trailing_blanks(std::move(piece));
        if (!piece.empty()) {
            if (!out.empty()) {
                out += "\r\n";
            }
            out += piece;
        }
        if (cut == std::string::npos) {
            break;
        }
        rest.erase(0, cut + 1);
        if (without_trailing_blanks(rest).empty()) {
            break;
        }
        prefix = " ";
    }
    return out;
}

namespace {

// One header line with its CR LF, folded when it is too long.
void append_header_line(std::string& out, std::string_view name, std::string_view value) {
    if (name.size() + 2 + value.size() <= kMaxHeaderLineLength) {
        out.append(name).append(": ").append(value);
    } else {
        std::string line;
        line.reserve(name.size() + 2 + value.size());
        line.append(name).append(": ").append(value);
        out += fold_header_line(line);
    }
    out += "\r\n";
}

void append_request_line(std::string& out, std::string_view method, std::string_view target,
                         std::string_view version) {
    out.append(method).append(" ").append(target).append(" HTTP/").append(version).append("\r\n");
}

}  // namespace

std::string write_request(const RequestHead& head, const std::string& body) {
    std::string out;
    append_request_line(out, head.method, head.target, head.version);
    for (const auto& [name, value] : head.headers) {
        append_header_line(out, name, value);
    }
    out += "\r\n";
    out += body;
    return out;
}

namespace {

constexpr std::string_view kHttp = " HTTP/";
constexpr std::string_view kSeparator = ": ";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kAcceptValue = kAccept;
constexpr std::string_view kUserAgentValue = kUserAgent;
constexpr int kHttpPort = 80;

// The constant lines never fold, so only the others are measured for it.
static_assert(name_of(kAcceptMark).size() + kSeparator.size() + kAcceptValue.size() <=
              kMaxHeaderLineLength);
static_assert(name_of(kUserAgentMark).size() + kSeparator.size() + kUserAgentValue.size() <=
              kMaxHeaderLineLength);

// The ":" and digits that follow the host in the Host value; none for port
// 80. Room for any int.
class PortSuffix {
  public:
    explicit PortSuffix(int port) {
        if (port != kHttpPort) {
            text_[0] = ':';
            size_ = static_cast<std::size_t>(std::to_chars(text_ + 1, std::end(text_), port).ptr -
                                             text_);
        }
    }
    std::string_view view() const { return {text_, size_}; }

  private:
    char text_[16];
    std::size_t size_ = 0;
};

// Copies text to at and returns the end of the copy.
char* put(char* at, std::string_view text) {
    if (!text.empty()) {
        std::memcpy(at, text.data(), text.size());
    }
    return at + text.size();
}

std::size_t line_size(std::string_view mark, std::size_t value_size) {
    return value_size == 0 ? 0 : mark.size() + value_size;
}

char* put_line(char* at, std::string_view mark, std::string_view value) {
    return value.empty() ? at : put(put(at, mark), value);
}

// True when some header line is longer than a line may be: "name: value"
// without its line end, the Host value with its port.
bool some_line_folds(const RequestHeaderValues& values, std::size_t host_size) {
    for (const auto& [mark, value_size] : {std::pair{kConnectionMark, values.connection.size()},
                                           {kContentTypeMark, values.content_type.size()},
                                           {kContentLengthMark, values.content_length.size()},
                                           {kHostMark, host_size},
                                           {kRefererMark, values.referer.size()},
                                           {kCookieMark, values.cookie.size()}}) {
        if (mark.size() - kLineEnd.size() + value_size > kMaxHeaderLineLength) {
            return true;
        }
    }
    return false;
}

// The head when none of its lines is long enough to fold, the common case:
// the length is summed first, out is sized once and the pieces are copied
// straight in, with no room check per piece. False, with out untouched, when
// a line has to be folded.
bool write_unfolded_head(std::string& out, std::string_view method, std::string_view target,
                         std::string_view version, const RequestHeaderValues& values,
                         std::string_view port) {
    const std::size_t host_size = values.host.size() + port.size();
    const std::size_t size = method.size() + 1 + target.size() + kHttp.size() + version.size() +
                             line_size(kConnectionMark, values.connection.size()) +
                             line_size(kContentTypeMark, values.content_type.size()) +
                             line_size(kContentLengthMark, values.content_length.size()) +
                             kHostMark.size() + host_size + kAcceptMark.size() +
                             kAcceptValue.size() + line_size(kRefererMark, values.referer.size()) +
                             kUserAgentMark.size() + kUserAgentValue.size() +
                             line_size(kCookieMark, values.cookie.size()) + kHeadEnd.size();
    // No line is longer than the whole head, so the lines of a short head,
    // the usual kind, need no look.
    if (size > kMaxHeaderLineLength && some_line_folds(values, host_size)) {
        return false;
    }
    // Every byte is written below, so out is resized without clearing it:
    // its old bytes are written over and only the part past its old end is
    // zeroed. A buffer too small is emptied first, so that growing it copies
    // none of them.
    if (size > out.capacity()) {
        out.clear();
    }
    out.resize(size);
    char* at = out.data();
    at = put(at, method);
    *at++ = ' ';
    at = put(at, target);
    at = put(at, kHttp);
    at = put(at, version);
    at = put_line(at, kConnectionMark, values.connection);
    at = put_line(at, kContentTypeMark, values.content_type);
    at = put_line(at, kContentLengthMark, values.content_length);
    at = put(at, kHostMark);
    at = put(at, values.host);
    at = put(at, port);
    at = put(at, kAcceptMark);
    at = put(at, kAcceptValue);
    at = put_line(at, kRefererMark, values.referer);
    at = put(at, kUserAgentMark);
    at = put(at, kUserAgentValue);
    at = put_line(at, kCookieMark, values.cookie);
    put(at, kHeadEnd);
    return true;
}

}  // namespace

void write_request_head(std::string& out, std::string_view method, std::string_view target,
                        std::string_view version, const RequestHeaderValues& values) {
    const PortSuffix port(values.port);
    if (write_unfolded_head(out, method, target, version, values, port.view())) {
        return;
    }
    // Some line folds: the lines are written one by one, each folded as
    // write_request does, with the port joined to the Host value first.
    std::string host(values.host);
    host += port.view();
    RequestHeaderValues joined = values;
    joined.host = host;
    out.clear();
    append_request_line(out, method, target, version);
    for_each_request_header(joined, [&out](std::string_view name, std::string_view value) {
        append_header_line(out, name, value);
    });
    out += "\r\n";
}

}  // namespace gleaner
