#include "client/request_writer.h"

#include "client/http_session.h"

namespace gleaner {
namespace {

// Longest header line sent in one piece; longer ones are folded.
constexpr std::size_t kMaxHeaderLineLength = 1024;

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

bool is_fold_point(char ch) { return ch == ' ' || ch == '\t' || ch == ','; }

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

}  // namespace

std::vector<std::pair<std::string, std::string>> request_headers(
    const std::string& connection, const std::string& content_type,
    const std::string& content_length, const std::string& host, const std::string& referer,
    const std::string& cookie) {
    std::vector<std::pair<std::string, std::string>> headers;
    const auto add_if_set = [&headers](const char* name, const std::string& value) {
        if (!value.empty()) {
            headers.emplace_back(name, value);
        }
    };
    add_if_set("Connection", connection);
    add_if_set("Content-Type", content_type);
    add_if_set("Content-Length", content_length);
    headers.emplace_back("Host", host);
    headers.emplace_back("Accept", kAccept);
    add_if_set("Referer", referer);
    headers.emplace_back("User-Agent", kUserAgent);
    add_if_set("Cookie", cookie);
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
    std::string prefix;
    std::string rest = line;
    for (;;) {
        const std::size_t room = kMaxHeaderLineLength - prefix.size();
        const std::size_t cut = rest.size() <= room ? std::string::npos : find_cut(rest, room);
        std::string piece = without_trailing_blanks(
            prefix + (cut == std::string::npos ? rest : rest.substr(0, cut + 1)));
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

std::string write_request(const RequestHead& head, const std::string& body) {
    std::string out = head.method + " " + head.target + " HTTP/" + head.version + "\r\n";
    for (const auto& [name, value] : head.headers) {
        out += fold_header_line(name + ": " + value);
        out += "\r\n";
    }
    out += "\r\n";
    out += body;
    return out;
}

}  // namespace gleaner
