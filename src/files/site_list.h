#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gleaner {

// Splits the text of a site list into lines: CR, LF and CR LF each end a
// line, LF CR ends one and starts an empty one, a NUL ends the list, and a
// line end at the very end adds no empty line. Bytes are kept as they are.
std::vector<std::string> split_site_lines(std::string_view text);

// Reads the whole file and splits it. Fails with "Cannot open file "%s". %s",
// the file's full name and the system's text for the error.
std::vector<std::string> read_site_list(const std::string& file_name);

// Splits a site line at its first two ";": page_text holds the line and is
// left holding the purse kind.
void site_pr(std::string& page_text, std::string& site_url, std::string& site_id);

// "List index out of bounds (%d)"
std::string list_index_error(int index);

}  // namespace gleaner
