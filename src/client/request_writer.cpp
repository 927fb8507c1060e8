#include "client/request_writer.h"

#include <cstring>

#include "client/http_session.h"
#include "client/request_url.h"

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

std::string_view without_trailing_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Index of the character after which text is cut: the last fold point
// outside double quotes among its first window characters, or else the
// first one after them; npos when text has none at all outside quotes.
std::size_t find_cut(std::string_view text, std::size_t window) {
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

// Calls line(name, value, suffix) for every header line of a request, in
// the fixed order, leaving out the lines whose value is empty where they may
// be. A line's value is value followed by suffix; only the Host line has a
// suffix, host_suffix, the ":" and port after the host.
template <typename Line>
void for_each_request_header(const RequestHeaderValues& values, std::string_view host_suffix,
                             Line&& line) {
    const auto line_if_set = [&line](std::string_view name, std::string_view value) {
        if (!value.empty()) {
            line(name, value, std::string_view());
        }
    };
    line_if_set("Connection", values.connection);
    line_if_set("Content-Type", values.content_type);
    line_if_set("Content-Length", values.content_length);
    line("Host", values.host, host_suffix);
    line("Accept", kAccept, std::string_view());
    line_if_set("Referer", values.referer);
    line("User-Agent", kUserAgent, std::string_view());
    line_if_set("Cookie", values.cookie);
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
                            std::string_view(),
                            [&headers](std::string_view name, std::string_view value,
                                       std::string_view) { headers.emplace_back(name, value); });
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
    // The rest is a view that moves along the line: copying it for every
    // piece would make a long line cost the square of its length.
    std::string out;
    std::string_view prefix;
    std::string_view rest = line;
    for (;;) {
        const std::size_t room = kMaxHeaderLineLength - prefix.size();
        const std::size_t cut = rest.size() <= room ? std::string::npos : find_cut(rest, room);
        // The piece is the prefix and what is taken of the rest, without
        // trailing blanks; the prefix is a blank, so nothing is left of a
        // piece whose taken part is all blanks.
        const std::string_view taken =
            without_trailing_blanks(cut == std::string::npos ? rest : rest.substr(0, cut + 1));
        if (!taken.empty()) {
            if (!out.empty()) {
                out += "\r\n";
            }
            out.append(prefix).append(taken);
        }
        if (cut == std::string::npos) {
            break;
        }
        rest.remove_prefix(cut + 1);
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
// Copies text to at and returns the end of the copy.
char* put(char* at, std::string_view text) {
    if (!text.empty()) {
        std::memcpy(at, text.data(), text.size());
    }
    return at + text.size();
}

// The length of a header line without its line end.
std::size_t line_length(std::string_view name, std::string_view value, std::string_view suffix) {
    return name.size() + kSeparator.size() + value.size() + suffix.size();
}

// True when some header line of these values is longer than a line may be.
bool some_line_folds(const RequestHeaderValues& values, std::string_view host_suffix) {
    bool folds = false;
    for_each_request_header(
        values, host_suffix,
        [&folds](std::string_view name, std::string_view value, std::string_view suffix) {
            folds = folds || line_length(name, value, suffix) > kMaxHeaderLineLength;
        });
    return folds;
}

// The head when none of its lines is long enough to fold, the common case:
// the length is summed first, out is sized once and the pieces are copied
// straight in, with no room check per piece. False, with out untouched, when
// a line has to be folded.
bool write_unfolded_head(std::string& out, std::string_view method, std::string_view target,
                         std::string_view version, const RequestHeaderValues& values,
                         std::string_view host_suffix) {
    std::size_t size = method.size() + 1 + target.size() + kHttp.size() + version.size() +
                       kLineEnd.size() + kLineEnd.size();
    for_each_request_header(
        values, host_suffix,
        [&size](std::string_view name, std::string_view value, std::string_view suffix) {
            size += line_length(name, value, suffix) + kLineEnd.size();
        });
    // No line is longer than the whole head, so the lines of a short head,
    // the usual kind, need no look.
    if (size > kMaxHeaderLineLength && some_line_folds(values, host_suffix)) {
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
    at = put(at, kLineEnd);
    for_each_request_header(
        values, host_suffix,
        [&at](std::string_view name, std::string_view value, std::string_view suffix) {
            at = put(at, name);
            at = put(at, kSeparator);
            at = put(at, value);
            at = put(at, suffix);
            at = put(at, kLineEnd);
        });
    put(at, kLineEnd);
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
    // write_request does.
    out.clear();
    append_request_line(out, method, target, version);
    for_each_request_header(
        values, port.view(),
        [&out](std::string_view name, std::string_view value, std::string_view suffix) {
            append_header_line(out, name, std::string(value).append(suffix));
        });
    out += "\r\n";
}

}  // namespace gleaner
