/*
 * Checks the conversion that overwrites the caller's string against page_decode, which returns its
 * result in a separate page. The returned flag reports whether the exact marker was found, and the
 * string then holds the Windows-1251 text, nothing at all if the marked body is malformed, or its
 * old bytes if there was no marker.
 */
#include <gtest/gtest.h>

#include <string>

#include "client/page_decode.h"

namespace gleaner {
namespace {

using namespace std::string_literals;

// The marker is looked for by its "U": these bodies put a "U" before it,
// after it, at either end and in look-alikes that are no marker.
TEST(PageDecodeInPlace, FindsTheMarkerWhereverTheLetterUStands) {
    // clang-format off
    const struct { std::string body; bool converted; } cases[] = {
        {"charset=UTF-8",                          true},
        {"UUUUUUUUcharset=UTF-8",                  true},
        {"UTF-8 charset=UTF-8",                    true},
        {"charset=UTF-8U",                         true},
        {"x charset=UTF-8",                        true},
        {"charset=UTF-8 UTF-8 U",                  true},
        {"charset=UTF-U charset=UTF-8",            true},
        {"U",                                      false},
        {"",                                       false},
        {"charset=UTF-",                           false},
        {"harset=UTF-8",                           false},
        {"charset=UUTF-8",                         false},
        {"charset=UTF-U",                          false},
        {"UTF-8UTF-8UTF-8",                        false},
        {"charset=\0TF-8 charset=utf-8"s,          false},
    };
    // clang-format on
    for (const auto& row : cases) {
        SCOPED_TRACE(row.body);
        // The call writes into its argument, so each row is run on a copy and the table keeps the
        // expected text.
        std::string body = row.body;
        EXPECT_EQ(page_decode_in_place(body), row.converted);
        EXPECT_EQ(body, row.body);  // plain ASCII either way
        EXPECT_EQ(page_decode(row.body).converted, row.converted);
    }
}

TEST(PageDecodeInPlace, ConvertsAMarkedBodyAsPageDecodeDoes) {
    // Five Cyrillic letters take ten bytes here and five after conversion, so the string must also
    // shrink by five.
    const std::string body = "<meta charset=UTF-8><p>\xD0\x91\xD0\xBE\xD0\xBD\xD1\x83\xD1\x81</p>";
    std::string in_place = body;
    EXPECT_TRUE(page_decode_in_place(in_place));
    EXPECT_EQ(in_place, page_decode(body).text);
    // The literal bytes catch a mistake that both functions share, which the comparison above
    // would let through.
    EXPECT_EQ(in_place, "<meta charset=UTF-8><p>\xC1\xEE\xED\xF3\xF1</p>");
}

TEST(PageDecodeInPlace, MalformedMarkedBodyBecomesEmpty) {
    std::string body = "charset=UTF-8 \xD0";
    // True means marked, not well formed: the lone lead byte D0 also discards the valid ASCII
    // before it.
    EXPECT_TRUE(page_decode_in_place(body));
    EXPECT_EQ(body, "");
}

TEST(PageDecodeInPlace, UnmarkedWindows1251BodyStaysByteForByte) {
    // C1 cannot start a UTF-8 character, so an attempted conversion would empty this body.
    const std::string original = "<p>\xC1\xEE\xED\xF3\xF1 \xE2\xFB\xEF\xEB\xE0\xF7\xE5\xED</p>";
    std::string body = original;
    EXPECT_FALSE(page_decode_in_place(body));
    EXPECT_EQ(body, original);
}

}  // namespace
}  // namespace gleaner
