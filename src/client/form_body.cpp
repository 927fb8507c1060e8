#include "client/form_body.h"

#include <array>
#include <cstring>

namespace gleaner {
namespace {

// The bytes a form value keeps as they are: ASCII letters and digits. A
// table, as every byte of every value is looked up.
constexpr std::array<bool, 256> kKeptBytes = [] {
    std::array<bool, 256> kept{};
    for (int byte = 0; byte < 256; ++byte) {
        kept[byte] = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                     (byte >= 'a' && byte <= 'z');
    }
    return kept;
}();

bool is_kept(char ch) {
    return kKeptBytes[static_cast<unsigned char>(ch)];
}

// Spaces and control characters, the bytes trimmed off both ends of a body.
bool is_blank_or_control(char ch) {
    return static_cast<unsigned char>(ch) <= 0x20;
}

// A value of letters and digits only, the usual kind, is its own encoding.
// Four bytes are looked up a step and tested together.
bool needs_encoding(std::string_view value) {
    std::size_t i = 0;
    for (; i + 4 <= value.size(); i += 4) {
        if (!(is_kept(value[i]) & is_kept(value[i + 1]) & is_kept(value[i + 2]) &
              is_kept(value[i + 3]))) {
            return true;
        }
    }
    for (; i < value.size(); ++i) {
        if (!is_kept(value[i])) {
            return true;
        }
    }
    return false;
}

// Encodes the value of one line, the part after its first "=".
void encode_line_value(std::string& line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
        return;
    }
    const std::string_view value = std::string_view(line).substr(equals + 1);
    if (needs_encoding(value)) {
        line.replace(equals + 1, std::string::npos, encode_form_value(value));
    }
}

std::size_t leading_blanks(std::string_view text) {
    std::size_t count = 0;
    while (count < text.size() && is_blank_or_control(text[count])) {
        ++count;
    }
    return count;
}

std::string_view without_blanks_at_the_ends(std::string_view text) {
    text.remove_prefix(leading_blanks(text));
    while (!text.empty() && is_blank_or_control(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Copies line and an "&" to at and returns the end of the copy.
char* put_with_ampersand(char* at, std::string_view line) {
    if (!line.empty()) {
        std::memcpy(at, line.data(), line.size());
    }
    at[line.size()] = '&';
    return at + line.size() + 1;
}

}  // namespace

std::string encode_form_value(std::string_view value) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        const auto byte = static_cast<unsigned char>(ch);
        if (is_kept(ch)) {
            out += ch;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0x0F];
        }
    }
    return out;
}

std::string build_form_body(std::vector<std::string>& fields) {
    std::string body;
    build_form_body(fields, body);
    return body;
}

// The body is trimmed as it is joined, never afterwards. A single line is
// its own body, trimmed at both ends. Two lines or more each get an "&",
// and a body ending in "&" has nothing to trim at its end; at its start the
// blanks can only be the first line's, as its "&" stops them.
void build_form_body(std::vector<std::string>& fields, std::string& body) {
    std::size_t length = 0;
    for (std::string& line : fields) {
        encode_line_value(line);
        length += line.size() + 1;
    }
    if (fields.size() <= 1) {
        body.assign(fields.empty() ? std::string_view()
                                   : without_blanks_at_the_ends(fields.front()));
        return;
    }
    const std::string_view first = fields.front();
    const std::size_t skipped = leading_blanks(first);
    // Sized once and written straight in. Every byte is written, so a body
    // with room enough is not cleared first: only its part past its old end
    // is zeroed. One too small is emptied, so that growing it copies nothing.
    if (length - skipped > body.capacity()) {
        body.clear();
    }
    body.resize(length - skipped);
    char* at = put_with_ampersand(body.data(), first.substr(skipped));
    for (std::size_t i = 1; i < fields.size(); ++i) {
        at = put_with_ampersand(at, fields[i]);
    }
}

}  // namespace gleaner
