#include "client/form_body.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace gleaner {
namespace {

TEST(EncodeFormValue, WorkedExamples) {
    const struct {
        std::string value;
        std::string encoded;
    } cases[] = {
        {"R123456789012", "R123456789012"},
        {"azAZ09", "azAZ09"},
        {"a b-c.d_\xC6", "a+b%2Dc%2Ed%5F%C6"},
        {"*=&%+~!", "%2A%3D%26%25%2B%7E%21"},
        {"  ", "++"},
        {std::string("\0\t\r\n\x7F", 5), "%00%09%0D%0A%7F"},
        {"\x80\xAA\xFF", "%80%AA%FF"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(encode_form_value(c.value), c.encoded);
    }
}

// Only ASCII letters and digits stay; the space is "+"; all 254 other bytes
// become "%" and two upper-case hexadecimal digits that read back as the byte.
TEST(EncodeFormValue, EveryByteFollowsTheRule) {
    for (int byte = 0; byte <= 255; ++byte) {
        SCOPED_TRACE(byte);
        const std::string encoded = encode_form_value(std::string(1, static_cast<char>(byte)));
        const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= 'a' && byte <= 'z');
        if (alnum) {
            EXPECT_EQ(encoded, std::string(1, static_cast<char>(byte)));
        } else if (byte == ' ') {
            EXPECT_EQ(encoded, "+");
        } else {
            ASSERT_EQ(encoded.size(), 3u);
            EXPECT_EQ(encoded[0], '%');
            const std::string hex = encoded.substr(1);
            EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
            EXPECT_EQ(std::strtol(hex.c_str(), nullptr, 16), byte);
        }
    }
}

TEST(BuildFormBody, CaptchaFormGivesThirtyOneBytes) {
    std::vector<std::string> fields = {"page_7=2", "purse_7=R123456789012"};
    const std::string body = build_form_body(fields);
    EXPECT_EQ(body, "page_7=2&purse_7=R123456789012&");
    EXPECT_EQ(body.size(), 31u);
    EXPECT_EQ(fields, (std::vector<std::string>{"page_7=2", "purse_7=R123456789012"}));
}

TEST(BuildFormBody, LeavesCallersLinesEncoded) {
    std::vector<std::string> fields = {"code_7=a b-c.d_\xC6", "sid_7=x/y+z", "page_7=3"};
    EXPECT_EQ(build_form_body(fields), "code_7=a+b%2Dc%2Ed%5F%C6&sid_7=x%2Fy%2Bz&page_7=3&");
    EXPECT_EQ(fields, (std::vector<std::string>{"code_7=a+b%2Dc%2Ed%5F%C6", "sid_7=x%2Fy%2Bz",
                                                "page_7=3"}));
}

TEST(BuildFormBody, JoinsSplitsAndTrims) {
    // clang-format off
    const struct {
        const char* trace;
        std::vector<std::string> lines;
        std::string body;
        std::vector<std::string> lines_after;
    } cases[] = {
        {"no lines", {}, "", {}},
        {"one line, no &", {"page_7=2"}, "page_7=2", {"page_7=2"}},
        {"three lines end with &", {"a=1", "b=2", "c=3"}, "a=1&b=2&c=3&", {"a=1", "b=2", "c=3"}},
        {"empty value alone", {"code_7="}, "code_7=", {"code_7="}},
        {"empty value among others", {"code_7=", "x=1"}, "code_7=&x=1&", {"code_7=", "x=1"}},
        {"split at the first =", {"a=b=c"}, "a=b%3Dc", {"a=b%3Dc"}},
        {"name never encoded", {"my n\xC6me-1=v v"}, "my n\xC6me-1=v+v", {"my n\xC6me-1=v+v"}},
        {"line without = unchanged", {"fl ag-1", "x=1"}, "fl ag-1&x=1&", {"fl ag-1", "x=1"}},
        {"empty lines", {"", ""}, "&&", {"", ""}},
        {"one empty line", {""}, "", {""}},
        // Trimming works on the joined body, after encoding.
        {"leading blanks trimmed", {" \t a=1"}, "a=1", {" \t a=1"}},
        {"trailing space of a value is encoded", {"a=1 "}, "a=1+", {"a=1+"}},
        {"control bytes at the ends trimmed", {"\x01\x1F" "x\r\n"}, "x", {"\x01\x1F" "x\r\n"}},
        {"a trailing & is no blank", {" a=1", "  "}, "a=1&  &", {" a=1", "  "}},
        {"NUL at the end trimmed", {std::string("x\0", 2)}, "x", {std::string("x\0", 2)}},
        {"blanks inside stay", {"a =1", " b"}, "a =1& b&", {"a =1", " b"}},
        {"DEL and high bytes are no blanks", {"\x7F" "a\xA0"}, "\x7F" "a\xA0", {"\x7F" "a\xA0"}},
        {"a first line of blanks goes up to its &", {" \t\x01", "a=1"}, "&a=1&",
         {" \t\x01", "a=1"}},
        {"a first line's blanks go, its value is encoded", {"\n a=x y", "b=1"}, "a=x+y&b=1&",
         {"\n a=x+y", "b=1"}},
        {"one line of blanks alone", {" \t\r\n"}, "", {" \t\r\n"}},
        {"one line trimmed at both ends only", {"\x01 a b \x1F"}, "a b", {"\x01 a b \x1F"}},
        {"a value of blanks alone is encoded, not trimmed", {"=  "}, "=++", {"=++"}},
        {"two lines of blanks", {"  ", "\t"}, "&\t&", {"  ", "\t"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trace);
        std::vector<std::string> lines = c.lines;
        EXPECT_EQ(build_form_body(lines), c.body);
        EXPECT_EQ(lines, c.lines_after);
        // Built into a body that held an earlier, longer one, nothing of it stays.
        std::vector<std::string> again = c.lines;
        std::string reused = " earlier body, long enough to need a room of its own ";
        build_form_body(again, reused);
        EXPECT_EQ(reused, c.body);
    }
}

// A value is left alone only when every byte of it is a letter or digit:
// any other byte, at any place in a value of any length, makes the line's
// value go out encoded.
TEST(BuildFormBody, AnyOtherByteAnywhereEncodesTheValue) {
    const std::string letters = "aZ09bY18c";
    for (std::size_t length = 1; length <= letters.size(); ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (int byte = 0; byte <= 255; ++byte) {
                std::string value = letters.substr(0, length);
                value[at] = static_cast<char>(byte);
                SCOPED_TRACE(testing::Message()
                             << "length " << length << ", byte " << byte << " at " << at);
                std::vector<std::string> one = {"v=" + value};
                ASSERT_EQ(build_form_body(one), "v=" + encode_form_value(value));
                std::vector<std::string> two = {"v=" + value, "w=" + value};
                ASSERT_EQ(build_form_body(two),
                          "v=" + encode_form_value(value) + "&w=" + encode_form_value(value) + "&");
            }
        }
    }
}

}  // namespace
}  // namespace gleaner
