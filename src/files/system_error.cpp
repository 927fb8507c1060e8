#include "files/system_error.h"

#include <unistd.h>

#include <cstring>

#include "text/cp1251.h"

namespace gleaner {
namespace {

// strerror_r comes in two flavours: the GNU one returns the text (which may
// not be in the buffer at all), the POSIX one fills the buffer and returns 0.
[[maybe_unused]] const char* error_text(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* error_text(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}

// Trailing characters the message ends with in the error text but that do
// not belong in a sentence of ours: line ends, blanks, the full stop.
bool is_trailing_junk(unsigned char ch) {
    return ch <= ' ' || ch == 0x7F || ch == '.';
}

}  // namespace

std::string error_text_as_shown(std::string text) {
    while (!text.empty() && is_trailing_junk(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    return text;
}

std::string system_error_text(int error_number) {
    char buffer[256] = {};
    return error_text_as_shown(cp1251::from_system_text(
        error_text(strerror_r(error_number, buffer, sizeof buffer), buffer)));
}

std::string full_file_name(const std::string& name) {
    if (!name.empty() && name.front() == '/') {
        return name;
    }
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) == nullptr) {
        return name;
    }
    std::string full = buffer;
    if (full.empty() || full.back() != '/') {
        full += '/';
    }
    return full + name;
}

std::string file_name_text(const std::string& name) {
    return cp1251::from_system_text(full_file_name(name));
}

}  // namespace gleaner
