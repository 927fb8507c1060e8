#include "client/page_decode.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "text/cp1251.h"

namespace gleaner {
namespace {

constexpr std::string_view kUtf8Marker = "charset=UTF-8";

// Look-alikes for the Latin letters U+00C0..U+017F (Latin-1 Supplement and
// Latin Extended-A), none of which Windows-1251 has: the letter without its
// accent, cedilla, ogonek or stroke; Ð and ð, drawn like a crossed d, as D
// and d. Letters with no plain base letter (ligatures such as Æ and Œ, ß,
// þ, ĸ, ŋ, ſ) and the signs × and ÷ get "?".
constexpr std::string_view kLatinLookAlikes =
    "AAAAAA?CEEEEIIII"   // U+00C0  À Á Â Ã Ä Å Æ Ç È É Ê Ë Ì Í Î Ï
    "DNOOOOO?OUUUUY??"   // U+00D0  Ð Ñ Ò Ó Ô Õ Ö × Ø Ù Ú Û Ü Ý Þ ß
    "aaaaaa?ceeeeiiii"   // U+00E0  à á â ã ä å æ ç è é ê ë ì í î ï
    "dnooooo?ouuuuy?y"   // U+00F0  ð ñ ò ó ô õ ö ÷ ø ù ú û ü ý þ ÿ
    "AaAaAaCcCcCcCcDd"   // U+0100  Ā ā Ă ă Ą ą Ć ć Ĉ ĉ Ċ ċ Č č Ď ď
    "DdEeEeEeEeEeGgGg"   // U+0110  Đ đ Ē ē Ĕ ĕ Ė ė Ę ę Ě ě Ĝ ĝ Ğ ğ
    "GgGgHhHhIiIiIiIi"   // U+0120  Ġ ġ Ģ ģ Ĥ ĥ Ħ ħ Ĩ ĩ Ī ī Ĭ ĭ Į į
    "Ii??JjKk?LlLlLlL"   // U+0130  İ ı Ĳ ĳ Ĵ ĵ Ķ ķ ĸ Ĺ ĺ Ļ ļ Ľ ľ Ŀ
    "lLlNnNnNn???OoOo"   // U+0140  ŀ Ł ł Ń ń Ņ ņ Ň ň ŉ Ŋ ŋ Ō ō Ŏ ŏ
    "Oo??RrRrRrSsSsSs"   // U+0150  Ő ő Œ œ Ŕ ŕ Ŗ ŗ Ř ř Ś ś Ŝ ŝ Ş ş
    "SsTtTtTtUuUuUuUu"   // U+0160  Š š Ţ ţ Ť ť Ŧ ŧ Ũ ũ Ū ū Ŭ ŭ Ů ů
    "UuUuWwYyYZzZzZz?";  // U+0170  Ű ű Ų ų Ŵ ŵ Ŷ ŷ Ÿ Ź ź Ż ż Ž ž ſ
constexpr char16_t kFirstLookAlike = 0x00C0;
static_assert(kLatinLookAlikes.size() == 0x0180 - kFirstLookAlike);

char to_ansi(char16_t ch) {
    const int byte = cp1251::from_unicode(ch);
    if (byte >= 0) {
        return char(byte);
    }
    if (ch >= kFirstLookAlike && ch - kFirstLookAlike < char16_t(kLatinLookAlikes.size())) {
        return kLatinLookAlikes[ch - kFirstLookAlike];
    }
    return '?';
}

// Every character of one or two UTF-8 bytes, U+0000..U+07FF, by direct
// look-up; the Cyrillic block, the bulk of a Russian page, lies in it. Only
// the rarer three-byte characters go through the code page's search.
using ShortTable = std::array<char, 0x800>;

const ShortTable& short_table() {
    static const ShortTable table = [] {
        ShortTable built{};
        for (std::size_t ch = 0; ch < built.size(); ++ch) {
            built[ch] = to_ansi(char16_t(ch));
        }
        return built;
    }();
    return table;
}

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

bool is_continuation(unsigned char byte) {
    return in_range(byte, 0x80, 0xBF);
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Whether the marker occurs in body. The search goes by its "U", a letter
// that markup and Russian text hardly use, where a search by its first
// letter would stop at every "c" of "class".
bool has_utf8_marker(std::string_view body) {
    constexpr std::size_t kLetterAt = kUtf8Marker.find('U');
    const char* const begin = body.data();
    const char* const end = begin + body.size();
    if (body.size() < kUtf8Marker.size()) {
        return false;
    }
    const char* from = begin + kLetterAt;
    const char* const last = end - (kUtf8Marker.size() - kLetterAt);
    while (from <= last) {
        const void* hit = std::memchr(from, 'U', static_cast<std::size_t>(last - from) + 1);
        if (hit == nullptr) {
            return false;
        }
        const char* letter = static_cast<const char*>(hit);
        if (std::memcmp(letter - kLetterAt, kUtf8Marker.data(), kUtf8Marker.size()) == 0) {
            return true;
        }
        from = letter + 1;
    }
    return false;
}

}  // namespace

DecodedPage page_decode(std::string_view body) {
    if (!has_utf8_marker(body)) {
        return {std::string(body), false};
    }
    return {utf8_to_ansi(body), true};
}

bool page_decode_in_place(std::string& body) {
    if (!has_utf8_marker(body)) {
        return false;
    }
    body = utf8_to_ansi(body);
    return true;
}

// Only well-formed UTF-8 is read (RFC 3629): a lead byte 80..C1 or F5..FF,
// an overlong form, an encoded surrogate, a missing or wrong continuation
// byte all give the empty text. A four-byte sequence is a character beyond
// the 16-bit range and becomes "?", so that an emoji does not cost the page.
std::string utf8_to_ansi(std::string_view utf8) {
    const ShortTable& table = short_table();
    const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t size = utf8.size();
    // One byte per character is never more than one byte per input byte.
    std::string text(size, '\0');
    char* out = text.data();
    std::size_t i = 0;
    while (i < size) {
        // Runs of ASCII go eight bytes at a time.
        while (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, in + i, sizeof word);
            if (word & kHighBits) {
                break;
            }
            std::memcpy(out, in + i, sizeof word);
            out += sizeof word;
            i += sizeof word;
        }
        if (i == size) {
            break;
        }
        const unsigned char lead = in[i];
        const std::size_t left = size - i;
        if (lead < 0x80) {
            *out++ = char(lead);
            i += 1;
        } else if (in_range(lead, 0xC2, 0xDF)) {
            // A Cyrillic word is a run of two-byte sequences; stay with them.
            do {
                if (i + 1 == size || !is_continuation(in[i + 1])) {
                    return {};
                }
                *out++ = table[((in[i] & 0x1Fu) << 6) | (in[i + 1] & 0x3Fu)];
                i += 2;
            } while (i < size && in_range(in[i], 0xC2, 0xDF));
        } else if (in_range(lead, 0xE0, 0xEF)) {
            // E0 80..9F would be overlong, ED A0..BF a surrogate.
            if (left < 3 ||
                !in_range(in[i + 1], lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF) ||
                !is_continuation(in[i + 2])) {
                return {};
            }
            const auto ch =
                char16_t(((lead & 0x0Fu) << 12) | ((in[i + 1] & 0x3Fu) << 6) | (in[i + 2] & 0x3Fu));
            *out++ = to_ansi(ch);
            i += 3;
        } else if (in_range(lead, 0xF0, 0xF4)) {
            // F0 80..8F would be overlong, F4 90..BF beyond U+10FFFF.
            if (left < 4 ||
                !in_range(in[i + 1], lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF) ||
                !is_continuation(in[i + 2]) || !is_continuation(in[i + 3])) {
                return {};
            }
            *out++ = '?';
            i += 4;
        } else {
            return {};
        }
    }
    text.resize(std::size_t(out - text.data()));
    return text;
}

}  // namespace gleaner
