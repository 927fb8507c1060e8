#include "text/cp1251.h"

#include <gtest/gtest.h>

#include "text/failure.h"

namespace gleaner {
namespace {

TEST(Cp1251, EveryByteSurvivesTheRoundTrip) {
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        EXPECT_EQ(cp1251::from_unicode(cp1251::to_unicode(static_cast<unsigned char>(byte))), byte);
    }
}

TEST(Cp1251, KnownCharacters) {
    EXPECT_EQ(cp1251::to_unicode(0xC0), u'\u0410');  // А
    EXPECT_EQ(cp1251::to_unicode(0xFF), u'\u044F');  // я
    EXPECT_EQ(cp1251::to_unicode(0xA8), u'\u0401');  // Ё
    EXPECT_EQ(cp1251::to_unicode(0xB8), u'\u0451');  // ё
    EXPECT_EQ(cp1251::to_unicode(0x88), u'\u20AC');  // €
    EXPECT_EQ(cp1251::to_unicode(0x98), u'\u0098');  // the unassigned byte
    EXPECT_EQ(cp1251::from_unicode(u'\u00E9'), -1);  // é is not in the code page
    EXPECT_EQ(cp1251::from_unicode(u'\uFEFF'), -1);
}

TEST(Cp1251, Utf8LiteralsBecomeWindows1251Bytes) {
    EXPECT_EQ(cp1251::from_utf8("Бонус выплачен"),
              "\xC1\xEE\xED\xF3\xF1\x20\xE2\xFB\xEF\xEB\xE0\xF7\xE5\xED");
    EXPECT_EQ(cp1251::to_utf8("\xD1\xE0\xE9\xF2"), "Сайт");
    EXPECT_EQ(cp1251::from_utf8("a\xE4\xB8\xAD"
                                "b"),
              "a?b");
}

// A file name or an error text under a UTF-8 locale may hold bytes that are
// not UTF-8: each byte that starts no whole character becomes one "?", and
// the bytes after it, a folder's "/" among them, are read as they are.
TEST(Cp1251, BytesThatStartNoWholeCharacterBecomeOneQuestionMarkEach) {
    // clang-format off
    const struct { const char* name; std::string utf8; std::string expected; } cases[] = {
        {"Latin-1 letter before a slash", "caf\xE9/sites.txt",        "caf?/sites.txt"},
        {"Windows-1251 folder",           "/\xCF\xE0\xEF\xEA\xE0/WM.ini", "/" "?????" "/WM.ini"},
        {"lead byte cut by the end",      "a\xD0",                     "a?"},
        {"three-byte lead cut short",     "\xE2\x82/x",                "?" "?/x"},
        {"lone continuation byte",        "\x80" "a",                  "?a"},
        {"overlong slash",                "\xC0\xAF",                  "??"},
        {"overlong three-byte form",      "\xE0\x80\xAF",              "???"},
        {"surrogate",                     "\xED\xA0\x80",              "???"},
        {"beyond U+10FFFF",               "\xF4\x90\x80\x80",          "????"},
        {"lead byte F5",                  "\xF5\x80",                  "??"},
        {"four-byte character",           "\xF0\x9F\x98\x80!",         "?!"},
        {"Cyrillic after a bad byte",     "\xFF\xD0\x9F",              "?\xCF"},
        {"euro sign",                     "\xE2\x82\xAC",              "\x88"},
    };
    // clang-format on
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cp1251::from_utf8(row.utf8), row.expected);
    }
}

TEST(FormatMessage, FillsPlaceholdersInOrder) {
    EXPECT_EQ(format_message("Cannot open file \"%s\". %s", {"/x/sites.txt", "No such file"}),
              "Cannot open file \"/x/sites.txt\". No such file");
    EXPECT_EQ(format_message("List index out of bounds (%d)", {"0"}),
              "List index out of bounds (0)");
    EXPECT_EQ(format_message("100% sure %s", {"yes"}), "100% sure yes");
    EXPECT_EQ(format_message("no placeholder", {"x"}), "no placeholder");
}

}  // namespace
}  // namespace gleaner
