#include "files/site_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/system_error.h"
#include "text/failure.h"
#include "text/text_ops.h"

namespace gleaner {
namespace {

bool ends_line(char ch) {
    return ch == '\r' || ch == '\n' || ch == '\0';
}

[[noreturn]] void fail_to_open(const std::string& file_name, int error_number) {
    throw Failure(format_message("Cannot open file \"%s\". %s",
                                 {full_file_name(file_name), system_error_text(error_number)}));
}

std::string read_whole_file(const std::string& file_name) {
    const int fd = open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail_to_open(file_name, errno);
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // A folder opens on this system but cannot be read; to the user
            // it is a file that cannot be opened.
            const int error_number = errno;
            close(fd);
            fail_to_open(file_name, error_number);
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

// Cuts the text before the first ";" off text and returns it; without a ";"
// the text stays whole and the result is empty.
std::string take_field(std::string& text) {
    const int p = text_pos(";", text);
    std::string field = text_copy(text, 1, p - 1);
    text.erase(0, static_cast<std::size_t>(p));
    return field;
}

}  // namespace

std::vector<std::string> split_site_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size() && text[at] != '\0') {
        const std::size_t start = at;
        while (at < text.size() && !ends_line(text[at])) {
            ++at;
        }
        lines.emplace_back(text.substr(start, at - start));
        if (at < text.size() && text[at] == '\r') {
            ++at;
        }
        if (at < text.size() && text[at] == '\n') {
            ++at;
        }
    }
    return lines;
}

std::vector<std::string> read_site_list(const std::string& file_name) {
    return split_site_lines(read_whole_file(file_name));
}

void site_pr(std::string& page_text, std::string& site_url, std::string& site_id) {
    site_url = take_field(page_text);
    site_id = take_field(page_text);
}

std::string list_index_error(int index) {
    return format_message("List index out of bounds (%d)", {std::to_string(index)});
}

}  // namespace gleaner
