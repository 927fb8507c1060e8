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

// Windows-1251 bytes of a UTF-8 text: the program's literals, and the
// system's texts under a UTF-8 locale. Characters that Windows-1251 lacks
// become "?", and so does each byte that starts no well-formed character.
// Not for pages, which have rules of their own.
std::string from_utf8(std::string_view utf8);

// A text the system gives (a file name, an error text) in the program's
// letters: under a UTF-8 locale the system speaks UTF-8; under any other its
// bytes are taken as they stand.
std::string from_system_text(std::string system_text);

}  // namespace gleaner::cp1251
