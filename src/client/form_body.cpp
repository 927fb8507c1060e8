#include "client/form_body.h"

#include <algorithm>

namespace gleaner {
namespace {

bool is_ascii_alnum(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z');
}

// Spaces and control characters, the bytes trimmed off both ends of a body.
bool is_blank_or_control(unsigned char byte) {
    return byte <= 0x20;
}

}  // namespace

std::string encode_form_value(std::string_view value) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        const auto byte = static_cast<unsigned char>(ch);
        if (is_ascii_alnum(byte)) {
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

void build_form_body(std::vector<std::string>& fields, std::string& body) {
    std::size_t length = 0;
    for (std::string& line : fields) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && equals + 1 < line.size()) {
            const std::string_view value = std::string_view(line).substr(equals + 1);
            // A value of letters and digits only is its own encoding.
            if (!std::all_of(value.begin(), value.end(), [](char ch) {
                    return is_ascii_alnum(static_cast<unsigned char>(ch));
                })) {
                std::string encoded = encode_form_value(value);
                line.replace(equals + 1, std::string::npos, encoded);
            }
        }
        length += line.size() + 1;
    }
    body.clear();
    if (fields.size() == 1) {
        body = fields.front();
    } else {
        body.reserve(length);
        for (const std::string& line : fields) {
            body += line;
            body += '&';
        }
    }
    std::size_t first = 0;
    std::size_t end = body.size();
    while (first < end && is_blank_or_control(static_cast<unsigned char>(body[first]))) {
        ++first;
    }
    while (end > first && is_blank_or_control(static_cast<unsigned char>(body[end - 1]))) {
        --end;
    }
    body.erase(end);
    body.erase(0, first);
}

}  // namespace gleaner
