#include "client/page_decode.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>

#include "text/cp1251.h"
#include "text/text_ops.h"

namespace gleaner {
namespace {

using namespace std::string_literals;

// The bodies below are UTF-8 on purpose: they stand for pages that sites
// send in UTF-8. Expected page texts are Windows-1251 bytes.
const std::string kMarker =
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">";
const std::string kPaidPhrase = "\xC1\xEE\xED\xF3\xF1\x20\xE2\xFB\xEF\xEB\xE0\xF7\xE5\xED";

// glibc's own UTF-8 to Windows-1251 conversion; empty when it refuses.
std::optional<std::string> iconv_to_cp1251(const std::string& utf8) {
    iconv_t cd = iconv_open("CP1251", "UTF-8");
    if (cd == iconv_t(-1)) {
        ADD_FAILURE() << "iconv has no CP1251";
        return std::nullopt;
    }
    std::string out(utf8.size() + 1, '\0');
    char* in_ptr = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* out_ptr = out.data();
    std::size_t out_left = out.size();
    const std::size_t result = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(cd);
    if (result == std::size_t(-1)) {
        return std::nullopt;
    }
    out.resize(out.size() - out_left);
    return out;
}

// ---- Marker test -----------------------------------------------------------

TEST(PageDecode, MarkedUtf8PageGivesTheWindows1251Phrase) {
    const DecodedPage page = page_decode(kMarker + "<p>Бонус выплачен!</p>");
    EXPECT_TRUE(page.converted);
    EXPECT_EQ(page.text, kMarker + "<p>" + kPaidPhrase + "!</p>");
    EXPECT_EQ(page.text, kMarker + "<p>" + cp1251::from_utf8("Бонус выплачен") + "!</p>");
}

TEST(PageDecode, MarkerCountsAnywhereAndOnlyInItsExactForm) {
    // clang-format off
    const struct { std::string body; bool converted; } cases[] = {
        {"charset=UTF-8",                                   true},
        {"<script>var x = 'charset=UTF-8';</script>",       true},
        {"<!-- charset=UTF-8 -->",                          true},
        {"text\0charset=UTF-8"s,                            true},
        {"charset=UTF-8charset=UTF-8",                      true},
        {"charset=utf-8",                                   false},
        {"Charset=UTF-8",                                   false},
        {"CHARSET=UTF-8",                                   false},
        {"charset=UTF8",                                    false},
        {"charset = UTF-8",                                 false},
        {"charset= UTF-8",                                  false},
        {"charset=UTF-",                                    false},
        {"harset=UTF-8",                                    false},
    };
    // clang-format on
    for (const auto& row : cases) {
        SCOPED_TRACE(row.body);
        const DecodedPage page = page_decode(row.body);
        EXPECT_EQ(page.converted, row.converted);
        EXPECT_EQ(page.text, row.body);  // plain ASCII either way
    }
}

TEST(PageDecode, LowerCaseMarkerLeavesUtf8PageUnchangedAndPhraseUnfound) {
    const std::string body = "<meta charset=utf-8><p>Бонус выплачен</p>";
    const DecodedPage page = page_decode(body);
    EXPECT_FALSE(page.converted);
    EXPECT_EQ(page.text, body);
    EXPECT_EQ(text_pos(kPaidPhrase, page.text), 0);
}

// What a body becomes: converted when it carries the marker, and then
// emptied whole by anything that is no UTF-8.
TEST(PageDecode, WhatEachBodyBecomes) {
    const struct {
        const char* name;
        std::string body;
        bool converted;
        std::string text;
    } cases[] = {
        {"an empty body has no marker", "", false, ""},
        {"an unmarked body is taken as it is", "<p>\xC1\xEE\xED\xF3\xF1</p>\0\xFF\x80"s, false,
         "<p>\xC1\xEE\xED\xF3\xF1</p>\0\xFF\x80"s},
        {"marked ASCII comes back byte for byte",
         kMarker + "<img src=\"http://captcha.example/pic.php?sid=123\">\r\n\t~", true,
         kMarker + "<img src=\"http://captcha.example/pic.php?sid=123\">\r\n\t~"},
        {"a Windows-1251 page with the marker in a script becomes empty",
         "<script>s='charset=UTF-8'</script>\xC2\xFB", true, ""},  // "Вы"
        {"a marked body cut off after a lead byte becomes empty", kMarker + "\xD0", true, ""},
        {"a byte order mark gives a leading replacement byte", "\xEF\xBB\xBF" + kMarker, true,
         "?" + kMarker},
        {"a Chinese character gives one replacement byte", kMarker + "x\xE4\xB8\xADy", true,
         kMarker + "x?y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedPage page = page_decode(c.body);
        EXPECT_EQ(page.converted, c.converted);
        EXPECT_EQ(page.text, c.text);
    }
}

TEST(PageDecode, NulInTheMiddleStaysAndTextAfterItIsFound) {
    const std::string body = kMarker + "a\0b"s + "Бонус выплачен";
    const DecodedPage page = page_decode(body);
    EXPECT_EQ(page.text, kMarker + "a\0b"s + kPaidPhrase);
    EXPECT_GT(text_pos(kPaidPhrase, page.text), 0);
}

// ---- Reading and writing characters -----------------------------------------

TEST(Utf8ToAnsi, EachWellFormedSequenceGivesOneByte) {
    // clang-format off
    const struct { const char* utf8; const char* ansi; } cases[] = {
        {"\xD0\x90",         "\xC0"},  // А
        {"\xD1\x8F",         "\xFF"},  // я
        {"\xD0\x81",         "\xA8"},  // Ё
        {"\xD1\x91",         "\xB8"},  // ё
        {"\xD2\x90",         "\xA5"},  // Ґ
        {"\xC2\xA0",         "\xA0"},  // no-break space
        {"\xC2\xAB",         "\xAB"},  // «
        {"\xE2\x80\x94",     "\x97"},  // em dash
        {"\xE2\x84\x96",     "\xB9"},  // №
        {"\xE2\x82\xAC",     "\x88"},  // euro sign
        {"\xE2\x84\xA2",     "\x99"},  // trade mark sign
        {"\xD1\xA0",         "?"},     // U+0460, a Cyrillic letter Windows-1251 lacks
        {"\xC2\x80",         "?"},     // U+0080
        {"\xE0\xA0\x80",     "?"},     // U+0800, the smallest three-byte character
        {"\xED\x9F\xBF",     "?"},     // U+D7FF, just below the surrogates
        {"\xEE\x80\x80",     "?"},     // U+E000, just above them
        {"\xEF\xBF\xBF",     "?"},     // U+FFFF
        {"\xEF\xBB\xBF",     "?"},     // byte-order mark
        {"\xE4\xB8\xAD",     "?"},     // 中
        {"\xF0\x90\x80\x80", "?"},     // U+10000
        {"\xF0\x9F\x98\x80", "?"},     // an emoji
        {"\xF4\x8F\xBF\xBF", "?"},     // U+10FFFF
        {"\x7F",             "\x7F"},
    };
    // clang-format on
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(row.utf8)));
        // Once alone, once between ASCII runs long enough to take the fast path.
        EXPECT_EQ(utf8_to_ansi(row.utf8), row.ansi);
        const std::string run = "0123456789abcdef";
        EXPECT_EQ(utf8_to_ansi(run + row.utf8 + run), run + row.ansi + run);
    }
}

TEST(Utf8ToAnsi, AccentedLatinLettersBecomeTheirBaseLetter) {
    // clang-format off
    const struct { const char* utf8; const char* ansi; } cases[] = {
        {"à", "a"}, {"É", "E"}, {"ñ", "n"}, {"ç", "c"}, {"Ö", "O"}, {"ÿ", "y"},
        {"Ł", "L"}, {"ž", "z"}, {"Č", "C"}, {"ő", "o"}, {"Ÿ", "Y"}, {"ı", "i"},
        {"ß", "?"}, {"Æ", "?"}, {"Œ", "?"}, {"þ", "?"}, {"Þ", "?"}, {"ſ", "?"}, {"×", "?"},
        {"café crème", "cafe creme"},
    };
    // clang-format on
    for (const auto& row : cases) {
        SCOPED_TRACE(row.utf8);
        EXPECT_EQ(utf8_to_ansi(row.utf8), row.ansi);
    }
}

TEST(Utf8ToAnsi, LatinSignsThatWindows1251HasKeepTheirOwnByte) {
    EXPECT_EQ(utf8_to_ansi("© ® ° ± µ ¶ · §"), "\xA9 \xAE \xB0 \xB1 \xB5 \xB6 \xB7 \xA7");
}

// Cut-off sequences, wrong continuations, and what this program refuses of
// what UTF-8 leaves open: lead bytes 80..C1 and F5..FF, overlong forms,
// encoded surrogates, four-byte forms beyond U+10FFFF.
TEST(Utf8ToAnsi, MalformedInputAnywhereEmptiesTheWholeText) {
    // clang-format off
    const char* const cases[] = {
        "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xC0\xAF",
        "\xD0", "\xD0\x41", "\xD0\xC0", "\xD0\xD0\x90",
        "\xE0\x80\x80", "\xE0\x9F\xBF", "\xE4", "\xE4\xB8", "\xE4\x41\xAD", "\xE4\xB8\x41",
        "\xED\xA0\x80", "\xED\xBF\xBF",
        "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF0\x9F\x98",
        "\xF0\x9F", "\xF0\x9F\x98\x41", "\xF0\x41\x98\x80",
        "\xF5\x80\x80\x80", "\xF7\xBF\xBF\xBF", "\xF8\x88\x80\x80\x80", "\xFC\x84\x80\x80\x80\x80",
        "\xFE", "\xFF",
    };
    // clang-format on
    const std::string run = "0123456789abcdef";
    for (const char* bad : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(bad)));
        EXPECT_EQ(utf8_to_ansi(bad), "");
        EXPECT_EQ(utf8_to_ansi(run + "\xD0\x91" + bad), "");
        EXPECT_EQ(utf8_to_ansi(run + bad + run + "\xD0\x91"), "");
    }
}

TEST(Utf8ToAnsi, NulCharactersStayAndEverythingAfterThemIsKept) {
    EXPECT_EQ(utf8_to_ansi("\0\xD0\x91\0z"s), "\0\xC1\0z"s);
}

TEST(Utf8ToAnsi, TextHasOneBytePerCharacterRead) {
    // 3 ASCII, 2 Cyrillic, one Chinese, one emoji, one accented letter.
    const std::string utf8 = "abc\xD0\x91\xD1\x8F\xE4\xB8\xAD\xF0\x9F\x98\x80\xC3\xA9";
    EXPECT_EQ(utf8_to_ansi(utf8), "abc\xC1\xFF??e");
}

// Every Windows-1251 byte at every alignment against the eight-byte ASCII
// steps: a long mixed text goes to UTF-8 and back unchanged.
TEST(Utf8ToAnsi, Windows1251TextSurvivesARoundTripThroughUtf8) {
    std::string text;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 1 << 16; ++i) {
        seed = seed * 1103515245u + 12345u;
        const unsigned pick = (seed >> 16) & 0xFF;
        // Mostly ASCII in runs of varying length, as pages are.
        text += (seed >> 28) < 10 ? char('a' + pick % 26) : char(pick);
    }
    EXPECT_EQ(utf8_to_ansi(cp1251::to_utf8(text)), text);
}

// ---- Against glibc ---------------------------------------------------------

// 0x98 is the one byte Windows-1251 leaves unassigned; glibc has no character
// for it, while this program's table keeps U+0098 on it for round trips.
constexpr unsigned char kUnassigned = 0x98;

TEST(Utf8ToAnsi, AgreesWithIconvOnEveryCharacterWindows1251Has) {
    std::string all_utf8;
    std::string all_bytes;
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const std::string ansi(1, char(byte));
        const std::string utf8 = cp1251::to_utf8(ansi);
        if (byte == kUnassigned) {
            EXPECT_EQ(utf8_to_ansi(utf8), ansi);
            continue;
        }
        const std::optional<std::string> expected = iconv_to_cp1251(utf8);
        ASSERT_TRUE(expected.has_value())
            << "iconv refused U+" << std::hex << int(cp1251::to_unicode(byte));
        EXPECT_EQ(*expected, ansi);
        EXPECT_EQ(utf8_to_ansi(utf8), *expected);
        all_utf8 += utf8;
        all_bytes += ansi;
    }
    EXPECT_EQ(iconv_to_cp1251(all_utf8), all_bytes);
    EXPECT_EQ(utf8_to_ansi(all_utf8), all_bytes);
}

}  // namespace
}  // namespace gleaner
