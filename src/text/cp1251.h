#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Windows-1251, the program's working code page. One table serves every
// conversion: page decoding and the window's edge.
namespace gleaner::cp1251 {

// The 16-bit character of each byte. The one byte that Windows-1251 leaves
// unassigned, 0x98, maps to U+0098 so that every byte survives a round trip.
char16_t to_unicode(unsigned char byte);

// The byte of a 16-bit character, or -1 when Windows-1251 lacks it.
int from_unicode(char16_t ch);

// A readable UTF-8 copy of a Windows-1251 text, for logs and test messages.
std::string to_utf8(std::string_view text);

// Windows-1251 bytes of a UTF-8 text written in the source code. Characters
// that Windows-1251 lacks become "?". Meant for literals, not for pages.
std::string from_utf8(std::string_view utf8);

}  // namespace gleaner::cp1251
