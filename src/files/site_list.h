#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/page_buffer.h"

namespace gleaner {

// Splits the text of a site list into lines: CR, LF and CR LF each end a
// line, LF CR ends one and starts an empty one, a NUL ends the list, and a
// line end at the very end adds no empty line. Bytes are kept as they are.
std::vector<std::string> split_site_lines(std::string_view text);

// Reads the whole file and splits it. Fails with "Cannot open file "%s". %s",
// the file's full name and the system's text for the error.
std::vector<std::string> read_site_list(const std::string& file_name);

// A site list kept as it was read: the file's bytes once, and where every
// 64th line starts. A list of 100,000 sites costs one buffer this way
// instead of a string a line; a line is found from the mark before it. The
// lines follow the rules of split_site_lines.
class SiteLines {
  public:
    SiteLines() = default;
    // Line starts are kept in 32 bits: a text of 4 GiB or more throws
    // std::length_error.
    explicit SiteLines(std::string_view text);          // copies the text
    SiteLines(PageBuffer text, std::size_t text_size);  // takes it over

    std::size_t size() const { return index_.count; }
    std::string_view line(std::size_t index) const;  // index below size()

  private:
    static constexpr std::size_t kMarkEvery = 64;

    // Counts the lines of a text that may arrive in pieces, and marks
    // where every kMarkEvery-th one starts.
    struct LineIndex {
        // text is all of the text so far; more follows unless complete.
        void scan(std::string_view text, bool complete);

        std::size_t count = 0;
        std::vector<std::uint32_t> marks;
        std::size_t at = 0;  // where the next line starts
    };

    SiteLines(PageBuffer text, std::size_t text_size, LineIndex index);
    friend SiteLines read_site_lines(const std::string& file_name);

    PageBuffer text_;
    std::size_t text_size_ = 0;
    LineIndex index_;
};

// Reads the whole file and keeps its lines. Fails as read_site_list does,
// and with the system's text for EFBIG for a file of 4 GiB or more.
SiteLines read_site_lines(const std::string& file_name);

// Splits a site line at its first two ";": page_text holds the line and is
// left holding the purse kind.
void site_pr(std::string& page_text, std::string& site_url, std::string& site_id);

// "List index out of bounds (%d)"
std::string list_index_error(int index);

}  // namespace gleaner
