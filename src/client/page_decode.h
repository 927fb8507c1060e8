#pragma once

#include <string>
#include <string_view>

namespace gleaner {

struct DecodedPage {
    std::string text;  // Windows-1251
    bool converted = false;
};

// A body that contains the exact bytes "charset=UTF-8" anywhere is converted
// from UTF-8; any other body is taken as it is.
DecodedPage page_decode(std::string_view body);

// The same decision made on a body kept in place: a body without the marker
// stays as it is, uncopied. Returns whether it was converted.
bool page_decode_in_place(std::string& body);

// UTF-8 to Windows-1251, one byte per character. Malformed input gives the
// empty text.
std::string utf8_to_ansi(std::string_view utf8);

}  // namespace gleaner
