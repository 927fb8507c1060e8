#pragma once

#include <string>

// The three text operations the steps are written with, on single-byte
// Windows-1251 texts and with 1-based positions.
namespace gleaner {

// Position of the first occurrence of needle in haystack, 1-based; 0 when
// it does not occur or either text is empty.
int text_pos(const std::string& needle, const std::string& haystack);

// count characters of text from 1-based position from. Empty for an empty
// text, a position past the end or a negative count; a position below 1
// counts as 1 with the count unchanged; runs to the end when fewer remain.
std::string text_copy(const std::string& text, int from, int count);

}  // namespace gleaner
